#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace txtsieve {

/// A thread running `work(cx.get())` for each of `contexts`, in order, as
/// many as the system makes: std::thread reports one it could not make by an
/// exception, and a run goes on with the workers it has (none: the caller
/// does the work another way).
template <typename Contexts, typename Work>
std::vector<std::thread> start_workers(const Contexts& contexts, Work& work) {
    std::vector<std::thread> workers;
    workers.reserve(contexts.size());
    for (const auto& cx : contexts) {
        try {
            workers.emplace_back(work, cx.get());
        } catch (const std::system_error&) {
            break;
        }
    }
    return workers;
}

/// Names numbered in list order.
using NumberedName = std::pair<std::size_t, std::string>;

/// Names a worker of a -j run converts one after another: consecutive names
/// of one folder, and of the folders after it in the list that no other
/// worker is in, when it has fewer than a batch's worth.
struct WorkBatch {
    std::vector<std::string> folders;  // in the order the names come
    std::vector<std::size_t> counts;   // how many names of each folder
    std::vector<NumberedName> names;
};

/// The mutex of a WorkQueue. It knows which thread holds it, so that the
/// queue can refuse a call made without it: such a race loses or repeats
/// pages in ways only a thread sanitizer would see. A BasicLockable, for
/// std::unique_lock and std::condition_variable_any.
class QueueLock {
public:
    void lock() {
        mutex_.lock();
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    /// Whether the calling thread holds the lock. Only the holder stores its
    /// own id, so a thread never sees its id here unless it holds the lock.
    bool held_here() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};

/// The names waiting for the workers of a -j run, by folder. Creating files
/// in one folder is serialised by the kernel (the folder's lock), so workers
/// crowded into one folder wait on each other while other folders' pages
/// wait for them: each folder gets the workers its share of the pages waiting
/// calls for, and no more while other folders wait. The largest folders are
/// begun first, since their pages take longest. Every call expects `lock`
/// held by the calling thread, and aborts the process when it is not.
class WorkQueue {
public:
    WorkQueue(std::size_t jobs, QueueLock& lock) : jobs_(jobs ? jobs : 1), lock_(lock) {}

    /// The number of workers changes (before any name is queued).
    void set_jobs(std::size_t jobs);

    /// Queues a name after every name queued before.
    void push(std::size_t seq, std::string name);

    /// The names waiting.
    std::size_t size() const;

    /// Takes the next batch (none when nothing waits). The folder is, of those
    /// with no batch out or where one more stays within their share of the
    /// workers (jobs times the folder's names not yet done, waiting or in
    /// batches out, over all such names), the one where a worker
    /// more does the most (names waiting over batches out plus one), of those
    /// the first in list order. The batch holds as many names as the names
    /// waiting allow, so that towards the end of the list batches shrink and
    /// the workers finish together. A folder with fewer lends the rest of the
    /// batch to the folders after it in the list that no worker is in, so
    /// that a worker is not sent back for each page of a tree of small
    /// folders. Within a folder, names go in list order.
    /// Only names less than kLookAhead after the first one waiting are taken,
    /// so that no page waits for ever behind larger folders listed later, and
    /// the outcomes held back to be told in list order stay bounded.
    WorkBatch take();

    /// The worker that took `batch` is done with its folders.
    void release(const WorkBatch& batch);

    /// Drops every name waiting.
    void clear();

    /// The steps the queue has taken so far: names moved in and out, changes
    /// to its ranking, folders looked at. Tests bound it, since it is the
    /// cost that -j adds to a list.
    std::size_t work() const { return work_; }

    /// The names in a batch at most.
    static constexpr std::size_t kLongestBatch = 512;
    /// How far past the first name waiting a batch may begin.
    static constexpr std::size_t kLookAhead = 64 * 1024;

private:
    struct Folder;
    // A folder's place in the ranking: most names waiting per batch out plus
    // one first, then list order. Kept in the folder, to find it again.
    struct Rank {
        std::size_t waiting, out, front;
        Folder* folder;
        bool operator<(const Rank& o) const {
            // waiting / (out + 1) > o.waiting / (o.out + 1), without division
            const auto mine = waiting * (o.out + 1), theirs = o.waiting * (out + 1);
            if (mine != theirs) return mine > theirs;
            return front < o.front;
        }
    };
    struct Folder {
        std::string name;
        std::deque<NumberedName> names;  // waiting, in list order
        std::size_t out = 0;             // batches taken and not released
        std::size_t in_batches = 0;      // names in those batches
        bool ranked = false;             // in reach, so in the ranking
        Rank rank{};                     // where it stands, when ranked
    };

    void check_held() const;
    std::size_t front(const Folder& f) const { return f.names.front().first; }
    void rank(Folder& f);
    void unrank(Folder& f);
    void rerank(Folder& f);
    bool under_share(const Folder& f) const;
    std::size_t take_from(Folder& f, std::size_t n, WorkBatch& batch);
    void admit();
    void forget_if_idle(Folder& f);

    std::size_t jobs_;
    QueueLock& lock_;
    std::unordered_map<std::string, Folder> folders_;  // nodes stay put: the sets point into them
    std::set<std::pair<std::size_t, Folder*>> fronts_;  // the folders with names waiting, by first name
    std::set<Rank> ranking_;                             // the folders in reach, best first
    std::size_t reach_ = 0;                              // names before this seq are in reach
    std::size_t size_ = 0;
    std::size_t in_batches_ = 0;  // names in all batches out
    std::size_t work_ = 0;
};

/// The folder part of a page's name, up to its last '/'; empty for none.
std::string_view folder_of(std::string_view name);

}  // namespace txtsieve
