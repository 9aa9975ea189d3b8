#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "command_line/convert_file.h"
#include "command_line/progress.h"

namespace txtsieve {

/// Prints each page's outcome in list order, however the pages finish: the
/// failure lines on standard error, or through the --progress line.
class Reporter {
public:
    explicit Reporter(bool progress);

    void started(std::string_view name) {
        if (progress_) progress_->page_started(name);
    }

    /// Takes the outcome of page `seq` and prints every outcome now due.
    void done(std::size_t seq, PageReport report);

    /// Prints what is still waiting, in list order: after --fail-fast stopped
    /// the run, pages listed before some that finished were never started.
    void finish();

    bool any_failed() const { return any_failed_; }

private:
    void print(const PageReport& report);

    std::mutex lock_;
    std::optional<ProgressLine> progress_;
    // The outcomes of pages next_, next_ + 1, ...: those not in yet are empty.
    // Indexed, not searched: under -j a list that alternates between folders
    // has tens of thousands waiting, and a tree's look-ups held the lock.
    std::deque<std::optional<PageReport>> waiting_;
    std::size_t next_ = 0;
    bool any_failed_ = false;
};

}  // namespace txtsieve
