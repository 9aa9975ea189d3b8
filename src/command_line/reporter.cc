#include "command_line/reporter.h"

#include <utility>

#include "command_line/messages.h"

namespace txtsieve {

Reporter::Reporter(bool progress) {
    if (progress) progress_.emplace(fd_sink(2));
}

void Reporter::done(std::size_t seq, PageReport report) {
    const std::lock_guard<std::mutex> hold(lock_);
    waiting_.emplace(seq, std::move(report));
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(++next_)) {
        print(it->second);
        waiting_.erase(it);
    }
}

void Reporter::finish() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [seq, report] : waiting_) print(report);
    waiting_.clear();
    if (progress_) progress_->finish();
}

void Reporter::print(const PageReport& report) {
    if (report.failed) {
        any_failed_ = true;
        if (progress_) progress_->failure(report.line);
        else write_fd(2, report.line);
    }
    if (progress_) progress_->page_done(report.bytes);
}

}  // namespace txtsieve
