#include "command_line/work_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace txtsieve {
namespace {

TEST(WorkQueue, FolderOfAName) {
    const struct {
        const char *name, *folder;
    } cases[] = {{"a/b/c.htm", "a/b/"}, {"c.htm", ""}, {"/c.htm", "/"}, {"a//c", "a//"}, {"a/", "a/"}};
    for (const auto& c : cases) EXPECT_EQ(folder_of(c.name), c.folder) << c.name;
}

// Each test holds the queue's lock throughout, as a worker does for each call.
struct Locked {
    QueueLock lock;
    std::unique_lock<QueueLock> hold{lock};
};

void push_all(WorkQueue& queue, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) queue.push(i, names[i]);
}

// The folders are spread over the workers, the largest first; with every
// folder taken, the one with the fewest workers and most names comes next.
TEST(WorkQueue, SpreadsTheWorkersOverTheFoldersLargestFirst) {
    Locked locked;
    WorkQueue queue(1, locked.lock);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) names.push_back("b/" + std::to_string(i));
    for (int i = 0; i < 40; ++i) names.push_back("a/" + std::to_string(i));
    for (int i = 0; i < 5; ++i) names.push_back("c/" + std::to_string(i));
    push_all(queue, names);
    const WorkBatch first = queue.take(), second = queue.take(), third = queue.take();
    EXPECT_EQ(first.folders, std::vector<std::string>{"a/"});
    EXPECT_EQ(second.folders, std::vector<std::string>{"c/"});
    EXPECT_EQ(third.folders, std::vector<std::string>{"b/"}) << "a/ after it is taken";
    EXPECT_EQ(first.names.front().second, "a/0") << "a folder's names go in list order";
    EXPECT_EQ(queue.take().folders.front(), "a/") << "all are taken: the one with names left";
    queue.release(second);
    queue.release(third);
    EXPECT_EQ(queue.take().folders.front(), "a/") << "a released folder without names is not taken";
}

