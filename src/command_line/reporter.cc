/*
 * Holds page outcomes by their place in the list and prints from the front as far as they have
 * arrived without a gap, all under one lock.
 */
#include "command_line/reporter.h"

#include <utility>

#include "command_line/messages.h"

namespace txtsieve {

Reporter::Reporter(bool progress) {
    if (progress) progress_.emplace(fd_sink(2));
}

void Reporter::done(std::size_t seq, PageReport report) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Needs seq >= next_, as the subtraction is unsigned. With next_ at 3, outcome 5 goes to slot
    // 2 and waits until 3 and 4 are in.
    const std::size_t at = seq - next_;
    if (at >= waiting_.size()) waiting_.resize(at + 1);
    waiting_[at] = std::move(report);
    for (; !waiting_.empty() && waiting_.front(); ++next_) {
        print(*waiting_.front());
        waiting_.pop_front();
    }
}

void Reporter::finish() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& report : waiting_) {
        if (report) print(*report);
    }
    waiting_.clear();
    if (progress_) progress_->finish();
}

void Reporter::print(const PageReport& report) {
    if (report.failed) any_failed_ = true;
    if (!report.line.empty()) {
        if (progress_) progress_->failure(report.line);
        else write_fd(2, report.line);
    }
    // Counted last, so the status redrawn below a failure line does not yet include this page.
    if (progress_) progress_->page_done(report.bytes);
}

}  // namespace txtsieve
