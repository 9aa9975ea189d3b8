#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace txtsieve {

/// Names numbered in list order.
using NumberedName = std::pair<std::size_t, std::string>;

/// Names a worker of a -j run converts one after another: consecutive names
/// of one folder, and of the folders after it in the list that no other
/// worker is in, when it has fewer than a batch's worth.
struct WorkBatch {
    std::vector<std::string> folders;  // in the order the names come
    std::vector<NumberedName> names;
};

/// The names waiting for the workers of a -j run, by folder. Creating files
/// in one folder is serialised by the kernel, and in a folder of small pages
/// that is a good part of each page's time: so the workers are spread over
/// the folders, and the largest folders are begun first, since their pages
/// take longest however many workers share them. The caller serialises the
/// calls.
class WorkQueue {
public:
    explicit WorkQueue(std::size_t jobs) : jobs_(jobs ? jobs : 1) {}

    /// The number of workers changes (before any name is queued).
    void set_jobs(std::size_t jobs) { jobs_ = jobs ? jobs : 1; }

    /// Queues a name after every name queued before.
    void push(std::size_t seq, std::string name);

    /// The names waiting.
    std::size_t size() const { return size_; }

    /// Takes the next batch (none when nothing waits): from the folder with
    /// the fewest batches out, of those the one with the most names waiting,
    /// of those the first in list order; as many names as the names waiting
    /// allow, so that towards the end of the list batches shrink and the
    /// workers finish together. A folder with fewer lends the rest of the
    /// batch to the folders after it, so that a worker is not sent back for
    /// each page of a tree of small folders. Within a folder, names go in
    /// list order.
    /// Only names less than kLookAhead after the first one waiting are taken,
    /// so that no page waits for ever behind larger folders listed later, and
    /// the outcomes held back to be told in list order stay bounded.
    WorkBatch take();

    /// The worker that took `batch` is done with its folders.
    void release(const WorkBatch& batch);

    /// Drops every name waiting.
    void clear();

    /// The names in a batch at most.
    static constexpr std::size_t kLongestBatch = 512;
    /// How far past the first name waiting a batch may begin.
    static constexpr std::size_t kLookAhead = 64 * 1024;

private:
    struct Stretch;
    struct Folder {
        std::size_t waiting = 0;       // its names not yet taken
        std::size_t out = 0;           // its batches taken and not released
        std::vector<Stretch*> ranked;  // its stretches in the ranking
    };
    // A stretch's place in the ranking: fewest batches out first, then most
    // names waiting, then list order.
    struct Rank {
        std::size_t out, waiting, seq;
        bool operator<(const Rank& o) const {
            if (out != o.out) return out < o.out;
            if (waiting != o.waiting) return waiting > o.waiting;
            return seq < o.seq;
        }
    };
    // Names of one folder that came one after another in the list.
    struct Stretch {
        Folder* folder;
        std::string name;
        std::vector<NumberedName> names;
        std::size_t taken = 0;  // names already given out from the front
        Rank rank{};            // where it stands in the ranking, once it is in reach
    };

    using Place = std::list<Stretch>::iterator;
    std::size_t next_seq(const Stretch& s) const { return s.names[s.taken].first; }
    void rank(Place s);
    void unrank(Stretch& s);
    Place take_from(Place s, std::size_t n, WorkBatch& batch);
    void rerank(Folder& f);
    void admit();

    std::size_t jobs_;
    std::unordered_map<std::string, Folder> folders_;
    std::list<Stretch> stretches_;                  // in list order
    Place unreached_ = stretches_.end();            // the first stretch not yet in reach
    std::map<Rank, Place> ranking_;                 // the stretches in reach, best first
    std::size_t size_ = 0;
};

/// The folder part of a page's name, up to its last '/'; empty for none.
std::string_view folder_of(std::string_view name);

}  // namespace txtsieve
