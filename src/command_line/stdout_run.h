#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "command_line/name_source.h"
#include "command_line/options.h"
#include "command_line/reporter.h"
#include "engine/converter.h"
#include "process/page_options.h"

namespace txtsieve {

/// -c: the texts of the pages, and their links when a list is written, go
/// out in list order whatever order the pages end in, with nothing between
/// them. The page whose turn it is writes as it converts; a later one holds
/// its bytes in memory until its turn, and once the pages held pass
/// `bound` bytes in all, a later page waits for its turn before it takes
/// more. After a failed write nothing more is written.
class OrderedOutput {
public:
    static constexpr std::size_t kHeldBound = 64 << 20;
    OrderedOutput(int text_fd, int links_fd, std::size_t bound = kHeldBound)
        : fds_{text_fd, links_fd}, bound_(bound) {}

    /// Which write failed, and how; `which` 0 the text, 1 the links.
    struct WriteFailure {
        int which = -1;
        int error = 0;
        explicit operator bool() const { return which >= 0; }
    };

    /// One page's share: its sinks for the converter, then finish().
    class Page {
    public:
        Page(OrderedOutput& out, std::size_t seq) : out_(out), seq_(seq) {}
        ~Page() { finish(); }
        Page(const Page&) = delete;
        Page& operator=(const Page&) = delete;
        Sink text_sink() { return {&Page::write<0>, this}; }
        Sink links_sink() { return {&Page::write<1>, this}; }
        /// The page has ended: what it holds goes out in its turn.
        void finish();

    private:
        template <int which>
        static int write(void* user, const char* data, std::size_t size) {
            return static_cast<Page*>(user)->append(which, data, size);
        }
        int append(int which, const char* data, std::size_t size);
        void become_head();
        void put_out(int which);

        OrderedOutput& out_;
        std::size_t seq_;
        bool head_ = false;  // its turn: it writes as it goes
        bool finished_ = false;
        std::string held_[2];
    };

    /// Page `seq` writes nothing (its name was refused, or never converted).
    void skip(std::size_t seq) { Page(*this, seq).finish(); }

    /// Whether a write failed: nothing more is written, and no page waits.
    bool stopped() const { return stopped_.load(); }

    /// The failed write, the first time it is asked for since it failed:
    /// whoever asks tells it.
    WriteFailure untold_failure();

private:
    friend class Page;
    // Held pages' bytes, waiting for their turn.
    struct Held {
        std::string bytes[2];
    };
    bool write_out(int which, const std::string& bytes);
    void advance_from(std::size_t seq);

    int fds_[2];
    std::size_t bound_;
    std::atomic<std::size_t> next_{0};  // the page whose turn it is
    std::atomic<std::size_t> held_{0};  // bytes held by pages not in turn
    std::atomic<bool> stopped_{false};  // stop(), or a write failed
    std::mutex lock_;
    std::condition_variable turn_;
    std::map<std::size_t, Held> ended_;  // pages ended before their turn
    WriteFailure failure_;
    bool told_ = false;
};

/// The run of -c over the list: each page's text (its links to --links'
/// file) to standard output, in order, `jobs` pages at a time. Gives the
/// exit status.
int run_to_stdout(const CommandLine& line, const ConvertOptions& options, NameSource& names, Reporter& reporter,
                  int jobs);

}  // namespace txtsieve
