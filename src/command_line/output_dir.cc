#include "command_line/output_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace txtsieve {

namespace {

// Closes the descriptor it holds, keeping errno, when it goes out of scope.
struct Fd {
    int fd;
    explicit Fd(int descriptor) : fd(descriptor) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd < 0) return;
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
};

// openat2 confined to `dir` with no link followed; ENOSYS where the kernel or
// the C library does not know it.
int open_kernel(int dir, const std::string& path, int flags, mode_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
#else
    (void)dir, (void)path, (void)flags, (void)mode;
    errno = ENOSYS;
    return -1;
#endif
}

struct Split {
    std::string folders;  // "." when the file sits in the root itself
    std::string leaf;
};

Split split(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(rel)};
    return {std::string(rel.substr(0, slash)), std::string(rel.substr(slash + 1))};
}

// Opens the folder `name` in `dir` unless it is a symbolic link. With
// O_DIRECTORY the kernel calls a link ENOTDIR; we call it ELOOP as openat2 does.
int open_folder_no_link(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    struct stat status;
    const bool link = ::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    errno = link ? ELOOP : ENOTDIR;
    return -1;
}

// Opens the folder `folders` beneath `root` one component at a time, creating
// missing ones when `create` is set. A link on the way is ELOOP and ".." is
// EXDEV, as with openat2. `made` counts the components from the first one
// created to the last.
int walk_folders(int root, std::string_view folders, bool create, int* made = nullptr) {
    int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    if (made) *made = 0;
    while (fd >= 0 && start <= folders.size()) {
        std::size_t end = folders.find('/', start);
        if (end == std::string_view::npos) end = folders.size();
        const std::string part(folders.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".") continue;
        Fd here(fd);
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        const bool created = create && ::mkdirat(here.fd, part.c_str(), 0777) == 0;
        if (create && !created && errno != EEXIST) return -1;
        if (made && (created || *made > 0)) ++*made;
        fd = open_folder_no_link(here.fd, part.c_str());
    }
    return fd;
}

int open_folders(int root, const std::string& folders, Resolve how) {
    if (how == Resolve::automatic) {
        const int fd = open_kernel(root, folders, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd >= 0 || errno != ENOSYS) return fd;
    }
    return walk_folders(root, folders, false);
}

// What the signal cleanup removes after the files: the folders made for the
// outputs in flight, then those open_output_root made. Only lock-free
// atomics, stack buffers and system calls, as a signal handler may use.
struct FolderSlot {
    std::atomic<const char*> rel{nullptr};  // the output's path beneath the root: its folders are the slot's
    std::atomic<int> root{-1};
    std::atomic<int> made{0};
};
constexpr char kClaimedSlot[] = "";
FolderSlot folder_slots[kMaxPagesInFlight];
std::atomic<const char*> made_root_path{nullptr};
std::atomic<int> made_root_count{0};

// Opens `path` (NUL-ended, a folder) beneath `root` as open_folders does.
int open_beneath_raw(int root, const char* path) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const int kernel = static_cast<int>(::syscall(SYS_openat2, root, path, &how, sizeof how));
    if (kernel >= 0 || errno != ENOSYS) return kernel;
#endif
    char part[NAME_MAX + 1];
    int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* p = path; fd >= 0 && *p;) {
        std::size_t n = 0;
        while (p[n] && p[n] != '/') ++n;
        const bool skip = n == 0 || (n == 1 && p[0] == '.');
        if (!skip && (n > NAME_MAX || (n == 2 && p[0] == '.' && p[1] == '.'))) {
            ::close(fd);
            return -1;
        }
        if (!skip) {
            std::memcpy(part, p, n);
            part[n] = '\0';
            const int next = ::openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        p += n;
        if (*p == '/') ++p;
    }
    return fd;
}

