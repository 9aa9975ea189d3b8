#include "process/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "streams/test_support.h"

namespace txtsieve {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(SignalCleanup, SlotsAreHandedOutOnceAndComeBack) {
    static const char name[] = "never-created";
    std::vector<int> taken;
    for (std::size_t i = 0; i < kRemovalSlots; ++i) {
        const int slot = arm_removal(AT_FDCWD, name);
        ASSERT_GE(slot, 0) << "slot " << i << " of " << kRemovalSlots;
        taken.push_back(slot);
    }
    EXPECT_EQ(std::set<int>(taken.begin(), taken.end()).size(), kRemovalSlots) << "no slot given twice";
    EXPECT_EQ(arm_removal(AT_FDCWD, name), -1) << "full";
    disarm_removal(taken[7]);
    EXPECT_EQ(arm_removal(AT_FDCWD, name), taken[7]) << "a disarmed slot is free again";
    EXPECT_EQ(arm_removal(AT_FDCWD, name), -1);
    for (const int slot : taken) disarm_removal(slot);

    EXPECT_EQ(arm_removal(AT_FDCWD, nullptr), -1);
    disarm_removal(-1);  // what a failed arming gave: ignored
    {
        PendingOutput output;
        {
            const CleanupHold hold;
            EXPECT_TRUE(output.arm(AT_FDCWD, name));
        }
        EXPECT_TRUE(output.armed());
    }
    // The object gave its slot back, so every slot can be armed again.
    for (std::size_t i = 0; i < kRemovalSlots; ++i) taken[i] = arm_removal(AT_FDCWD, name);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), -1), 0);
    for (const int slot : taken) disarm_removal(slot);
}

// Forks a child that runs `body` and gives its wait status.
template <class Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(99);  // survived
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

void create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(90);
    ::close(fd);
}

void deliver(int sig) {
    if (sig != SIGPIPE) {
        ::raise(sig);
        return;
    }
    // The way it comes in practice: a write to a reader that went away.
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(91);
    ::close(fds[0]);
    (void)!::write(fds[1], "x", 1);
}

TEST(SignalCleanup, AnInterruptedRunRemovesOnlyItsUnfinishedOutputs) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(::strsignal(sig));
        TempDir dir;
        write_file(dir.path("earlier.txt"), "complete");  // a previous run's output
        const int status = in_child([&] {
            install_signal_cleanup();
            install_signal_cleanup();  // a second call changes nothing
            const std::string plain = dir.path("page.txt");
            create(plain);
            if (arm_removal(AT_FDCWD, plain.c_str()) < 0) ::_exit(92);
            // One beneath a directory descriptor, by its relative name.
            const int dirfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
            create(dir.path("page.url"));
            if (arm_removal(dirfd, "page.url") < 0) ::_exit(93);
            // One finished before the signal: it must stay.
            const std::string done = dir.path("done.txt");
            create(done);
            disarm_removal(arm_removal(AT_FDCWD, done.c_str()));
            deliver(sig);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(exists(dir.path("page.txt")));
        EXPECT_FALSE(exists(dir.path("page.url")));
        EXPECT_EQ(read_file(dir.path("done.txt")), "half");
        EXPECT_EQ(read_file(dir.path("earlier.txt")), "complete");
    }
}

TEST(SignalCleanup, ASignalIgnoredBeforehandStaysIgnored) {
    TempDir dir;
    const int status = in_child([&] {
        ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        install_signal_cleanup();
        const std::string path = dir.path("page.txt");
        create(path);
        arm_removal(AT_FDCWD, path.c_str());
        ::raise(SIGHUP);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
    EXPECT_TRUE(exists(dir.path("page.txt")));
}

TEST(SignalCleanup, AWritePastTheFileSizeLimitFailsInsteadOfKilling) {
    struct Case {
        const char* what;
        bool install;
    };
    for (const Case c : {Case{"installed", true}, Case{"not installed", false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const int status = in_child([&] {
            if (c.install) install_signal_cleanup();
            struct rlimit none = {0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1024;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(94);
            const int fd = ::open(dir.path("big.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            char block[512] = {};
            for (int i = 0; i < 8; ++i) {
                if (::write(fd, block, sizeof block) < 0) ::_exit(errno == EFBIG ? 0 : 95);
            }
        });
        if (c.install) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the write gave EFBIG";
        } else {
            // Shows the test can tell: by default the limit kills.
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
    }
}

// A signal that comes while an output is open and not yet armed: held off
// in the thread under the hold, and waited for by the thread that takes it.
TEST(SignalCleanup, ASignalWaitsForTheOutputBeingOpened) {
    for (const bool other_thread : {false, true}) {
        SCOPED_TRACE(other_thread ? "taken by another thread" : "in the opening thread");
        TempDir dir;
        const std::string path = dir.path("page.txt");
        const int status = in_child([&] {
            install_signal_cleanup();
            auto open_and_arm = [&] {
                const CleanupHold hold;
                create(path);
                // Another thread takes this one at once; this thread holds it off.
                if (other_thread) ::kill(::getpid(), SIGTERM);
                else ::raise(SIGTERM);
                ::usleep(100 * 1000);  // the time a taker would need to remove what is armed
                if (arm_removal(AT_FDCWD, path.c_str()) < 0) ::_exit(92);
            };
            if (!other_thread) {
                open_and_arm();
                ::_exit(98);  // the signal was never delivered
            }
            // The main thread waits in a hold-free sleep, where it takes the signal.
            std::thread opener(open_and_arm);
            opener.detach();
            for (;;) ::pause();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_FALSE(exists(path)) << "armed before the removals ran";
    }
}

}  // namespace
}  // namespace txtsieve
