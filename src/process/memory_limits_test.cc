#include "process/memory_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace txtsieve {
namespace {

TEST(MachineMemoryCeiling, IsAtMostHalfThePhysicalMemory) {
    const std::size_t physical =
        static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::size_t>(::sysconf(_SC_PAGE_SIZE));
    const std::size_t ceiling = machine_memory_ceiling();
    EXPECT_GT(ceiling, 0u);
    EXPECT_LE(ceiling, physical / 2);
}

TEST(MachineMemoryCeiling, FollowsTheAddressSpaceLimit) {
    // A limit far below the machine's memory and any cgroup's, set in a child
    // so that the test process keeps its own; the child only reads the system.
    constexpr rlim_t kLimit = 64u << 20;
    if (machine_memory_ceiling() <= kLimit / 2) GTEST_SKIP() << "this machine is bounded tighter than the test's limit";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = kLimit;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
        ::_exit(machine_memory_ceiling() == kLimit / 2 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the limit could not be set; 11: the ceiling is not half of it";
}

}  // namespace
}  // namespace txtsieve
