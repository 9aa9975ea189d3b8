#include "command_line/run_command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line/convert_file.h"
#include "command_line/messages.h"
#include "command_line/options.h"
#include "command_line/output_dir.h"
#include "command_line/progress.h"
#include "command_line/warc_command.h"
#include "command_line/work_queue.h"
#include "process/output_file.h"
#include "engine/pipeline.h"
#include "process/signal_cleanup.h"
#include "passes/code_page.h"
#include "process/environment.h"
#include "process/name_reader.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

constexpr std::string_view kStandardInput = "standard input";

// Writes all of `text` to a descriptor; false with errno set when it could not.
bool write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Help and version go to standard output, whose failure is a failure too.
int print_to_standard_output(std::string_view text) {
    if (write_fd(1, text)) return 0;
    write_fd(2, standard_output_failure_line(errno));
    return 1;
}

// The list of pages: the operands, or the names on standard input.
class NameSource {
public:
    NameSource(const CommandLine& line, ScratchStore& console) : line_(line) {
        if (line.files.empty()) in_ = open_fd_stream(console, 0, line.null_names ? "rb" : "r", false);
        if (in_) list_.emplace(NameList{*in_, line.null_names ? '\0' : '\n'});
    }

    /// The next name, or none at the end of the list. A line that is no name
    /// gives its failure line in `problem` instead.
    std::optional<std::string> next(std::string& problem) {
        problem.clear();
        if (!line_.files.empty()) {
            if (next_operand_ == line_.files.size()) return std::nullopt;
            return line_.files[next_operand_++];
        }
        if (!list_ || ended_) return std::nullopt;
        for (;;) {
            NameLine got = read_name(*list_);
            switch (got.status) {
                case NameStatus::end: ended_ = true; return std::nullopt;
                case NameStatus::read_error:
                    ended_ = true;
                    problem = failure_line(kStandardInput, Problem::cannot_read, {}, in_->error_number);
                    return std::nullopt;
                case NameStatus::too_long:
                    problem = failure_line(got.name, Problem::cannot_open, {}, ENAMETOOLONG);
                    return std::string();
                case NameStatus::name:
                    if (got.name.empty()) continue;  // an empty line names nothing
                    return std::move(got.name);
            }
        }
    }

private:
    const CommandLine& line_;
    std::size_t next_operand_ = 0;
    ByteStream* in_ = nullptr;
    std::optional<NameList> list_;
    bool ended_ = false;
};

// Prints each page's outcome in list order, however the pages finish.
class Reporter {
public:
    explicit Reporter(bool progress) {
        if (progress) progress_.emplace(fd_sink(2));
    }

    void started(std::string_view name) {
        if (progress_) progress_->page_started(name);
    }

    /// Takes the outcome of page `seq` and prints every outcome now due.
    void done(std::size_t seq, PageReport report) {
        const std::lock_guard<std::mutex> hold(lock_);
        waiting_.emplace(seq, std::move(report));
        for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(++next_)) {
            print(it->second);
            waiting_.erase(it);
        }
    }

    /// Prints what is still waiting, in list order: after --fail-fast stopped
    /// the run, pages listed before some that finished were never started.
    void finish() {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [seq, report] : waiting_) print(report);
        waiting_.clear();
        if (progress_) progress_->finish();
    }

    bool any_failed() const { return any_failed_; }

private:
    void print(const PageReport& report) {
        if (report.failed) {
            any_failed_ = true;
            if (progress_) progress_->failure(report.line);
            else write_fd(2, report.line);
        }
        if (progress_) progress_->page_done(report.bytes);
    }

    std::mutex lock_;
    std::optional<ProgressLine> progress_;
    std::map<std::size_t, PageReport> waiting_;
    std::size_t next_ = 0;
    bool any_failed_ = false;
};

struct Run {
    const CommandLine& line;
    OutputPlace place;
    ConvertOptions options;
    NameSource& names;
    Reporter& reporter;
};

// One page at a time, in this thread.
void convert_in_order(Run& run) {
    const std::unique_ptr<Context> cx(new (std::nothrow) Context);
    std::string problem;
    for (std::size_t seq = 0;; ++seq) {
        const std::optional<std::string> name = run.names.next(problem);
        if (!problem.empty()) {
            run.reporter.done(seq, {true, problem, 0});
            if (run.line.fail_fast || !name) return;
            continue;
        }
        if (!name) return;
        run.reporter.started(*name);
        PageReport report = cx ? convert_file(*cx, *name, run.place, run.options)
                               : PageReport{true, failure_line(*name, Problem::out_of_memory), 0};
        const bool failed = report.failed;
        run.reporter.done(seq, std::move(report));
        if (failed && run.line.fail_fast) return;
    }
}

constexpr std::size_t kNamesAhead = WorkQueue::kLookAhead;  // names read ahead of the workers, at most

