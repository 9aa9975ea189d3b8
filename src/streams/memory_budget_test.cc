/*
 * Checks the scratch-memory budget from both ends: the pure functions that turn system figures
 * into a ceiling, and the process-wide counter that reservations draw on. The pure functions run
 * through tables of cases, where the label or input of a row names it in a failure. The counter
 * and its ceiling are globals that outlive a test, so those tests share a fixture and must release
 * exactly what they reserved before they end. Reserving only does arithmetic on the counter, which
 * lets the tests use figures far beyond real memory.
 */
#include "streams/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace txtsieve {
namespace {

// Stands for two results: the ceiling reported when none is set, and a memory.max figure too large
// for size_t.
constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

TEST(MemoryCeiling, IsHalfTheSmallestBound) {
    struct Case {
        const char* what;
        std::size_t physical;
        std::optional<std::size_t> address_space;
        std::optional<std::size_t> cgroup;
        std::size_t ceiling;
    };
    // With all three bounds at 16, 8 and 6 MiB the smallest is 6, so the ceiling is 3 MiB. A bound
    // of 0 is present, unlike nullopt, and wins as the smallest.
    const Case cases[] = {
        {"physical memory only", 16u << 20, std::nullopt, std::nullopt, 8u << 20},
        {"address space is tighter", 16u << 20, 4u << 20, std::nullopt, 2u << 20},
        {"address space is looser", 16u << 20, 64u << 20, std::nullopt, 8u << 20},
        {"cgroup is tighter", 16u << 20, std::nullopt, 2u << 20, 1u << 20},
        {"all three, cgroup smallest", 16u << 20, 8u << 20, 6u << 20, 3u << 20},
        {"all three, address space smallest", 16u << 20, 2u << 20, 6u << 20, 1u << 20},
        {"odd bound rounds down", 101, std::nullopt, std::nullopt, 50},
        {"unknown physical memory", kMax, std::nullopt, std::nullopt, kMax / 2},
        {"a zero bound gives nothing", 16u << 20, 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(memory_ceiling(c.physical, c.address_space, c.cgroup), c.ceiling);
    }
}

TEST(MemoryCeiling, FindsTheUnifiedCgroupPath) {
    struct Case {
        std::string_view contents;
        std::optional<std::string_view> path;
    };
    // The prefix must match at the start of a line, so "10::/" is no match although it contains
    // "0::/". The path keeps its leading slash.
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n", "/user.slice/user-1000.slice/session-2.scope"},
        {"0::/\n", "/"},
        {"0::/no/final/newline", "/no/final/newline"},
        // A hybrid setup lists the v1 controllers first.
        {"12:memory:/docker/abc\n1:name=systemd:/docker/abc\n0::/docker/abc\n", "/docker/abc"},
        {"4:memory:/only/v1\n1:cpu:/\n", std::nullopt},
        {"10::/not/the/unified/one\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        EXPECT_EQ(cgroup_v2_path(c.contents), c.path);
    }
}

TEST(MemoryCeiling, ReadsMemoryMax) {
    struct Case {
        std::string_view contents;
        std::optional<std::size_t> bound;
    };
    // A single non-digit voids the whole text, so "12k" does not give 12. Digits that would
    // overflow give the largest value instead of wrapping to a small bound.
    const Case cases[] = {
        {"536870912\n", 536870912},
        {"4096", 4096},
        {"max\n", std::nullopt},
        {"", std::nullopt},
        {"12k\n", std::nullopt},
        {"-1\n", std::nullopt},
        {"99999999999999999999999999\n", kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        EXPECT_EQ(parse_memory_max(c.contents), c.bound);
    }
}

class MemoryBudget : public ::testing::Test {
protected:
    // Bytes left over from an earlier test would shift every figure below, so the test body does
    // not run then.
    void SetUp() override { ASSERT_EQ(scratch_memory_in_use(), 0u); }
    void TearDown() override {
        // Lifting the ceiling leaves the counter as it is, so the next check still finds bytes a
        // test forgot to release.
        set_scratch_memory_ceiling(0);
        EXPECT_EQ(scratch_memory_in_use(), 0u);
    }
};

TEST_F(MemoryBudget, HasNoCeilingUntilOneIsSet) {
    EXPECT_EQ(scratch_memory_ceiling(), kMax);
    EXPECT_TRUE(reserve_scratch_memory(kMax / 2));
    release_scratch_memory(kMax / 2);
    set_scratch_memory_ceiling(1000);
    EXPECT_EQ(scratch_memory_ceiling(), 1000u);
    set_scratch_memory_ceiling(0);
    EXPECT_EQ(scratch_memory_ceiling(), kMax);
}

TEST_F(MemoryBudget, ReservesUpToTheCeilingAndNoFurther) {
    set_scratch_memory_ceiling(1000);
    EXPECT_TRUE(reserve_scratch_memory(600));
    EXPECT_FALSE(reserve_scratch_memory(401)) << "one byte past the ceiling";
    EXPECT_EQ(scratch_memory_in_use(), 600u) << "a refused reservation takes nothing";
    EXPECT_TRUE(reserve_scratch_memory(400)) << "exactly to the ceiling";
    EXPECT_FALSE(reserve_scratch_memory(1));
    // Even at 1000 of 1000 a request for 0 fits, as 0 is not more than the 0 bytes left.
    EXPECT_TRUE(reserve_scratch_memory(0));
    release_scratch_memory(400);
    EXPECT_TRUE(reserve_scratch_memory(400)) << "released bytes can be taken again";
    // Only the sum is kept, so one release may cover the 600 and the 400 together.
    release_scratch_memory(1000);
}

TEST_F(MemoryBudget, RefusesHugeRequestsWithoutWrapping) {
    set_scratch_memory_ceiling(1000);
    ASSERT_TRUE(reserve_scratch_memory(10));
    EXPECT_FALSE(reserve_scratch_memory(kMax));
    // A plain sum, 10 + (kMax - 5), would wrap to 4 and seem to fit; the request is compared with
    // the 990 bytes left instead.
    EXPECT_FALSE(reserve_scratch_memory(kMax - 5));
    // A ceiling lowered below what is held refuses everything but nothing.
    set_scratch_memory_ceiling(5);
    // Here 5 - 10 would wrap to a huge room, so the counter is compared with the ceiling before
    // the subtraction.
    EXPECT_FALSE(reserve_scratch_memory(1));
    EXPECT_EQ(scratch_memory_in_use(), 10u);
    release_scratch_memory(10);
}

TEST_F(MemoryBudget, ThreadsNeverPassTheCeilingTogether) {
    // Room for three 300-byte reservations: eight threads must contend.
    constexpr std::size_t kCeiling = 1000;
    constexpr std::size_t kChunk = 300;
    set_scratch_memory_ceiling(kCeiling);
    std::atomic<std::size_t> held{0};  // what the threads believe they hold
    std::atomic<bool> passed{false};
    std::atomic<int> granted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                if (!reserve_scratch_memory(kChunk)) {
                    refused.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                granted.fetch_add(1, std::memory_order_relaxed);
                // fetch_add gives the old total, hence the second kChunk: a fourth holder would
                // see 900 + 300 = 1200.
                if (held.fetch_add(kChunk) + kChunk > kCeiling) passed = true;
                if (scratch_memory_in_use() > kCeiling) passed = true;
                // Lowered before the release: the other way round, another thread could be granted
                // these bytes while they still count here, a false alarm.
                held.fetch_sub(kChunk);
                release_scratch_memory(kChunk);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(passed);
    EXPECT_GT(granted.load(), 0);
    // Each attempt counts once, as granted or refused. How many are refused depends on scheduling,
    // so only the sum is fixed.
    EXPECT_EQ(granted.load() + refused.load(), 8 * 20000);
    EXPECT_EQ(scratch_memory_in_use(), 0u);
}

}  // namespace
}  // namespace txtsieve
