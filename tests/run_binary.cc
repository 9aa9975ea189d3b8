/*
 * Starts the built binary in a forked child and gathers its output and exit status. The
 * constructor prepares arguments, environment and descriptors before the fork, then leaves one
 * thread feeding standard input and another draining the output pipes. Waiting polls for the
 * child's end until the deadline, kills it if need be, and only then joins the threads and takes
 * their strings. The remaining helpers build launches or look at a running process through /proc.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace txtsieve::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The test's environment without the locale variables, then the launch's own.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& overrides) {
    std::map<std::string, std::optional<std::string>> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // The split is at the first equals sign, so a value may contain more of them.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) env.erase(name);
    // An override without a value replaces the inherited entry with nullopt, which the loop below
    // skips, so the variable is absent in the child rather than empty.
    for (const auto& [name, value] : overrides) env[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env)
        if (value) entries.push_back(name + "=" + *value);
    return entries;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until execve has used them. The closing null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Everything from offset 0 of a capture file.
std::string read_whole(int fd) {
    std::string bytes;
    char buf[65536];
    // The offset is passed explicitly because the duplicated descriptor shares its file position
    // with the child's writes, and that position stands at the end of the output.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return bytes;
}

// Gives an empty string when the file cannot be opened, for instance because the process is gone.
std::string read_proc(pid_t pid, const char* what) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + what);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

Child::Child(const Launch& launch) {
    // A child that stops reading early must not kill the test with SIGPIPE.
    static const bool ignoring_sigpipe = (signal(SIGPIPE, SIG_IGN), true);
    (void)ignoring_sigpipe;

    // Environment and arguments are built before the fork, since the child may not allocate memory
    // between fork and execve.
    std::vector<std::string> env = child_environment(launch.env);
    std::vector<char*> envp = pointers(env);
    std::vector<std::string> args{launch.argv0};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv = pointers(args);

    int in[2] = {-1, -1};
    // Returning early leaves pid_ at -1, so started() is false and wait() gives a default Exit.
    // With a descriptor supplied by the launch, in stays at -1 and no feeder is started later.
    if (launch.stdin_fd < 0 && ::pipe2(in, O_CLOEXEC) != 0) return;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (launch.capture_to_files) {
        out[1] = ::memfd_create("stdout", MFD_CLOEXEC);
        err[1] = ::memfd_create("stderr", MFD_CLOEXEC);
        out[0] = ::dup(out[1]);
        err[0] = ::dup(err[1]);
    } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    const char* stdout_path = launch.stdout_path ? launch.stdout_path->c_str() : nullptr;
    const bool ignore_sigpipe = launch.ignore_sigpipe;

    // The timeout runs from here, not from the call to wait().
    deadline_ = Clock::now() + launch.timeout;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to execve.
        ::dup2(launch.stdin_fd >= 0 ? launch.stdin_fd : in[0], 0);
        if (launch.stdout_fd >= 0) {
            ::dup2(launch.stdout_fd, 1);
        } else if (stdout_path) {
            // This happens before the chdir, so a relative path is taken from the test's own
            // directory, not from launch.dir.
            const int fd = ::open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) ::_exit(125);
            ::dup2(fd, 1);
        } else {
            ::dup2(out[1], 1);
        }
        ::dup2(err[1], 2);
        // The codes 125, 126 and 127 tell a failed open, chdir and execve apart. _exit skips the
        // exit handlers and buffers copied from the test process.
        if (::chdir(launch.dir.c_str()) != 0) ::_exit(126);
        if (launch.address_space != RLIM_INFINITY) {
            const rlimit limit = {launch.address_space, launch.address_space};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (launch.file_size != RLIM_INFINITY) {
            const rlimit limit = {launch.file_size, launch.file_size};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (launch.open_files != RLIM_INFINITY) {
            const rlimit limit = {launch.open_files, launch.open_files};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Dispositions and the mask are inherited through execve: start clean.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The constructor itself made SIGPIPE ignored in this process, and an ignored signal stays
        // ignored across execve.
        for (const int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) signal(sig, SIG_DFL);
        if (ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
        ::execve(TXTSIEVE_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must drop its copies of the child's ends. While it held a write end the drainer
    // would see no end of file, and while it held in[0] a feeder with a full pipe would block even
    // after the child had gone.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    out_is_file_ = launch.capture_to_files;
    if (pid_ < 0) {
        close_fd(in[1]);
        return;
    }
    if (in[1] >= 0) {
        // A thread is needed because input larger than the pipe's buffer would block the
        // constructor. It owns copies of the descriptor and the input, so the Launch may go away,
        // and its close is the child's end of input.
        feeder_ = std::thread([fd = in[1], input = launch.input] {
            for (std::size_t done = 0; done < input.size();) {
                const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    if (!out_is_file_) {
        // Both pipes are polled together so that neither can fill up while the other is read. The
        // strings belong to this thread until collect() has joined it.
        drainer_ = std::thread([this] {
            pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            std::string* to[2] = {&out_, &err_};
            char buf[65536];
            while (fds[0].fd >= 0 || fds[1].fd >= 0) {
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                for (int i = 0; i < 2; ++i) {
                    // A hang-up sets revents without POLLIN; the read below then returns 0 and
                    // retires the descriptor.
                    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                    if (n > 0) to[i]->append(buf, static_cast<std::size_t>(n));
                    else if (n == 0 || errno != EINTR) fds[i].fd = -1;  // poll skips negative descriptors
                }
            }
        });
    }
}

Child::~Child() {
    // The kill comes before collect(), whose joins could otherwise wait for a child that is still
    // running.
    if (started() && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus_, 0);
        reaped_ = true;
    }
    collect();
}

bool Child::ended() {
    if (!started() || reaped_) return true;
    const pid_t r = ::waitpid(pid_, &wstatus_, WNOHANG);
    // Once reaped, the number may be given to another process, so reaped_ guards against later
    // signals. An error other than EINTR also counts as the end, or wait() would go on polling
    // until its deadline.
    if (r == pid_ || (r < 0 && errno != EINTR)) reaped_ = true;
    return reaped_;
}

void Child::collect() {
    // The joins come first because the drainer still uses the descriptors. A second call does
    // nothing, as the threads are no longer joinable and the descriptors are -1.
    if (feeder_.joinable()) feeder_.join();
    if (drainer_.joinable()) drainer_.join();
    if (out_is_file_ && out_fd_ >= 0) {
        out_ = read_whole(out_fd_);
        err_ = read_whole(err_fd_);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

Exit Child::wait() {
    Exit e;
    // The output is moved out by the first call, so a second one gets only a default Exit.
    if (!started() || waited_) return e;
    waited_ = true;
    while (!ended()) {
        if (Clock::now() >= deadline_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &wstatus_, 0);
            reaped_ = true;
            e.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    collect();
    e.out = std::move(out_);
    e.err = std::move(err_);
    e.status = WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : -1;
    e.signal = WIFSIGNALED(wstatus_) ? WTERMSIG(wstatus_) : 0;
    return e;
}

Launch signal_after_open(Launch launch, const std::string& at, const std::string& swap, bool to_thread) {
    launch.env["LD_PRELOAD"] = TXTSIEVE_SIGNAL_SHIM;
    launch.env["TXTSIEVE_SHIM_AT"] = at;
    if (!swap.empty()) launch.env["TXTSIEVE_SHIM_SWAP"] = swap;
    if (to_thread) launch.env["TXTSIEVE_SHIM_THREAD"] = "1";
    // The sanitizers' runtime would rather come first; the shim needs none.
    launch.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return launch;
}

Exit run(const Launch& launch) { return Child(launch).wait(); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        // The condition is tested before the clock, so it is tried at least once even with a limit
        // of zero, and once more after the last sleep.
        if (done()) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool blocked_reading_stdin(pid_t pid) {
    const std::string stat = read_proc(pid, "stat");
    // The state follows the command name, which may itself hold spaces or parentheses. In "7 (a)
    // b) S 1" the last parenthesis is the right one, and S stands two characters after it.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') return false;
    // "NR ARG0 ...": the number of the system call slept in and its first argument.
    std::istringstream call(read_proc(pid, "syscall"));
    long number = -1;
    std::string fd;
    // A file that is unreadable or does not begin with a number fails this extraction and falls
    // through to wchan.
    if (call >> number >> fd) return number == SYS_read && fd == "0x0";
    // Without access to that, the kernel function it sleeps in must at least be a wait.
    const std::string wchan = read_proc(pid, "wchan");
    return wchan.find("tty") != std::string::npos || wchan.find("read") != std::string::npos ||
           wchan.find("wait") != std::string::npos;
}

Outcome run_txtsieve(const std::string& dir, std::string_view list, const RunOptions& options) {
    Launch launch;
    launch.dir = dir;
    launch.argv0 = options.argv0;
    launch.env = options.env;
    launch.input = std::string(list);
    launch.address_space = options.address_space;
    const Exit e = run(launch);
    return {e.out, e.status};
}

std::string fixture(std::string_view name) { return std::string(TXTSIEVE_FIXTURES) + "/" + std::string(name); }

}  // namespace txtsieve::testing
