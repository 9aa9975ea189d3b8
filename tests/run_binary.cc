#include "run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace txtsieve::testing {

Outcome run_txtsieve(const std::string& dir, std::string_view list, const RunOptions& options) {
    std::map<std::string, std::optional<std::string>> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) env.erase(name);
    for (const auto& [name, value] : options.env) env[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env)
        if (value) entries.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = options.argv0;
    char* argv[] = {argv0.data(), nullptr};

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {"pipe failed", -2};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (options.address_space != RLIM_INFINITY) {
            const rlimit limit = {options.address_space, options.address_space};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execve(TXTSIEVE_BINARY, argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The list is small; a child that stops reading early must not kill us.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < list.size();) {
        const ssize_t n = ::write(in[1], list.data() + done, list.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    Outcome run{{}, -1};
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.console.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

std::string fixture(std::string_view name) { return std::string(TXTSIEVE_FIXTURES) + "/" + std::string(name); }

}  // namespace txtsieve::testing
