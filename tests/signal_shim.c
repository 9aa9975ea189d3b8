// Preloaded into the command by the signal tests, so that a signal lands at
// the one moment that matters, every time: right after the command has
// opened for writing a file whose path ends with $TXTSIEVE_SHIM_AT (or the
// hidden name an output is written under before it is renamed into place:
// ".NAME.txtsieve-XXXXXX" for NAME), before the call returns. Then, when $TXTSIEVE_SHIM_SWAP is "FOLDER TARGET", FOLDER
// is moved to FOLDER.old and a symbolic link to TARGET put in its place (what
// someone racing the run might do), and the process is sent SIGTERM
// (SIGKILL with $TXTSIEVE_SHIM_KILL set); with $TXTSIEVE_SHIM_THREAD set,
// the thread that opened the file is. $TXTSIEVE_SHIM_AT "(unnamed)" stands
// for the first unnamed file (O_TMPFILE) opened; with $TXTSIEVE_SHIM_NAMED
// set, unnamed files are refused (EOPNOTSUPP) as on a file system without them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_int fired;

static void swap_folder(const char* folder_and_target) {
    char folder[4096], target[4096], old[4200];
    if (sscanf(folder_and_target, "%4095s %4095s", folder, target) != 2) return;
    snprintf(old, sizeof old, "%s.old", folder);
    if (rename(folder, old) == 0) symlink(target, folder);
}

static void after_open(const char* path, int flags, long fd) {
    if (fd < 0 || !path || (flags & O_ACCMODE) == O_RDONLY) return;
    const char* at = getenv("TXTSIEVE_SHIM_AT");
    if (!at) return;
    if ((flags & O_TMPFILE) == O_TMPFILE) path = "(unnamed)";
    size_t n = strlen(path);
    const size_t m = strlen(at), mark = strlen(".txtsieve-") + 6;
    if (n > mark && strncmp(path + n - mark, ".txtsieve-", 10) == 0) n -= mark;
    if (n < m || strncmp(path + n - m, at, m) != 0 || atomic_exchange(&fired, 1)) return;
    const int saved = errno;
    const char* swap = getenv("TXTSIEVE_SHIM_SWAP");
    if (swap) swap_folder(swap);
    if (getenv("TXTSIEVE_SHIM_KILL")) {
        kill(getpid(), SIGKILL);
    } else if (getenv("TXTSIEVE_SHIM_THREAD")) {
        syscall(SYS_tgkill, getpid(), gettid(), SIGTERM);
    } else {
        kill(getpid(), SIGTERM);
        // Time for another thread to take the signal and act on it, were it
        // free to, before this open returns.
        const struct timespec linger = {0, 200 * 1000 * 1000};
        nanosleep(&linger, NULL);
    }
    errno = saved;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE || !getenv("TXTSIEVE_SHIM_NAMED")) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

static mode_t mode_of(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define OPEN(name)                                                           \
    int name(const char* path, int flags, ...) {                             \
        va_list ap;                                                          \
        va_start(ap, flags);                                                 \
        const mode_t mode = mode_of(flags, ap);                              \
        va_end(ap);                                                          \
        int (*real)(const char*, int, ...) = next(#name);                    \
        if (refused(flags)) return -1;                                       \
        const int fd = real(path, flags, mode);                              \
        after_open(path, flags, fd);                                         \
        return fd;                                                           \
    }
#define OPENAT(name)                                                         \
    int name(int dir, const char* path, int flags, ...) {                    \
        va_list ap;                                                          \
        va_start(ap, flags);                                                 \
        const mode_t mode = mode_of(flags, ap);                              \
        va_end(ap);                                                          \
        int (*real)(int, const char*, int, ...) = next(#name);               \
        if (refused(flags)) return -1;                                       \
        const int fd = real(dir, path, flags, mode);                         \
        after_open(path, flags, fd);                                         \
        return fd;                                                           \
    }

OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)

// openat2 has no wrapper of its own in older C libraries: it comes through syscall().
long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(ap, long);
    va_end(ap);
    long (*real)(long, ...) = next("syscall");
    const long r = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
#ifdef SYS_openat2
    if (number == SYS_openat2) {
        const struct open_how* how = (const struct open_how*)a[2];
        after_open((const char*)a[1], (int)how->flags, r);
    }
#endif
    return r;
}