// Workers taking and releasing in turns get every name once, each folder's
// in list order, and batches shrink towards the end of the list.
TEST(WorkQueue, EveryNameOnceInOrderWithinItsFolder) {
    constexpr std::size_t kJobs = 3;
    Locked locked;
    WorkQueue queue(kJobs, locked.lock);
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("d" + std::to_string(i % 7 == 0 ? 0 : i / 500) + "/p" + std::to_string(i));
    names.push_back("top.htm");
    names.push_back("d0/again.htm");  // a folder met again later in the list
    push_all(queue, names);

    std::vector<WorkBatch> out(kJobs);
    std::map<std::string, std::size_t> last_seen;
    std::vector<int> seen(names.size());
    std::size_t longest = 0, last_size = 0;
    for (std::size_t turn = 0; queue.size() > 0; ++turn) {
        WorkBatch& slot = out[turn % kJobs];
        queue.release(slot);
        slot = queue.take();
        ASSERT_FALSE(slot.names.empty());
        ASSERT_LE(slot.names.size(), WorkQueue::kLongestBatch);
        longest = std::max(longest, slot.names.size());
        last_size = slot.names.size();
        for (const auto& [seq, name] : slot.names) {
            ASSERT_EQ(name, names[seq]);
            const std::string folder(folder_of(name));
            ASSERT_NE(std::find(slot.folders.begin(), slot.folders.end(), folder), slot.folders.end()) << name;
            ++seen[seq];
            const auto it = last_seen.find(folder);
            if (it != last_seen.end()) {
                ASSERT_LT(it->second, seq) << name;
            }
            last_seen[folder] = seq;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(seen[i], 1) << names[i];
    EXPECT_GT(longest, 100u);
    EXPECT_EQ(last_size, 1u);
    EXPECT_TRUE(queue.take().names.empty());
}

// Larger folders listed far later do not keep a page waiting.
TEST(WorkQueue, LooksOnlySoFarAhead) {
    Locked locked;
    WorkQueue queue(2, locked.lock);
    std::size_t seq = 0;
    queue.push(seq++, "a/0");
    for (std::size_t i = 0; i < WorkQueue::kLookAhead; ++i) queue.push(seq++, "b/" + std::to_string(i));
    for (std::size_t i = 0; i < WorkQueue::kLookAhead + 1; ++i) queue.push(seq++, "c/" + std::to_string(i));
    EXPECT_EQ(queue.take().folders.front(), "b/") << "the largest within reach";
    EXPECT_EQ(queue.take().folders.front(), "a/") << "c/ is larger but out of reach";
}

// A folder with fewer names than a batch lends the rest to the folders after
// it, up to one a worker is in: a tree of small folders is not taken a page
// at a time.
TEST(WorkQueue, SmallFoldersShareABatch) {
    Locked locked;
    WorkQueue queue(1, locked.lock);
    std::vector<std::string> names = {"a/0"};
    for (int i = 0; i < 100; ++i) names.push_back("b/" + std::to_string(i));
    names.insert(names.end(), {"c/0", "d/0"});
    push_all(queue, names);
    EXPECT_EQ(queue.take().folders, std::vector<std::string>{"b/"});
    EXPECT_EQ(queue.take().folders, std::vector<std::string>{"a/"}) << "b/ after it has a worker";
    const WorkBatch shared = queue.take();
    EXPECT_EQ(shared.folders, (std::vector<std::string>{"c/", "d/"}));
    EXPECT_EQ(shared.names.size(), 2u);
}

// Workers taking and releasing in turns until every name is out; gives the
// queue's work for the whole list.
std::size_t drain(const std::vector<std::string>& names, std::size_t jobs) {
    Locked locked;
    WorkQueue queue(jobs, locked.lock);
    std::vector<WorkBatch> out(jobs);
    std::size_t next = 0, taken = 0;
    // The list is read while the workers take, as in a run, at most kLookAhead ahead.
    for (std::size_t turn = 0; taken < names.size(); ++turn) {
        for (; next < names.size() && queue.size() < WorkQueue::kLookAhead && next <= taken + 7 * turn; ++next)
            queue.push(next, names[next]);
        WorkBatch& slot = out[turn % jobs];
        queue.release(slot);
        slot = queue.take();
        taken += slot.names.size();
    }
    for (const WorkBatch& b : out) queue.release(b);
    return queue.work();
}

// Whatever the order of the list, the queue's work grows as the list: a list
// alternating between two folders costs about what the same names sorted do
// (each push and take had walked every stretch of the folder: quadratic).
TEST(WorkQueue, AnyOrderCostsWorkInProportionToTheList) {
    constexpr std::size_t kNames = 20'000;
    std::vector<std::string> alternating, sorted, many;
    for (std::size_t i = 0; i < kNames; ++i) {
        alternating.push_back((i % 2 ? "b/" : "a/") + std::to_string(i));
        many.push_back("d" + std::to_string(i % 1000) + "/" + std::to_string(i));  // a thousand folders in turn
    }
    for (std::size_t i = 0; i < kNames; i += 2) sorted.push_back("a/" + std::to_string(i));
    for (std::size_t i = 1; i < kNames; i += 2) sorted.push_back("b/" + std::to_string(i));
    for (const std::size_t jobs : {2u, 4u, 16u}) {
        SCOPED_TRACE(jobs);
        const std::size_t in_order = drain(sorted, jobs);
        EXPECT_LE(in_order, 8 * kNames);
        EXPECT_LE(drain(alternating, jobs), 2 * in_order + 2 * kNames);
        EXPECT_LE(drain(many, jobs), 2 * in_order + 2 * kNames);
    }
}

// A large folder gets the workers its share of the names calls for from the
// start, and no more while other folders wait: more would wait on each other
// at the folder's lock while the other folders' pages wait for them.
TEST(WorkQueue, ALargeFolderGetsItsShareOfTheWorkers) {
    constexpr std::size_t kJobs = 15;
    Locked locked;
    WorkQueue queue(kJobs, locked.lock);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        for (int k = 0; k < 20; ++k) names.push_back("small" + std::to_string(i) + "/" + std::to_string(k));
    for (int i = 0; i < 4000; ++i) names.push_back("large/" + std::to_string(i));  // 4,000 of 12,000: 5 workers
    for (int i = 0; i < 2000; ++i) names.push_back("mid/" + std::to_string(i));    // 2,000: 2.5, so 2
    push_all(queue, names);
    std::map<std::string, std::size_t> out;     // batches out, by folder
    std::map<std::string, std::size_t> undone;  // names waiting or out, by folder
    for (const std::string& name : names) ++undone[std::string(folder_of(name))];
    std::map<std::string, std::size_t> waiting = undone;  // names not yet taken
    auto taken = [&](const WorkBatch& b) {
        for (std::size_t i = 0; i < b.folders.size(); ++i) {
            ++out[b.folders[i]];
            waiting[b.folders[i]] -= b.counts[i];
        }
    };
    std::deque<WorkBatch> batches;
    std::map<std::string, std::size_t> workers;  // batches by the folder they begin in
    for (std::size_t i = 0; i < kJobs; ++i) {
        batches.push_back(queue.take());
        ++workers[batches.back().folders.front()];
        taken(batches.back());
    }
    EXPECT_EQ(batches[0].folders.front(), "large/") << "the largest first";
    EXPECT_EQ(batches[1].folders.front(), "mid/");
    EXPECT_EQ(workers["large/"], 5u);
    EXPECT_EQ(workers["mid/"], 2u);
    EXPECT_EQ(workers.size(), 10u) << "the other eight in small folders";

    // Run on, the oldest batch done first: while a small folder waits with no
    // worker in it, no folder gets more batches out than its share (one at
    // least). Once none does, a free worker goes to the best folder anyway:
    // a worker left idle would cost more than a crowded folder.
    std::size_t all_undone = names.size();
    while (!batches.empty()) {
        const WorkBatch done = std::move(batches.front());
        batches.pop_front();
        queue.release(done);
        for (std::size_t i = 0; i < done.folders.size(); ++i) {
            --out[done.folders[i]];
            undone[done.folders[i]] -= done.counts[i];
            all_undone -= done.counts[i];
        }
        bool small_free = false;
        for (const auto& [f, n] : waiting) small_free = small_free || (f.starts_with("small") && n > 0 && out[f] == 0);
        WorkBatch next = queue.take();
        if (next.names.empty()) continue;
        const std::string& folder = next.folders.front();
        taken(next);
        if (small_free) {
            EXPECT_LE(out[folder], std::max<std::size_t>(1, kJobs * undone[folder] / all_undone))
                << folder << " " << all_undone;
        }
        batches.push_back(std::move(next));
    }
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(all_undone, 0u);
}

// A call without the lock stops the process, in every build: it would race
// with the workers and lose or repeat pages.
TEST(WorkQueueDeathTest, ACallWithoutTheLockStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QueueLock lock;
    WorkQueue queue(2, lock);
    EXPECT_DEATH(queue.release(WorkBatch{}), "the work queue was used without its lock");
    EXPECT_DEATH(queue.push(0, "a/b"), "without its lock");
    {
        // Held by another thread is not held.
        std::unique_lock<QueueLock> other(lock);
        std::thread([&] { EXPECT_FALSE(lock.held_here()); }).join();
        EXPECT_TRUE(lock.held_here());
        queue.push(0, "a/b");
        EXPECT_EQ(queue.take().names.size(), 1u);
    }
    EXPECT_FALSE(lock.held_here());
}

TEST(WorkQueue, ClearDropsWhatWaits) {
    Locked locked;
    WorkQueue queue(2, locked.lock);
    push_all(queue, {"a/1", "a/2", "b/1"});
    const WorkBatch batch = queue.take();
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.take().names.empty());
    queue.release(batch);
    queue.push(7, "a/3");
    const WorkBatch again = queue.take();
    ASSERT_EQ(again.names.size(), 1u);
    EXPECT_EQ(again.names[0], (NumberedName{7, "a/3"}));
}

}  // namespace
}  // namespace txtsieve
