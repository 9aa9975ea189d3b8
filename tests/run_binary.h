#pragma once

// Runs the built txtsieve as a user would: in a directory of its own, with a
// name list on a pipe as standard input, and a clean locale.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sanitized.h"

namespace txtsieve::testing {

struct Outcome {
    std::string console;  // every byte written to standard output
    int status;           // the exit status, or -1 when a signal ended it
};

struct RunOptions {
    std::string argv0 = "txtsieve";
    std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
    rlim_t address_space = RLIM_INFINITY;                   // a memory limit for the child
};

/// Runs the binary in `dir` with `list` on standard input. LC_ALL, LC_CTYPE
/// and LANG are unset unless `options.env` sets them.
Outcome run_txtsieve(const std::string& dir, std::string_view list, const RunOptions& options = {});

/// The directory of the test's fixture files.
std::string fixture(std::string_view name);

/// Everything about one run of the binary that a test may set.
struct Launch {
    std::string dir;                 // the child's working directory
    std::vector<std::string> args;   // after argv[0]; none: the old console
    std::string argv0 = "txtsieve";
    std::map<std::string, std::optional<std::string>> env;  // over the clean locale; nullopt unsets
    std::string input;               // written to standard input on a pipe, then closed
    int stdin_fd = -1;               // >= 0: standard input is this descriptor instead
    std::optional<std::string> stdout_path;  // opened for writing (e.g. /dev/full); else captured
    int stdout_fd = -1;              // >= 0: standard output is this descriptor instead
    bool capture_to_files = false;   // captured output goes through files, not pipes
    bool ignore_sigpipe = false;     // start with SIGPIPE ignored, as under some shells and daemons
    rlim_t address_space = RLIM_INFINITY;
    rlim_t file_size = RLIM_INFINITY;
    rlim_t open_files = RLIM_INFINITY;  // a limit on the child's descriptors
    std::chrono::milliseconds timeout{60'000};  // then the child is killed
};

/// The command run in `dir` with `args` after argv[0], `input` on its
/// standard input, killed past `timeout`.
inline Launch launch_in(std::string dir, std::vector<std::string> args, std::string input,
                        std::chrono::milliseconds timeout) {
    Launch l;
    l.dir = std::move(dir);
    l.args = std::move(args);
    l.input = std::move(input);
    l.timeout = timeout;
    return l;
}

struct Exit {
    std::string out;   // standard output, when captured
    std::string err;   // standard error
    int status = -1;   // the exit status, or -1 when a signal ended it
    int signal = 0;    // the signal that ended it, or 0
    bool timed_out = false;  // killed by us at the timeout
};

/// A child running the binary. The test may act on it (signal it, feed or
/// close its input) while it runs; its captured output is drained meanwhile,
/// so it never stalls on a full pipe. Killed if never waited for.
class Child {
public:
    explicit Child(const Launch& launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    /// Whether the child has ended (it is then reaped); never blocks.
    bool ended();

    /// Waits for the end, or kills the child at the launch's timeout.
    Exit wait();

private:
    void collect();

    pid_t pid_ = -1;
    int wstatus_ = 0;
    bool reaped_ = false;
    bool waited_ = false;
    std::chrono::steady_clock::time_point deadline_;
    int out_fd_ = -1, err_fd_ = -1;  // pipes or files the captured output arrives on
    bool out_is_file_ = false;
    std::string out_, err_;
    std::thread feeder_, drainer_;
};

/// The launch with SIGTERM sent to the command right after it has opened for
/// writing a file whose path ends with `at`, before that open returns (by a
/// preloaded shim). `swap`, "FOLDER TARGET", first moves FOLDER to FOLDER.old
/// and puts a symbolic link to TARGET in its place. The signal goes to the
/// process (then the open returns 200 ms later), or, with `to_thread`, to the
/// thread that opened the file.
Launch signal_after_open(Launch launch, const std::string& at, const std::string& swap = {}, bool to_thread = false);

/// Starts the child and waits for it.
Exit run(const Launch& launch);

/// Polls `done` every few milliseconds until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Whether the process is asleep in a read of its standard input: state S,
/// and the system call it waits in is read(2) on descriptor 0.
bool blocked_reading_stdin(pid_t pid);

}  // namespace txtsieve::testing
