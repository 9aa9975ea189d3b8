#include "command_line/work_queue.h"

#include <algorithm>

namespace txtsieve {

std::string_view folder_of(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// Every stretch in reach (less than kLookAhead names past the first waiting)
// is in the ranking, so that a take looks at the best at once, however many
// folders wait.
void WorkQueue::rank(Place s) {
    s->rank = {s->folder->out, s->folder->waiting, next_seq(*s)};
    ranking_.emplace(s->rank, s);
    s->folder->ranked.push_back(&*s);
}

void WorkQueue::unrank(Stretch& s) {
    ranking_.erase(s.rank);
    auto& ranked = s.folder->ranked;
    ranked.erase(std::find(ranked.begin(), ranked.end(), &s));
}

// The folder's counts changed: its stretches move in the ranking.
void WorkQueue::rerank(Folder& f) {
    for (Stretch* s : f.ranked) {
        const auto node = ranking_.extract(s->rank);
        s->rank = {f.out, f.waiting, next_seq(*s)};
        ranking_.emplace(s->rank, node.mapped());
    }
}

void WorkQueue::admit() {
    if (stretches_.empty()) return;
    const std::size_t first = next_seq(stretches_.front());
    for (; unreached_ != stretches_.end() && next_seq(*unreached_) - first < kLookAhead; ++unreached_) rank(unreached_);
}

void WorkQueue::push(std::size_t seq, std::string name) {
    const std::string_view folder = folder_of(name);
    if (stretches_.empty() || stretches_.back().name != folder) {
        Folder& f = folders_[std::string(folder)];
        stretches_.push_back({&f, std::string(folder), {}, 0, {}});
        if (unreached_ == stretches_.end()) unreached_ = std::prev(stretches_.end());
    }
    Stretch& last = stretches_.back();
    last.names.emplace_back(seq, std::move(name));
    ++last.folder->waiting;
    ++size_;
    rerank(*last.folder);
    admit();
}

// Moves up to n names of stretch s into the batch; gives the stretch after it.
WorkQueue::Place WorkQueue::take_from(Place s, std::size_t n, WorkBatch& batch) {
    Folder& folder = *s->folder;
    n = std::min(n, s->names.size() - s->taken);
    for (std::size_t i = 0; i < n; ++i) batch.names.push_back(std::move(s->names[s->taken + i]));
    batch.folders.push_back(s->name);
    s->taken += n;
    folder.waiting -= n;
    ++folder.out;
    size_ -= n;
    Place next = std::next(s);
    if (s->taken == s->names.size()) {
        unrank(*s);
        stretches_.erase(s);  // ranked, so never the first unreached one
    }
    rerank(folder);
    return next;
}

WorkBatch WorkQueue::take() {
    WorkBatch batch;
    if (ranking_.empty()) return batch;
    const std::size_t want = std::clamp<std::size_t>(size_ / (2 * jobs_), 1, kLongestBatch);
    batch.names.reserve(want);
    Place next = take_from(ranking_.begin()->second, want, batch);
    // On into folders no worker is in, and only where no earlier stretch of
    // the folder waits, so that each folder's names still go in list order.
    auto free = [&](const Stretch& s) { return s.folder->out == 0 && s.folder->waiting == s.names.size() - s.taken; };
    while (batch.names.size() < want && next != unreached_ && free(*next))
        next = take_from(next, want - batch.names.size(), batch);
    admit();
    return batch;
}

void WorkQueue::release(const WorkBatch& batch) {
    for (const std::string& name : batch.folders) {
        const auto it = folders_.find(name);
        if (it == folders_.end()) continue;
        Folder& f = it->second;
        --f.out;
        if (f.out == 0 && f.waiting == 0) folders_.erase(it);
        else rerank(f);
    }
}

void WorkQueue::clear() {
    ranking_.clear();
    stretches_.clear();
    unreached_ = stretches_.end();
    for (auto it = folders_.begin(); it != folders_.end();) {
        it->second.waiting = 0;
        it->second.ranked.clear();
        it = it->second.out == 0 ? folders_.erase(it) : std::next(it);
    }
    size_ = 0;
}

}  // namespace txtsieve