// Removes up to `made` deepest folders of the file path `rel` beneath
// `root` while each is empty, passing over those gone already (an earlier
// sweep's); true when any went now.
bool remove_chain_raw(int root, const char* rel, int made) {
    char path[PATH_MAX];
    const std::size_t size = std::strlen(rel);
    if (size >= sizeof path) return false;
    std::memcpy(path, rel, size + 1);
    char* slash = std::strrchr(path, '/');
    if (!slash) return false;  // the file sits in the root itself
    *slash = '\0';
    bool any = false;
    for (; made > 0; --made) {
        slash = std::strrchr(path, '/');
        const char* leaf = slash ? slash + 1 : path;
        int parent = root;
        if (slash) {
            *slash = '\0';
            parent = open_beneath_raw(root, path);
        }
        if (parent < 0 && errno != ENOENT) break;
        const bool gone = parent >= 0 && ::unlinkat(parent, leaf, AT_REMOVEDIR) == 0;
        const bool there = parent >= 0 && !gone && errno != ENOENT;  // not empty: nor are the folders above
        if (parent >= 0 && parent != root) ::close(parent);
        if (there) break;
        any = any || gone;
        if (!slash) break;
    }
    return any;
}

// The folders open_output_root made, deepest first, while each is empty.
void remove_root_chain() {
    const char* const given = made_root_path.load();
    if (!given) return;
    char path[PATH_MAX];
    const std::size_t size = std::strlen(given);
    if (size >= sizeof path) return;
    std::memcpy(path, given, size + 1);
    for (int made = made_root_count.load(); made > 0; --made) {
        std::size_t end = std::strlen(path);
        while (end > 1 && path[end - 1] == '/') path[--end] = '\0';
        if (::rmdir(path) != 0) return;
        while (end > 0 && path[end - 1] != '/') --end;
        if (end == 0) return;
        path[end] = '\0';
    }
    made_root_count.store(0);
}

void remove_made_folders_on_signal() {
    // A slot's folders may hold another slot's: sweep again while any go.
    for (bool any = true; any;) {
        any = false;
        for (FolderSlot& slot : folder_slots) {
            const char* rel = slot.rel.load();
            if (!rel || rel == kClaimedSlot) continue;
            if (remove_chain_raw(slot.root.load(), rel, slot.made.load())) any = true;
        }
    }
    remove_root_chain();
}

void cleanup_folders_too() { set_cleanup_after_files(remove_made_folders_on_signal); }

}  // namespace

int open_output_root(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (dir.find('\0') != std::string::npos) return -1;
    // Made under one hold with their record, so that a signal meanwhile
    // finds each folder made already known.
    char* const path = new (std::nothrow) char[dir.size() + 1];
    if (path) std::memcpy(path, dir.c_str(), dir.size() + 1);
    int made = 0;
    auto make = [&](const std::string& folder) {
        const CleanupHold hold;
        const bool created = ::mkdir(folder.c_str(), 0777) == 0;
        if (!created && errno != EEXIST) return false;
        if (created || made > 0) ++made;
        if (path && made > 0) {
            made_root_count.store(made);
            // Once a run; a second call (the unit tests') replaces the first.
            const char* const earlier = made_root_path.exchange(path);
            if (earlier != path) delete[] earlier;
        }
        return true;
    };
    bool ok = true;
    for (std::size_t slash = dir.find('/', 1); ok && slash != std::string::npos; slash = dir.find('/', slash + 1))
        if (dir[slash - 1] != '/') ok = make(dir.substr(0, slash));  // "a//b": "a/" was made already
    if (ok && !dir.ends_with('/')) ok = make(dir);
    const int error = errno;
    if (made > 0) cleanup_folders_too();
    else delete[] path;
    errno = error;
    return ok ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

void remove_made_output_root() {
    const CleanupHold hold;
    remove_root_chain();
}

std::optional<std::string> relative_output_path(std::string_view name) {
    std::string rel;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        if (!rel.empty()) rel += '/';
        rel += part;
    }
    if (rel.empty()) return std::nullopt;
    return rel;
}

int open_parent_beneath(int root, std::string_view rel, bool create, int* made, Resolve how) {
    if (made) *made = 0;
    const Split path = split(rel);
    // Usually the folders are there already: one lookup settles it.
    const int existing = open_folders(root, path.folders, how);
    if (existing >= 0 || !create || errno != ENOENT) return existing;
    return walk_folders(root, path.folders, true, made);
}

void MadeFolders::arm_held(int root, const char* rel, int made) {
    if (made <= 0 || !rel) return;
    if (slot_ < 0) {
        for (std::size_t i = 0; i < kMaxPagesInFlight && slot_ < 0; ++i) {
            const char* expected = nullptr;
            if (folder_slots[i].rel.compare_exchange_strong(expected, kClaimedSlot)) slot_ = static_cast<int>(i);
        }
        if (slot_ < 0) return;
        cleanup_folders_too();
    }
    FolderSlot& slot = folder_slots[slot_];
    slot.root.store(root);
    if (made > slot.made.load()) slot.made.store(made);
    slot.rel.store(rel);
}

