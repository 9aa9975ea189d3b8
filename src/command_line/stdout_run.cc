#include "command_line/stdout_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "command_line/convert_file.h"
#include "command_line/messages.h"
#include "command_line/work_queue.h"
#include "process/context.h"
#include "process/output_file.h"
#include "process/signal_cleanup.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

// The page in turn writes in pieces of about this size.
constexpr std::size_t kPiece = 64 * 1024;
// Names read ahead of the workers, at most.
constexpr std::size_t kNamesAhead = 4096;

}  // namespace

bool OrderedOutput::write_out(int which, const std::string& bytes) {
    if (bytes.empty()) return true;
    if (stopped_.load()) return false;
    if (write_fd(fds_[which], bytes)) return true;
    // Whoever reads standard output is gone, or the disk is full: every
    // later byte would fail the same way.
    const int error = errno ? errno : EIO;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!failure_) failure_ = {which, error};
        stopped_ = true;
    }
    turn_.notify_all();
    return false;
}

OrderedOutput::WriteFailure OrderedOutput::untold_failure() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!failure_ || told_) return {};
    told_ = true;
    return failure_;
}

// The page `seq - 1` is out: the pages ended after it go out in turn, then
// the turn passes to the first that has not ended.
void OrderedOutput::advance_from(std::size_t seq) {
    std::unique_lock<std::mutex> hold(lock_);
    for (auto it = ended_.find(seq); it != ended_.end(); it = ended_.find(++seq)) {
        Held page = std::move(it->second);
        ended_.erase(it);
        held_ -= page.bytes[0].capacity() + page.bytes[1].capacity();
        // Written outside the lock: the turn is still this thread's, and
        // pages that end meanwhile join ended_.
        hold.unlock();
        write_out(0, page.bytes[0]) && write_out(1, page.bytes[1]);
        hold.lock();
    }
    next_.store(seq);
    hold.unlock();
    turn_.notify_all();
}

void OrderedOutput::Page::put_out(int which) {
    if (held_[which].empty()) return;
    out_.write_out(which, held_[which]);
    held_[which].clear();
}

void OrderedOutput::Page::become_head() {
    head_ = true;
    out_.held_ -= held_[0].capacity() + held_[1].capacity();
    put_out(0);
    put_out(1);
}

int OrderedOutput::Page::append(int which, const char* data, std::size_t size) {
    if (out_.stopped_.load()) return 1;
    if (!head_ && out_.next_.load() == seq_) become_head();
    const std::size_t before = held_[which].capacity();
    held_[which].append(data, size);
    if (head_) {
        if (held_[which].size() >= kPiece) put_out(which);
        return out_.stopped_.load() ? 1 : 0;
    }
    // What the held strings take counts, not what they hold.
    const std::size_t grown = held_[which].capacity() - before;
    if (grown == 0 || out_.held_.fetch_add(grown) + grown <= out_.bound_) return 0;
    {
        std::unique_lock<std::mutex> hold(out_.lock_);
        out_.turn_.wait(hold, [&] { return out_.next_.load() == seq_ || out_.stopped_.load(); });
    }
    if (out_.stopped_.load()) return 1;
    become_head();
    return out_.stopped_.load() ? 1 : 0;
}

void OrderedOutput::Page::finish() {
    if (finished_) return;
    finished_ = true;
    if (!head_) {
        std::unique_lock<std::mutex> hold(out_.lock_);
        if (out_.next_.load() != seq_) {
            // Its turn has not come: what it holds waits for it, counted as held.
            if (!out_.stopped_.load()) out_.ended_[seq_] = Held{{std::move(held_[0]), std::move(held_[1])}};
            return;
        }
        hold.unlock();
        become_head();
    }
    put_out(0);
    put_out(1);
    out_.advance_from(seq_ + 1);
}

