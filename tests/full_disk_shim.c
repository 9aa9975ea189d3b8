// Preloaded into the command by the full disk tests: the files of one
// folder share a disk of a given size, without a file system of that size
// to mount. $TXTSIEVE_SHIM_DISK is "FOLDER BYTES": a write(2) to a regular
// file of FOLDER that would take the regular files there past BYTES in all
// writes what still fits, and the next one fails with ENOSPC. Emptying or
// removing a file frees its room, as on a disk.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// The bytes the regular files of `folder` hold, and whether `file` is one of them.
static long long used_by(const char* folder, const struct stat* file, int* inside) {
    long long used = 0;
    *inside = 0;
    DIR* d = opendir(folder);
    if (!d) return 0;
    for (struct dirent* e; (e = readdir(d));) {
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        used += st.st_size;
        if (st.st_dev == file->st_dev && st.st_ino == file->st_ino) *inside = 1;
    }
    closedir(d);
    return used;
}

ssize_t write(int fd, const void* data, size_t size) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* disk = getenv("TXTSIEVE_SHIM_DISK");
    char folder[4096];
    long long capacity;
    struct stat st;
    if (!disk || size == 0 || sscanf(disk, "%4095s %lld", folder, &capacity) != 2 || fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode))
        return real(fd, data, size);
    const int saved = errno;
    int inside;
    const long long used = used_by(folder, &st, &inside);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    errno = saved;
    if (!inside || at < 0) return real(fd, data, size);
    // Bytes written over the file's own are free; past its end each takes room.
    long long fits = (long long)st.st_size - (long long)at + (capacity - used);
    if (fits <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, (size_t)fits < size ? (size_t)fits : size);
}