void MadeFolders::disarm_held() {
    if (slot_ < 0) return;
    folder_slots[slot_].made.store(0);
    folder_slots[slot_].rel.store(nullptr);
    slot_ = -1;
}

std::string temporary_name(std::string_view leaf) {
    // Not for secrecy: O_EXCL settles a clash, the name only has to be new
    // most of the time.
    thread_local std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ std::hash<std::thread::id>{}(std::this_thread::get_id());
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // What NAME_MAX leaves of the output's name, cut where no UTF-8 sequence is.
    const std::size_t room = NAME_MAX - 1 - kTemporaryMark.size() - kTemporaryRandom;
    std::size_t keep = std::min(leaf.size(), room);
    if (keep < leaf.size())
        while (keep > 0 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
    std::string name;
    name.reserve(1 + keep + kTemporaryMark.size() + kTemporaryRandom);
    name += '.';
    name += leaf.substr(0, keep);
    name += kTemporaryMark;
    state += 0x9E3779B97F4A7C15u;  // splitmix64
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (std::size_t i = 0; i < kTemporaryRandom; ++i, z /= 62) name += kLetters[z % 62];
    return name;
}

bool is_temporary_name(std::string_view name) {
    const std::size_t tail = kTemporaryMark.size() + kTemporaryRandom;
    if (name.size() < 1 + tail || name[0] != '.') return false;
    const std::string_view end = name.substr(name.size() - tail);
    if (!end.starts_with(kTemporaryMark)) return false;
    for (const char c : end.substr(kTemporaryMark.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

int create_temporary(int folder, std::string_view leaf, std::string& temp, PendingOutput& pending) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_name(leaf);
        const CleanupHold hold;
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            pending.arm(folder, temp.c_str());
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

namespace {

// Names the unnamed file `fd`: without /proc where the process may (as
// root), else through /proc. -1 with errno, EEXIST when the name is taken.
int link_to(int fd, int folder, const char* name) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW);
}

// Whether this process can name an unnamed file: learnt once, on a file
// of its own, before any output's bytes depend on it. 1 yes, -1 no, 0 not known yet.
std::atomic<int> can_link{0};

bool learn_whether_linkable(int folder) {
    const int probe = ::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (probe < 0) return false;  // this file system only: the next may have them
    bool linked = false;
    {
        // Under a hold, so that no signal leaves the name behind.
        const CleanupHold hold;
        const std::string name = temporary_name("probe");
        linked = link_to(probe, folder, name.c_str()) == 0;
        if (linked) ::unlinkat(folder, name.c_str(), 0);
    }
    ::close(probe);
    can_link.store(linked ? 1 : -1);
    return linked;
}

}  // namespace

int open_unnamed(int folder) {
    if (can_link.load() < 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0 || can_link.load() > 0) return fd;
    if (learn_whether_linkable(folder)) return fd;
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
}

int link_new(int fd, int folder, const std::string& leaf) { return link_to(fd, folder, leaf.c_str()); }

int link_over(int fd, int folder, const std::string& leaf) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        PendingOutput pending;
        const std::string temp = temporary_name(leaf);
        {
            const CleanupHold hold;
            if (link_to(fd, folder, temp.c_str()) != 0) {
                if (errno == EEXIST) continue;
                return -1;
            }
            pending.arm(folder, temp.c_str());
        }
        if (::renameat(folder, temp.c_str(), folder, leaf.c_str()) == 0) return 0;
        const int error = errno;
        ::unlinkat(folder, temp.c_str(), 0);
        errno = error;
        return -1;
    }
    return -1;
}

void remove_made_folders(int root, std::string_view rel, int made, Resolve how) {
    std::string folders = split(rel).folders;
    for (; made > 0 && folders != "."; --made) {
        Split path = split(folders);
        Fd parent(open_folders(root, path.folders, how));
        if (parent.fd < 0 || ::unlinkat(parent.fd, path.leaf.c_str(), AT_REMOVEDIR) != 0) return;
        folders = std::move(path.folders);
    }
}

}  // namespace txtsieve
