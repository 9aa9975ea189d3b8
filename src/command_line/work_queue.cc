#include "command_line/work_queue.h"

#include <algorithm>

namespace txtsieve {

std::string_view folder_of(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

void WorkQueue::push(std::size_t seq, std::string name) {
    const std::string_view folder = folder_of(name);
    if (stretches_.empty() || stretches_.back().name != folder) {
        Folder& f = folders_[std::string(folder)];
        stretches_.push_back({&f, std::string(folder), {}, 0});
    }
    Stretch& last = stretches_.back();
    last.names.emplace_back(seq, std::move(name));
    ++last.folder->waiting;
    ++size_;
}

WorkBatch WorkQueue::take() {
    if (stretches_.empty()) return {};
    auto from = stretches_.begin();
    const std::size_t first = from->names[from->taken].first;  // the front holds the first name waiting
    auto next_seq = [](const Stretch& w) { return w.names[w.taken].first; };
    for (auto it = std::next(from); it != stretches_.end() && next_seq(*it) - first < kLookAhead; ++it) {
        const Folder& a = *it->folder;
        const Folder& b = *from->folder;
        if (a.out < b.out || (a.out == b.out && a.waiting > b.waiting)) from = it;
    }
    const std::size_t want = std::clamp<std::size_t>(size_ / (2 * jobs_), 1, kLongestBatch);
    const std::size_t n = std::min(from->names.size() - from->taken, want);
    WorkBatch batch{from->name, {}};
    batch.names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) batch.names.push_back(std::move(from->names[from->taken + i]));
    from->taken += n;
    from->folder->waiting -= n;
    ++from->folder->out;
    size_ -= n;
    if (from->taken == from->names.size()) stretches_.erase(from);
    return batch;
}

void WorkQueue::release(const WorkBatch& batch) {
    if (batch.names.empty()) return;  // none taken
    const auto it = folders_.find(batch.folder);
    if (it == folders_.end()) return;
    if (--it->second.out == 0 && it->second.waiting == 0) folders_.erase(it);
}

void WorkQueue::clear() {
    stretches_.clear();
    for (auto it = folders_.begin(); it != folders_.end();) {
        it->second.waiting = 0;
        it = it->second.out == 0 ? folders_.erase(it) : std::next(it);
    }
    size_ = 0;
}

}  // namespace txtsieve
