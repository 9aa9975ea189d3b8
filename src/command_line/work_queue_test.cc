#include "command_line/work_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace txtsieve {
namespace {

TEST(WorkQueue, FolderOfAName) {
    const struct {
        const char *name, *folder;
    } cases[] = {{"a/b/c.htm", "a/b/"}, {"c.htm", ""}, {"/c.htm", "/"}, {"a//c", "a//"}, {"a/", "a/"}};
    for (const auto& c : cases) EXPECT_EQ(folder_of(c.name), c.folder) << c.name;
}

void push_all(WorkQueue& queue, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) queue.push(i, names[i]);
}

// The folders are spread over the workers, the largest first; with every
// folder taken, the one with the fewest workers and most names comes next.
TEST(WorkQueue, SpreadsTheWorkersOverTheFoldersLargestFirst) {
    WorkQueue queue(1);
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
    WorkQueue queue(kJobs);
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
    WorkQueue queue(2);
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
    WorkQueue queue(1);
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

TEST(WorkQueue, ClearDropsWhatWaits) {
    WorkQueue queue(2);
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
