#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "process/signal_cleanup.h"

// Opening a page's outputs: in a folder held open by a descriptor, by their
// last name component, so that what is checked, created and removed on a
// signal is the same file whatever becomes of the folder's path meanwhile.
// Failures are -1 with errno set.

namespace txtsieve {

/// A path cut before its last component, as open(2) would resolve it:
/// "." for a path without a slash, "/" for one right beneath the root.
struct PathParts {
    std::string folder;
    std::string leaf;  // empty when the path ends with a slash
};
PathParts split_path(std::string_view path);

/// Opens `folder` (symbolic links followed) as a handle for the *at calls.
int open_folder(const std::string& folder);

/// How an output is opened.
struct OutputRules {
    bool follow_link = true;        // the output may be a symbolic link, written through; else ELOOP
    bool replace_linked = false;    // an existing regular file of several links is removed and created anew
    bool refuse_pipes = true;       // a FIFO or a socket is refused at once, never waited on
    bool arm_regular_only = false;  // a device (or a pipe) is never removed on a signal
};

/// The status of the existing output `leaf` in `folder`, as the rules would
/// open it: 0, or -1 with errno (ENOENT when there is none, ELOOP for a link
/// they do not follow).
int stat_output(int folder, const std::string& leaf, const OutputRules& rules, struct stat& status);

/// What opening an output gave.
struct OpenedOutput {
    int fd = -1;               // the descriptor, or -1
    int error = 0;             // with -1: the errno of the call that failed
    bool not_regular = false;  // with -1: refused as a FIFO or a socket
    struct stat status {};     // with a descriptor: what fstat told
};

/// Creates (mode 0666 less the umask) or truncates the output `leaf` in
/// `folder`, and arms its removal in `pending` under one CleanupHold, so that
/// no signal can come between the two. `existing` is what stat_output told of
/// it, or null when there was none. A FIFO is opened without waiting for a
/// reader: refused under refuse_pipes, else waited for outside the hold (and,
/// being no regular file, never armed). `leaf` must outlive the arming.
OpenedOutput open_output(int folder, const std::string& leaf, const OutputRules& rules, const struct stat* existing,
                         PendingOutput& pending);

/// Creates the output `leaf` in `folder` only where nothing of that name is
/// yet (O_EXCL), and arms its removal, under the caller's CleanupHold (which
/// may span the page's other output too). What it creates is a new regular
/// file of this run's: no check an existing output needs can apply to it.
/// With -1 (EEXIST where there is something) nothing was made, and the
/// caller looks at what is there and takes open_output's way. The status
/// given tells only the type.
OpenedOutput create_new_output(int folder, const std::string& leaf, const OutputRules& rules, PendingOutput& pending);

/// A descriptor closed (errno kept) at the end of its scope; -1 and
/// AT_FDCWD are held, never closed.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    void reset(int descriptor = -1);
};

/// True when two statuses are of one file.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace txtsieve
