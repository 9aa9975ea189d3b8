#include "command_line/output_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <cstdint>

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

}  // namespace

int open_output_root(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        if (::mkdir(dir.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) return -1;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
