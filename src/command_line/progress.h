#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace txtsieve {

/// The --progress status line: pages done, MB read, MB/s, elapsed time and
/// the page being converted (control characters in its name shown as '?'),
/// redrawn in place ("\r") at most ten times a second. Safe to call from
/// several workers at once.
class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(std::string_view)>;

    /// The least time between two redraws.
    static constexpr std::chrono::milliseconds kInterval{100};

    /// The elapsed time counts from now. Everything is written to `sink`.
    explicit ProgressLine(Sink sink, Clock clock = std::chrono::steady_clock::now);

    /// `name` is the page now being converted.
    void page_started(std::string_view name);

    /// A page is done; `bytes_read` of it were read.
    void page_done(std::uint64_t bytes_read);

    /// Prints `line` (a whole message ended by "\n") on a line of its own, the
    /// status line drawn again below it.
    void failure(std::string_view line);

    /// Replaces the status line by the totals, ended by "\n". Call once, last.
    void finish();

private:
    std::string status(bool with_name) const;
    void draw(std::string text);  // expects the lock held
    void draw_if_due();           // expects the lock held

    Sink sink_;
    Clock clock_;
    std::mutex lock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    bool drawn_ = false;         // at least one status line has been drawn
    std::size_t drawn_size_ = 0;  // width of the status line now on screen
    std::uint64_t pages_ = 0;
    std::uint64_t bytes_ = 0;
    std::string name_;
};

/// A sink that writes everything to the descriptor `fd`; write errors are
/// ignored, as the status line is no part of the results.
ProgressLine::Sink fd_sink(int fd);

}  // namespace txtsieve