namespace {

// The link list may be a link, a device, a pipe or a FIFO, as the filter's;
// only a regular file is removed should the run be interrupted.
constexpr OutputRules kLinkRules{.follow_link = true, .replace_linked = false, .refuse_pipes = false,
                                 .arm_regular_only = true};

struct LinkList {
    OwnedFd folder;  // declared first: open until the list is disarmed
    std::string leaf;
    OwnedFd fd;
    struct stat status {};
    PendingOutput pending;
};

// Opens the --links file unless it is standard output. Gives the failure line, or nothing.
std::string open_link_list(const std::string& path, const struct stat* text, LinkList& links) {
    PathParts parts = split_path(path);
    links.leaf = std::move(parts.leaf);
    links.folder.reset(open_folder(parts.folder));
    if (links.folder.fd < 0) return failure_line(path, Problem::cannot_create, path, errno);
    struct stat target;
    const bool exists = stat_output(links.folder.fd, links.leaf, kLinkRules, target) == 0;
    if (exists && text && (S_ISREG(target.st_mode) || S_ISFIFO(target.st_mode)) && same_file(target, *text))
        return "txtsieve: " + shown_name(path) + ": refused: the link list is the standard output\n";
    const OpenedOutput opened = open_output(links.folder.fd, links.leaf, kLinkRules, exists ? &target : nullptr,
                                            links.pending);
    if (opened.fd < 0) return failure_line(path, Problem::cannot_create, path, opened.error);
    links.fd.reset(opened.fd);
    links.status = opened.status;
    return {};
}

struct Shared {
    const CommandLine& line;
    const ConvertOptions& options;
    OrderedOutput& order;
    const struct stat* text;   // standard output, when a regular file
    const struct stat* links;  // the link list, when a regular file
};

// Converts page `name` into its turn of the output.
PageReport convert_page(Context& cx, const Shared& run, OrderedOutput::Page& page, const std::string& name) {
    ByteStream* in = open_stream(cx.store, name, "rb");
    if (!in && errno == EISDIR) return {true, folder_operand_line(name, {}), 0};
    if (!in) return {true, failure_line(name, Problem::cannot_open, {}, errno), 0};
    read_marker_as_in_a_file(*in);
    PageReport report;
    if (in->regular_size > 0) report.bytes = static_cast<std::uint64_t>(in->regular_size);
    // Its own text appended to a page would be read back without end.
    const auto is = [&](const struct stat* s) {
        return s && in->regular_size >= 0 && s->st_dev == in->file_device && s->st_ino == in->file_inode;
    };
    if (const bool text = is(run.text); text || is(run.links)) {
        close_all_streams(cx.store);
        return {true, failure_line(name, Problem::output_is_page, text ? "standard output" : run.line.links_file),
                report.bytes};
    }
    const PageFailure f = convert_to_sinks(cx, *in, name, page.text_sink(),
                                           run.line.links_file.empty() ? Sink{} : page.links_sink(), run.options);
    close_all_streams(cx.store);
    if (f) {
        report.failed = true;
        report.line = report_of_failure(name, f).line;
    } else if (run.options.conversion.main && main_written_whole(*cx.converter)) {
        report.line = failure_line(name, Problem::main_written_whole);
    }
    return report;
}

// The line of a failed write of the output, where one failed and was not told yet.
bool told_write_failure(const Shared& run, std::string_view name, PageReport& report) {
    const OrderedOutput::WriteFailure w = run.order.untold_failure();
    if (!w) return false;
    report.failed = true;
    report.line = w.which == 0 ? standard_output_failure_line(w.error)
                               : failure_line(name, Problem::cannot_write, run.line.links_file, w.error);
    return true;
}

// Page `seq`: its report, and whether the run stops after it (a write of
// the output failed, or --fail-fast).
PageReport convert_one(Context& cx, const Shared& run, std::size_t seq, const std::string& name, bool& stop) {
    OrderedOutput::Page page(run.order, seq);
    PageReport report = convert_page(cx, run, page, name);
    page.finish();
    // What this page met first is told: the output's failure only ends the run.
    if (PageReport output; told_write_failure(run, name, output) && !report.failed) report = std::move(output);
    stop = run.order.stopped() || (report.failed && run.line.fail_fast);
    return report;
}

void convert_serially(const Shared& run, NameSource& names, Reporter& reporter) {
    const std::unique_ptr<Context> cx(new (std::nothrow) Context);
    std::string problem;
    for (std::size_t seq = 0;; ++seq) {
        const std::optional<std::string> name = names.next(problem);
        if (!problem.empty() || !name) {
            run.order.skip(seq);
            if (!problem.empty()) reporter.done(seq, {true, problem, 0});
            if (!name || run.line.fail_fast) return;
            continue;
        }
        reporter.started(*name);
        bool stop = !cx && run.line.fail_fast;
        PageReport report = cx ? convert_one(*cx, run, seq, *name, stop)
                               : PageReport{true, failure_line(*name, Problem::out_of_memory), 0};
        if (!cx) run.order.skip(seq);
        reporter.done(seq, std::move(report));
        if (stop) return;
    }
}

// The workers take the names one at a time in list order, so that the page
// in turn is always being converted: a page waiting for its turn never
// waits on one that no worker has.
bool convert_in_parallel(const Shared& run, NameSource& names, Reporter& reporter, int jobs) {
    std::vector<std::unique_ptr<Context>> contexts;
    for (int i = 0; i < jobs; ++i) {
        std::unique_ptr<Context> cx(new (std::nothrow) Context);
        if (!cx) break;
        contexts.push_back(std::move(cx));
    }
    if (contexts.size() < 2) return false;
    std::mutex lock;
    std::condition_variable waiting, room;
    std::deque<std::pair<std::size_t, std::string>> queue;
    bool ended = false, stop = false;
    auto stop_all = [&] {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stop = true;
            queue.clear();
        }
        waiting.notify_all();
        room.notify_all();
    };
    auto work = [&](Context* cx) {
        for (;;) {
            std::pair<std::size_t, std::string> next;
            {
                std::unique_lock<std::mutex> hold(lock);
                waiting.wait(hold, [&] { return !queue.empty() || ended || stop; });
                if (stop || queue.empty()) return;
                next = std::move(queue.front());
                queue.pop_front();
            }
            room.notify_one();
            reporter.started(next.second);
            bool stop_after = false;
            PageReport report = convert_one(*cx, run, next.first, next.second, stop_after);
            if (stop_after) stop_all();
            reporter.done(next.first, std::move(report));
        }
    };
    std::vector<std::thread> workers = start_workers(contexts, work);
    if (workers.empty()) return false;
    std::string problem;
    for (std::size_t seq = 0;; ++seq) {
        std::optional<std::string> name = names.next(problem);
        if (!problem.empty()) {
            run.order.skip(seq);
            reporter.done(seq, {true, problem, 0});
            if (run.line.fail_fast) stop_all();
            if (!name) break;
            continue;
        }
        if (!name) break;
        std::unique_lock<std::mutex> hold(lock);
        room.wait(hold, [&] { return queue.size() < kNamesAhead || stop; });
        if (stop) break;
        queue.emplace_back(seq, std::move(*name));
        hold.unlock();
        waiting.notify_one();
    }
    {
        const std::lock_guard<std::mutex> hold(lock);
        ended = true;
    }
    waiting.notify_all();
    for (std::thread& w : workers) w.join();
    return true;
}

}  // namespace