// Up to `jobs` pages at a time, each worker with a context of its own; this
// thread reads the list and queues the names in order. Fewer workers when no
// more threads or contexts can be had (an address-space limit); false, having
// done nothing, when not one worker could.
bool convert_in_parallel(Run& run, int jobs) {
    std::vector<std::unique_ptr<Context>> contexts;
    for (int i = 0; i < jobs; ++i) {
        std::unique_ptr<Context> cx(new (std::nothrow) Context);
        if (!cx) break;
        contexts.push_back(std::move(cx));
    }
    if (contexts.empty()) return false;

    QueueLock lock;
    std::condition_variable_any names_waiting, room;  // for the workers, for the reader of the list
    WorkQueue queue(contexts.size(), lock);
    bool list_ended = false;
    std::atomic<bool> stop{false};  // --fail-fast: no page starts after a failure
    auto stop_all = [&] {
        {
            const std::lock_guard<QueueLock> hold(lock);
            stop = true;
        }
        names_waiting.notify_all();
        room.notify_all();
    };

    auto work = [&](Context* cx) {
        WorkBatch batch;
        for (;;) {
            {
                std::unique_lock<QueueLock> hold(lock);
                queue.release(batch);
                names_waiting.wait(hold, [&] { return queue.size() > 0 || list_ended || stop; });
                if (stop || queue.size() == 0) return;
                batch = queue.take();
            }
            room.notify_one();
            for (auto& [seq, name] : batch.names) {
                // Pages of a run not started after a failure are never reported,
                // and nothing waits for them: the run is ending.
                if (stop) return;
                run.reporter.started(name);
                PageReport report = convert_file(*cx, name, run.place, run.options);
                if (report.failed && run.line.fail_fast) stop_all();
                run.reporter.done(seq, std::move(report));
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(contexts.size());
    for (const auto& cx : contexts) {
        // The one exception of this path: std::thread reports a thread it
        // could not make so, and the run goes on with the workers it has.
        try {
            workers.emplace_back(work, cx.get());
        } catch (const std::system_error&) {
            break;
        }
    }
    if (workers.empty()) return false;
    if (workers.size() < contexts.size()) {
        const std::lock_guard<QueueLock> hold(lock);
        queue.set_jobs(workers.size());  // before any name: the batches fit the workers there are
        contexts.resize(workers.size());
    }

    std::string problem;
    for (std::size_t seq = 0; !stop; ++seq) {
        std::optional<std::string> name = run.names.next(problem);
        if (!problem.empty()) {
            run.reporter.done(seq, {true, problem, 0});
            if (run.line.fail_fast) stop_all();
            if (!name) break;
            continue;
        }
        if (!name) break;
        std::unique_lock<QueueLock> hold(lock);
        room.wait(hold, [&] { return queue.size() < kNamesAhead || stop; });
        if (stop) break;
        queue.push(seq, std::move(*name));
        // Waking the workers for every name would cost more than it gives.
        if (queue.size() == 1 || queue.size() % WorkQueue::kLongestBatch == 0) names_waiting.notify_all();
    }
    {
        const std::lock_guard<QueueLock> hold(lock);
        list_ended = true;
        if (stop) queue.clear();
    }
    names_waiting.notify_all();
    for (auto& worker : workers) worker.join();
    return true;
}

// The filter's link list may be a link, a device, a pipe or a FIFO (waited
// on as any writer would); only a regular file is removed when the page fails.
constexpr OutputRules kLinkRules{.follow_link = true, .replace_linked = false, .refuse_pipes = false,
                                 .arm_regular_only = true};

// The file --links names, opened in its folder.
struct LinkList {
    OwnedFd folder;  // declared first: open until the list is disarmed
    std::string leaf;
    bool regular = false;
    PendingOutput pending;
};

// Opens the link list unless it is the page or standard output: the page
// would be lost, the text and the links written over each other. Gives the
// failure line, or nothing.
std::string open_link_list(ScratchStore& store, const std::string& path, const ByteStream& page,
                           const ByteStream& text, const char* mode, LinkList& links, ByteStream*& url) {
    PathParts parts = split_path(path);
    links.leaf = std::move(parts.leaf);
    links.folder.reset(open_folder(parts.folder));
    if (links.folder.fd < 0) return failure_line(kStandardInput, Problem::cannot_create, path, errno);
    struct stat target;
    const bool exists = stat_output(links.folder.fd, links.leaf, kLinkRules, target) == 0;
    const auto is = [&](const ByteStream& s) { return s.file_device == target.st_dev && s.file_inode == target.st_ino; };
    if (exists && S_ISREG(target.st_mode) && page.regular_size >= 0 && is(page))
        return failure_line(kStandardInput, Problem::output_is_page, path);
    if (exists && (S_ISREG(target.st_mode) || S_ISFIFO(target.st_mode)) && is(text))
        return failure_line(kStandardInput, Problem::links_are_output);
    const OpenedOutput opened = open_output(links.folder.fd, links.leaf, kLinkRules, exists ? &target : nullptr,
                                            links.pending);
    if (opened.fd < 0) return failure_line(kStandardInput, Problem::cannot_create, path, opened.error);
    links.regular = S_ISREG(opened.status.st_mode);
    url = open_fd_stream(store, opened.fd, mode, true);
    if (!url) {
        ::close(opened.fd);
        return failure_line(kStandardInput, Problem::out_of_memory);
    }
    return {};
}

// The filter: one page from standard input, its text to standard output.
int run_filter(const CommandLine& line, const ConvertOptions& options) {
    const std::unique_ptr<Context> cx(new (std::nothrow) Context);
    if (!cx) {
        write_fd(2, failure_line(kStandardInput, Problem::out_of_memory));
        return 1;
    }
    ScratchStore& store = cx->store;
    // Both outputs in binary: the converter makes the line ends.
    ByteStream* in = open_fd_stream(store, 0, "rb", false);
    ByteStream* txt = open_fd_stream(store, 1, "wb", false);
    ByteStream* url = nullptr;  // without --links the links are dropped
    if (!in || !txt) {
        write_fd(2, failure_line(kStandardInput, Problem::out_of_memory));
        return 1;
    }
    // An interruption removes a partial link list, as it would a page's outputs.
    LinkList links;
    if (!line.links_file.empty()) {
        const std::string problem = open_link_list(store, line.links_file, *in, *txt, "wb", links, url);
        if (!problem.empty()) {
            write_fd(2, problem);
            return 1;
        }
    }
    read_marker_as_in_a_file(*in);
    // Both arms string views: a std::string arm would leave the view on a dead temporary.
    const std::string_view links_name =
        line.links_file.empty() ? std::string_view("links") : std::string_view(line.links_file);
    const PageFailure f = convert_streams(*cx, {in, kStandardInput, txt, "standard output", url, links_name}, options);
    close_all_streams(store);
    if (!f) return 0;
    // A failed page leaves no output of its own: the link list goes too,
    // while still armed. A device or pipe it was sent to stays.
    if (links.regular) ::unlinkat(links.folder.fd, links.leaf.c_str(), 0);
    if (f.what == Failure::output_not_written && f.name == "standard output") {
        write_fd(2, standard_output_failure_line(f.error));
    } else if (f.what == Failure::output_not_written) {
        write_fd(2, failure_line(kStandardInput, Problem::cannot_write, f.name, f.error));
    } else if (f.what == Failure::page_not_read) {
        write_fd(2, failure_line(kStandardInput, Problem::cannot_read, {}, f.error));
    } else if (f.what == Failure::page_too_large) {
        write_fd(2, failure_line(kStandardInput, Problem::too_large, f.name));
    } else {
        write_fd(2, failure_line(kStandardInput, Problem::out_of_memory));
    }
    return 1;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    const Parsed parsed = parse_command_line(argc, argv);
    if (!parsed.error.empty()) {
        write_fd(2, usage_error_text(parsed.error));
        return 2;
    }
    if (parsed.help) return print_to_standard_output(help_text());
    if (parsed.version) return print_to_standard_output(version_text());
    const CommandLine& line = parsed.line;

    if (line.warc) {
        ScratchStore console;
        NameSource names(line, console);
        return run_warc(line, [&](std::string& problem) { return names.next(problem); });
    }

    ConvertOptions options;
    const std::string_view locale = locale_from_environment();
    const Encoding encoding = line.encoding.value_or(encoding_of_locale(locale, code_page_of_locale(locale)));
    options.code_page = encoding.code_page;
    options.utf8 = encoding.utf8;
    options.decode = encoding.utf8 && line.decode;
    options.input_encoding = line.input_encoding;
    options.drop_scripts = line.drop_scripts;
    options.lf = line.lf_line_ends;
    options.max_page_size = line.max_page_size;
    options.max_page_size_text = line.max_page_size_text;
    if (line.filter) return run_filter(line, options);

    OutputPlace place;
    place.lf = line.lf_line_ends;
    if (!line.output_dir.empty()) {
        place.root = open_output_root(line.output_dir);
        place.root_name = line.output_dir;
        // A folder that cannot be had fails each page, as any output would.
        if (place.root < 0) place.root_error = errno;
    }
    ScratchStore console;
    NameSource names(line, console);
    Reporter reporter(line.progress);
    Run run{line, place, options, names, reporter};
    const int jobs = job_count(line.jobs);
    if (jobs <= 1 || !convert_in_parallel(run, jobs)) convert_in_order(run);
    reporter.finish();
    if (place.root >= 0) ::close(place.root);
    return reporter.any_failed() ? 1 : 0;
}

}  // namespace txtsieve
