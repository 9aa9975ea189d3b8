#include "process/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace txtsieve {

namespace {

bool has_nul(std::string_view name) {
    if (name.find('\0') == std::string_view::npos) return false;
    errno = ENOENT;
    return true;
}

bool pipe_or_socket(const struct stat& status) { return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode); }

// Arms removal of the output just opened, unless the rules keep it.
void arm(int folder, const std::string& leaf, const OutputRules& rules, OpenedOutput& out, PendingOutput& pending) {
    if (S_ISREG(out.status.st_mode) || !rules.arm_regular_only) pending.arm(folder, leaf.c_str());
}

}  // namespace

void OwnedFd::reset(int descriptor) {
    if (fd >= 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    fd = descriptor;
}

PathParts split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    if (slash == 0) return {"/", std::string(path.substr(1))};
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

int open_folder(const std::string& folder) {
    if (has_nul(folder)) return -1;
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int stat_output(int folder, const std::string& leaf, const OutputRules& rules, struct stat& status) {
    if (has_nul(leaf)) return -1;
    if (::fstatat(folder, leaf.c_str(), &status, rules.follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!rules.follow_link && S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return 0;
}

OpenedOutput open_output(int folder, const std::string& leaf, const OutputRules& rules, const struct stat* existing,
                         PendingOutput& pending) {
    OpenedOutput out;
    if (leaf.empty()) errno = EISDIR;  // the path ended with a slash
    if (leaf.empty() || has_nul(leaf)) {
        out.error = errno;
        return out;
    }
    // Beneath an output folder a second link may lead anywhere: the file of
    // that name is replaced, never written through.
    const bool replace =
        rules.replace_linked && existing && S_ISREG(existing->st_mode) && existing->st_nlink > 1;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (rules.follow_link ? 0 : O_NOFOLLOW) |
                      (replace ? O_EXCL : O_TRUNC);
    bool wait_for_reader = false;
    {
        const CleanupHold hold;
        if (replace && ::unlinkat(folder, leaf.c_str(), 0) != 0 && errno != ENOENT) {
            out.error = errno;
            return out;
        }
        // Without a reader a FIFO would hold the run for ever, and a signal
        // with it: O_NONBLOCK makes the open fail at once (ENXIO) instead.
        out.fd = ::openat(folder, leaf.c_str(), flags | O_NONBLOCK, 0666);
        if (out.fd < 0) {
            out.error = errno;
            struct stat status;
            if (out.error == ENXIO && stat_output(folder, leaf, rules, status) == 0 && pipe_or_socket(status)) {
                out.not_regular = rules.refuse_pipes;
                wait_for_reader = !rules.refuse_pipes && S_ISFIFO(status.st_mode);
            }
            if (!wait_for_reader) return out;
        } else if (::fstat(out.fd, &out.status) != 0 || (rules.refuse_pipes && pipe_or_socket(out.status))) {
            out.not_regular = pipe_or_socket(out.status);
            out.error = out.not_regular ? 0 : errno;
            ::close(out.fd);
            out.fd = -1;
            return out;
        } else {
            arm(folder, leaf, rules, out, pending);
        }
    }
    if (wait_for_reader) {
        // A FIFO the caller asked for: waited on as any writer would, with
        // the signals free to end the wait.
        out.fd = ::openat(folder, leaf.c_str(), flags, 0666);
        if (out.fd < 0 || ::fstat(out.fd, &out.status) != 0) {
            out.error = errno;
            if (out.fd >= 0) ::close(out.fd);
            out.fd = -1;
            return out;
        }
        out.error = 0;
        if (S_ISREG(out.status.st_mode)) {
            // Swapped for a file meanwhile: protected as late as it can be.
            const CleanupHold hold;
            arm(folder, leaf, rules, out, pending);
        }
    }
    // Regular files ignore O_NONBLOCK; a device must block as ever.
    if (!S_ISREG(out.status.st_mode)) {
        const int now = ::fcntl(out.fd, F_GETFL);
        if (now >= 0) ::fcntl(out.fd, F_SETFL, now & ~O_NONBLOCK);
    }
    return out;
}

OpenedOutput create_new_output(int folder, const std::string& leaf, const OutputRules& rules, PendingOutput& pending) {
    OpenedOutput out;
    if (leaf.empty()) errno = EISDIR;
    if (leaf.empty() || has_nul(leaf)) {
        out.error = errno;
        return out;
    }
    // O_EXCL follows no link and opens no FIFO: only a file made here and
    // now is opened, which can wait for no reader.
    out.fd = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (rules.follow_link ? 0 : O_NOFOLLOW),
                      0666);
    if (out.fd < 0) {
        out.error = errno;
        return out;
    }
    out.status.st_mode = S_IFREG;
    pending.arm(folder, leaf.c_str());
    return out;
}

}  // namespace txtsieve
