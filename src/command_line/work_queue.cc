#include "command_line/work_queue.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace txtsieve {

std::string_view folder_of(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// A call without the lock is a fault of the caller that no later check could
// mend; stopping at once is the one safe outcome.
void WorkQueue::check_held() const {
    if (lock_.held_here()) return;
    static constexpr char kMessage[] = "txtsieve: internal error: the work queue was used without its lock\n";
    [[maybe_unused]] const ssize_t n = ::write(2, kMessage, sizeof kMessage - 1);
    std::abort();
}

void WorkQueue::set_jobs(std::size_t jobs) {
    check_held();
    jobs_ = jobs ? jobs : 1;
}

std::size_t WorkQueue::size() const {
    check_held();
    return size_;
}

// Every folder whose first name waiting is in reach is in the ranking, so
// that a take looks at the best at once, however many folders wait.
void WorkQueue::rank(Folder& f) {
    ++work_;
    f.rank = {f.names.size(), f.out, front(f), &f};
    ranking_.insert(f.rank);
    f.ranked = true;
}

void WorkQueue::unrank(Folder& f) {
    ++work_;
    ranking_.erase(f.rank);
    f.ranked = false;
}

// The folder's counts changed: it moves in the ranking.
void WorkQueue::rerank(Folder& f) {
    if (!f.ranked) return;
    unrank(f);
    rank(f);
}

// One batch more stays within jobs * its names not done / all names not
// done, or it has none out: each folder gets one worker at least.
bool WorkQueue::under_share(const Folder& f) const {
    return f.out == 0 || (f.out + 1) * (size_ + in_batches_) <= jobs_ * (f.names.size() + f.in_batches);
}

// Folders whose first name came in reach join the ranking.
void WorkQueue::admit() {
    if (fronts_.empty()) return;
    const std::size_t limit = fronts_.begin()->first + kLookAhead;
    if (limit <= reach_) return;
    for (auto it = fronts_.lower_bound({reach_, nullptr}); it != fronts_.end() && it->first < limit; ++it) {
        ++work_;
        if (!it->second->ranked) rank(*it->second);
    }
    reach_ = limit;
}

void WorkQueue::push(std::size_t seq, std::string name) {
    check_held();
    const std::string folder(folder_of(name));
    Folder& f = folders_[folder];
    if (f.name.empty()) f.name = folder;
    const bool was_idle = f.names.empty();
    f.names.emplace_back(seq, std::move(name));
    ++size_;
    ++work_;
    if (was_idle) {
        fronts_.emplace(seq, &f);
        if (seq < reach_) rank(f);
    } else {
        rerank(f);
    }
    admit();
}

// A folder nobody is in and nothing waits in is forgotten.
void WorkQueue::forget_if_idle(Folder& f) {
    if (f.out == 0 && f.names.empty()) folders_.erase(f.name);
}

// Moves up to n names of folder f in reach into the batch; gives the seq of
// the last one.
std::size_t WorkQueue::take_from(Folder& f, std::size_t n, WorkBatch& batch) {
    fronts_.erase({front(f), &f});
    std::size_t last = 0, taken = 0;
    for (; taken < n && !f.names.empty() && front(f) < reach_; ++taken) {
        last = front(f);
        batch.names.push_back(std::move(f.names.front()));
        f.names.pop_front();
        ++work_;
    }
    batch.folders.push_back(f.name);
    batch.counts.push_back(taken);
    size_ -= taken;
    ++f.out;
    f.in_batches += taken;
    in_batches_ += taken;
    if (!f.names.empty()) fronts_.emplace(front(f), &f);
    if (f.names.empty() || front(f) >= reach_) unrank(f);
    else rerank(f);
    return last;
}

WorkBatch WorkQueue::take() {
    check_held();
    WorkBatch batch;
    if (ranking_.empty()) return batch;
    const std::size_t want = std::clamp<std::size_t>(size_ / (2 * jobs_), 1, kLongestBatch);
    batch.names.reserve(want);
    // The best folder under its share. Only a folder with a batch out can be
    // over it, and a batch leaves at most two such folders in the ranking
    // (its first and its last), so few are passed over; when every folder is
    // at its share, the best.
    Folder* chosen = ranking_.begin()->folder;
    for (const Rank& r : ranking_) {
        ++work_;
        if (under_share(*r.folder)) {
            chosen = r.folder;
            break;
        }
    }
    std::size_t last = take_from(*chosen, want, batch);
    // On into the folders after it in the list that no worker is in, so
    // that each folder's names still go in list order.
    while (batch.names.size() < want) {
        const auto next = fronts_.lower_bound({last + 1, nullptr});
        ++work_;
        if (next == fronts_.end() || next->first >= reach_ || next->second->out != 0) break;
        last = take_from(*next->second, want - batch.names.size(), batch);
    }
    admit();
    return batch;
}

void WorkQueue::release(const WorkBatch& batch) {
    check_held();
    for (std::size_t i = 0; i < batch.folders.size(); ++i) {
        const auto it = folders_.find(batch.folders[i]);
        if (it == folders_.end()) continue;
        Folder& f = it->second;
        --f.out;
        f.in_batches -= batch.counts[i];
        in_batches_ -= batch.counts[i];
        ++work_;
        rerank(f);
        forget_if_idle(f);
    }
}

void WorkQueue::clear() {
    check_held();
    ranking_.clear();
    fronts_.clear();
    for (auto it = folders_.begin(); it != folders_.end();) {
        it->second.names.clear();
        it->second.ranked = false;
        it = it->second.out == 0 ? folders_.erase(it) : std::next(it);
    }
    size_ = 0;
}

}  // namespace txtsieve