int run_to_stdout(const CommandLine& line, const ConvertOptions& options, NameSource& names, Reporter& reporter,
                  int jobs) {
    struct stat text;
    const bool text_regular = ::fstat(1, &text) == 0 && (S_ISREG(text.st_mode) || S_ISFIFO(text.st_mode));
    LinkList links;
    if (!line.links_file.empty()) {
        if (const std::string problem = open_link_list(line.links_file, text_regular ? &text : nullptr, links);
            !problem.empty()) {
            write_fd(2, problem);
            return 1;
        }
    }
    OrderedOutput order(1, links.fd.fd);
    const bool links_regular = links.fd.fd >= 0 && S_ISREG(links.status.st_mode);
    const Shared run{line, options, order, text_regular && S_ISREG(text.st_mode) ? &text : nullptr,
                     links_regular ? &links.status : nullptr};
    if (jobs <= 1 || !convert_in_parallel(run, names, reporter, jobs)) convert_serially(run, names, reporter);
    reporter.finish();
    // A failed write met while no page was converting (the turn passing on).
    bool failed = reporter.any_failed();
    if (PageReport late; told_write_failure(run, {}, late)) {
        write_fd(2, late.line);
        failed = true;
    }
    if (links.fd.fd >= 0) {
        const int fd = links.fd.fd;
        links.fd.fd = -1;
        if (::close(fd) != 0) {
            write_fd(2, failure_line(line.links_file, Problem::cannot_write, line.links_file, errno));
            return 1;
        }
    }
    links.pending.disarm();
    return failed ? 1 : 0;
}

}  // namespace txtsieve
