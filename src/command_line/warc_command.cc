#include "command_line/warc_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "command_line/messages.h"
#include "command_line/output_dir.h"
#include "command_line/warc_records.h"
#include "process/environment.h"
#include "process/output_file.h"
#include "process/signal_cleanup.h"
#include "warc/lines_file.h"
#include "warc/warc_convert.h"

namespace txtsieve {

namespace {

using warc::Counts;
using warc::Damage;
using warc::LinesConverter;
using warc::LinesFile;
using warc::LinesStatus;

constexpr std::string_view kStandardInput = "standard input";
constexpr std::string_view kStandardOutput = "standard output";
constexpr std::size_t kReadSize = 256 * 1024;
// The damage lines told of one file; past them one line says how many more.
constexpr std::uint64_t kDamageLines = 1000;
// The bytes of messages held for the list's order past which no file is
// begun but the first.
constexpr std::size_t kHeldMessages = 1 << 20;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The --progress line for WARC files: records and megabytes read, compressed
// and not, redrawn at most ten times a second; the counts at the end. As the
// pages' line does, it blanks what a longer line before left with spaces, not
// with a terminal's escape, since standard error may be a file.
class WarcProgress {
public:
    void add(const Counts& delta) {
        const std::lock_guard<std::mutex> hold(lock_);
        total_.converted += delta.converted;
        total_.truncated += delta.truncated;
        total_.cut_by_damage += delta.cut_by_damage;
        total_.skipped += delta.skipped;
        total_.undecodable += delta.undecodable;
        total_.damaged += delta.damaged;
        total_.bytes_in += delta.bytes_in;
        total_.bytes_out += delta.bytes_out;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::string line = drawn_ ? "\r" : "";
        line += status_line("");
        draw(line);
    }
    /// `line` on a line of its own, the status drawn again below it.
    void message(std::string_view line) {
        const std::lock_guard<std::mutex> hold(lock_);
        std::string text;
        if (drawn_) {
            text = "\r";
            text.append(width_, ' ');
            text += '\r';
        }
        width_ = 0;
        text += line;
        if (drawn_) text += status_line("");
        draw(text);
    }
    void finish() {
        const std::lock_guard<std::mutex> hold(lock_);
        char counts[160];
        std::snprintf(counts, sizeof counts, "; %llu converted (%llu truncated), %llu skipped (%llu with a coding not undone), %llu damaged",
                      static_cast<unsigned long long>(total_.converted), static_cast<unsigned long long>(total_.truncated),
                      static_cast<unsigned long long>(total_.skipped),
                      static_cast<unsigned long long>(total_.undecodable), static_cast<unsigned long long>(total_.damaged));
        std::string line = drawn_ ? "\r" : "";
        line += status_line(counts);
        line += '\n';
        draw(line);
    }

private:
    // The status and `after`, with blanks over what is left of a longer line
    // before; the line is drawn from here on.
    std::string status_line(std::string_view after) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // A record cut short by damage is converted and damaged: counted once.
        const std::uint64_t records = total_.converted + total_.skipped + total_.damaged - total_.cut_by_damage;
        char text[160];
        std::snprintf(text, sizeof text, "%llu records, %.1f MB read (%.1f MB unpacked), %.1f MB/s, %.1f s",
                      static_cast<unsigned long long>(records), static_cast<double>(total_.bytes_in) / 1e6,
                      static_cast<double>(total_.bytes_out) / 1e6,
                      seconds > 0 ? static_cast<double>(total_.bytes_in) / 1e6 / seconds : 0.0, seconds);
        // Appended, not joined with + : GCC 12 takes the join for an
        // overlapping copy once this is inlined.
        std::string line = text;
        line += after;
        const std::size_t width = line.size();
        if (width < width_) line.append(width_ - width, ' ');
        width_ = width;
        drawn_ = true;
        return line;
    }
    static void draw(const std::string& text) { write_all(2, text.data(), text.size()); }

    std::mutex lock_;
    Counts total_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_;
    bool drawn_ = false;
    std::size_t width_ = 0;  // of the status line now drawn
};

// The files' messages on standard error, in the order of the list whatever
// the order the files end in, and the files handed to the workers: the first
// file not yet ended prints as it goes, each later one holds its messages
// until the files before it have ended (at most kDamageLines damage lines a
// file). While what is held passes kHeldMessages, a worker takes the first
// file not begun, or waits for the first to end, so that what is held stays
// bounded however many files end behind a long one. What is still held when
// the run stops is printed then.
class MessageOrder {
public:
    MessageOrder(std::size_t files, bool ordered, WarcProgress* progress)
        : held_(files), ended_(files, 0), begun_(files, 0), ordered_(ordered), progress_(progress) {}

    void say(std::size_t file, const std::string& line) {
        if (!ordered_) return print(line);
        const std::lock_guard<std::mutex> hold(lock_);
        if (file == printed_) {
            print(line);
        } else {
            held_[file] += line;
            held_size_ += line.size();
        }
    }
    /// The next file to convert, from `order`; none when every one is begun
    /// or `stop` is set.
    std::optional<std::size_t> next_file(const std::vector<std::size_t>& order, const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            while (next_ < order.size() && begun_[order[next_]]) ++next_;
            if (stop || next_ == order.size()) return std::nullopt;
            std::size_t file = order[next_];
            if (held_size_ > kHeldMessages) {
                // The first file is being converted: its end lets the rest be told.
                if (printed_ < begun_.size() && begun_[printed_]) {
                    changed_.wait(hold);
                    continue;
                }
                if (printed_ < begun_.size()) file = printed_;
            }
            begun_[file] = 1;
            return file;
        }
    }
    /// `file` has ended.
    void ended(std::size_t file) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ended_[file] = 1;
            for (; printed_ < held_.size() && ended_[printed_]; ++printed_) print_held(printed_);
            // The next file prints as it goes from now on, after what it held.
            if (printed_ < held_.size()) print_held(printed_);
        }
        changed_.notify_all();
    }
    /// The run is over: what the files listed after one never begun (a
    /// --fail-fast stop) still hold, in list order.
    void finish() {
        const std::lock_guard<std::mutex> hold(lock_);
        for (; printed_ < held_.size(); ++printed_) print_held(printed_);
    }

private:
    void print(std::string_view text) {
        if (progress_) progress_->message(text);
        else write_all(2, text.data(), text.size());
    }
    void print_held(std::size_t file) {
        if (held_[file].empty()) return;
        print(held_[file]);
        held_size_ -= held_[file].size();
        std::string().swap(held_[file]);
    }

    std::mutex lock_;
    std::condition_variable changed_;  // a file ended
    std::vector<std::string> held_;
    std::size_t held_size_ = 0;
    std::vector<char> ended_, begun_;
    std::size_t printed_ = 0;  // the files before this one have ended and printed theirs
    std::size_t next_ = 0;     // in the order the files are begun in, the first that may not be
    bool ordered_;
    WarcProgress* progress_;
};

// Where one file's messages go.
struct Messages {
    MessageOrder* order = nullptr;
    std::size_t file = 0;

    void say(const std::string& line) { order->say(file, line); }
};

struct FileJob {
    std::string name;       // as given; "-" for standard input
    std::string shown;      // the name in messages
    std::string out_path;   // beside the file: the path; beneath the folder: relative to it
    std::string out_shown;
    int root = -1;
};

struct Outcome {
    bool failed = false;
    bool output_failed = false;  // standard output could not be written: the run stops
};

// Feeds the WARC on `in` through the conversion into `out`; the damage
// lines go to `messages`. Fails only on a read or write error or memory.
struct Feed {
    int in;
    LinesFile& out;
    const FileJob& job;
    Messages& messages;
    WarcProgress* progress;
    RecordPool* pool = nullptr;  // records converted on other threads, or in this one
    bool damaged = false;
    bool wrote = false;  // some line went out
    std::uint64_t damage_told = 0, damage_untold = 0;
    int read_error = 0;
    bool out_failed = false;
    bool no_memory = false;
    std::string_view spill_folder = {};  // where a record's many links wait
    int spill_error = 0;            // the errno of that file's failure

    // The reader's few allocations (a record's headers, its links) throw
    // when memory runs out: the file fails as out of memory.
    void run(const Conversion& options) {
        try {
            convert(options);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
    }

    void convert(const Conversion& options) {
        warc::LinesOutput lines;
        lines.user = this;
        lines.write = [](void* u, const char* data, std::size_t size) {
            auto* f = static_cast<Feed*>(u);
            f->wrote = true;
            return f->out.write(data, size) ? 0 : 1;
        };
        lines.spill_folder = spill_folder;
        lines.damaged = [](void* u, const Damage& d) {
            auto* f = static_cast<Feed*>(u);
            f->damaged = true;
            if (f->damage_told == kDamageLines) return void(++f->damage_untold);
            ++f->damage_told;
            f->messages.say("txtsieve: " + shown_name(f->job.shown) + ": offset " + std::to_string(d.offset) +
                            ": bad WARC record: " + std::string(d.what) + "\n");
        };
        lines.main_whole = [](void* u, std::uint64_t offset) {
            auto* f = static_cast<Feed*>(u);
            f->messages.say("txtsieve: " + shown_name(f->job.shown) + ": offset " + std::to_string(offset) +
                            ": too large for --main: written whole\n");
        };
        if (pool) {
            PooledLines converter(*pool, options, lines);
            pump(converter);
        } else {
            LinesConverter converter(options, lines);
            pump(converter);
        }
    }

    template <class Lines>
    void pump(Lines& converter) {
        const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadSize]);
        if (!buffer) {
            no_memory = true;
            return;
        }
        Counts reported;
        LinesStatus status = LinesStatus::ok;
        for (;;) {
            const ssize_t n = ::read(in, buffer.get(), kReadSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                read_error = errno;
                break;
            }
            if (n == 0) {
                status = converter.finish();
                break;
            }
            status = converter.feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
            if (progress) report_progress(converter.counts(), reported);
            if (status != LinesStatus::ok) break;
        }
        if (progress) report_progress(converter.counts(), reported);
        const warc::RecordFailure failed = status == LinesStatus::ok ? warc::RecordFailure{} : converter.failure();
        switch (failed.what) {
        case warc::RecordFailure::none:
            if (!read_error && !out.finish()) out_failed = true;
            break;
        case warc::RecordFailure::no_memory: no_memory = true; break;
        case warc::RecordFailure::sink: spill_error = failed.error; break;
        case warc::RecordFailure::stopped: out_failed = true; break;
        }
    }

    void report_progress(const Counts& now, Counts& reported) {
        Counts delta;
        delta.converted = now.converted - reported.converted;
        delta.truncated = now.truncated - reported.truncated;
        delta.cut_by_damage = now.cut_by_damage - reported.cut_by_damage;
        delta.skipped = now.skipped - reported.skipped;
        delta.undecodable = now.undecodable - reported.undecodable;
        delta.damaged = now.damaged - reported.damaged;
        delta.bytes_in = now.bytes_in - reported.bytes_in;
        delta.bytes_out = now.bytes_out - reported.bytes_out;
        reported = now;
        progress->add(delta);
    }
};

// Beside the input an output may be a link, written through; beneath the
// folder none is followed and a second link is replaced. A FIFO is refused,
// and only a regular file is ever removed.
constexpr OutputRules kBeside{.follow_link = true, .replace_linked = false, .refuse_pipes = true, .arm_regular_only = true};
constexpr OutputRules kBeneath{.follow_link = false, .replace_linked = true, .refuse_pipes = true, .arm_regular_only = true};

// The output of one WARC file, opened in its folder: written under a hidden
// name and renamed into place once complete, so that an interrupted run
// leaves no output that looks whole. Beside the input an output that is a
// symbolic link, or no regular file, is written through in place, as ever.
struct LinesOutput {
    OwnedFd folder;  // declared first: open until the output is disarmed
    std::string leaf;
    std::string temp;       // the hidden name; empty: written in place under `leaf`
    PendingOutput pending;  // an interruption removes the partial output, as it does a page's
    bool regular = false;
    int made = 0;       // beneath the output folder: the folders made for it
    MadeFolders guard;  // removed by a signal until the output is in them
};

// Opens the output of `job` after the checks that pages' outputs have: its
// folders made beneath the output folder, never a link there, never the
// input itself. -1 with the failure said.
int open_lines_output(const FileJob& job, const struct stat& input, Messages& messages, LinesOutput& out) {
    const OutputRules& rules = job.root >= 0 ? kBeneath : kBeside;
    const PathParts parts = split_path(job.out_path);
    out.leaf = parts.leaf;
    if (job.root >= 0) {
        const CleanupHold hold;
        out.folder.reset(open_parent_beneath(job.root, job.out_path, true, &out.made));
        out.guard.arm_held(job.root, job.out_path.c_str(), out.made);
    } else {
        out.folder.reset(open_folder(parts.folder));
    }
    const auto fail = [&](const std::string& line) {
        messages.say(line);
        if (out.made > 0) remove_made_folders(job.root, job.out_path, out.made);
        return -1;
    };
    struct stat existing;
    const bool exists = out.folder.fd >= 0 && stat_output(out.folder.fd, out.leaf, rules, existing) == 0;
    if (out.folder.fd < 0 || (!exists && errno != ENOENT))
        return fail(failure_line(job.shown, Problem::cannot_create, job.out_shown, errno));
    if (exists && same_file(existing, input)) return fail(failure_line(job.shown, Problem::output_is_page, job.out_shown));
    if (exists && job.root >= 0 && !S_ISREG(existing.st_mode)) {
        return fail(S_ISDIR(existing.st_mode) ? failure_line(job.shown, Problem::cannot_create, job.out_shown, EISDIR)
                                              : failure_line(job.shown, Problem::output_not_regular, job.out_shown));
    }
    // Beside the input a link, dangling too, leads where it always did.
    struct stat named;
    const bool in_place = job.root < 0 && ((exists && !S_ISREG(existing.st_mode)) ||
                                           (::fstatat(out.folder.fd, out.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                            S_ISLNK(named.st_mode)));
    if (!in_place) {
        const int fd = create_temporary(out.folder.fd, out.leaf, out.temp, out.pending);
        if (fd < 0) return fail(failure_line(job.shown, Problem::cannot_create, job.out_shown, errno));
        out.regular = true;
        return fd;
    }
    const OpenedOutput opened = open_output(out.folder.fd, out.leaf, rules, exists ? &existing : nullptr, out.pending);
    if (opened.fd < 0) {
        return fail(opened.not_regular ? failure_line(job.shown, Problem::output_not_regular, job.out_shown)
                                       : failure_line(job.shown, Problem::cannot_create, job.out_shown, opened.error));
    }
    out.regular = S_ISREG(opened.status.st_mode);
    return opened.fd;
}

// Once the output is closed: renamed into place when whole, else (or when
// `discard`) removed with the folders made for it. `broken` is set when the
// rename fails.
void finish_lines_output(const FileJob& job, LinesOutput& out, bool& broken, bool discard, Messages& messages) {
    const int folder = out.folder.fd;
    if (!discard && !out.temp.empty() && ::renameat(folder, out.temp.c_str(), folder, out.leaf.c_str()) != 0) {
        messages.say(failure_line(job.shown, Problem::cannot_create, job.out_shown, errno));
        broken = discard = true;
    }
    // Removed while still armed, so that a signal meanwhile misses nothing.
    if (discard && out.regular) ::unlinkat(folder, (out.temp.empty() ? out.leaf : out.temp).c_str(), 0);
    if (discard && out.made > 0) remove_made_folders(job.root, job.out_path, out.made);
    const CleanupHold hold;
    out.pending.disarm_held();
    out.guard.disarm_held();
}

Outcome convert_file(const FileJob& job, const CommandLine& line, const Conversion& options, RecordPool* pool,
                     Messages& messages, WarcProgress* progress, std::string_view spill_folder) {
    const bool from_stdin = job.name == "-";
    // -c: every file's lines to standard output, one after another.
    const bool filter = from_stdin || line.to_stdout;
    const int in = from_stdin ? 0 : ::open(job.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        messages.say(failure_line(job.shown, Problem::cannot_open, {}, errno));
        return {true};
    }
    struct stat input{};
    ::fstat(in, &input);
    int out = 1;
    LinesOutput output;
    if (!filter) {
        out = open_lines_output(job, input, messages, output);
        if (out < 0) {
            ::close(in);
            return {true};
        }
    } else if (struct stat given{}; S_ISREG(input.st_mode) && ::fstat(1, &given) == 0 && S_ISREG(given.st_mode) &&
               given.st_dev == input.st_dev && given.st_ino == input.st_ino) {
        // Lines appended to the file being read (>> f.warc) would change it.
        messages.say(failure_line(job.shown, Problem::output_is_page, "standard output"));
        if (!from_stdin) ::close(in);
        return {true};
    }
    LinesFile file(out, line.gzip_output);
    Feed feed{in, file, job, messages, progress, pool};
    feed.spill_folder = spill_folder;
    feed.run(options);
    if (feed.damage_untold > 0)
        messages.say("txtsieve: " + shown_name(job.shown) + ": " + std::to_string(feed.damage_untold) +
                     (feed.damage_untold == 1 ? " more damaged record\n" : " more damaged records\n"));
    // Damaged records only lose their lines; any other failure leaves no output.
    bool broken = true;
    if (feed.no_memory || file.error() == ENOMEM) messages.say(failure_line(job.shown, Problem::out_of_memory));
    else if (feed.read_error) messages.say(failure_line(job.shown, Problem::cannot_read, {}, feed.read_error));
    else if (feed.spill_error) messages.say(failure_line(job.shown, Problem::cannot_spill, spill_folder, feed.spill_error));
    else if (feed.out_failed && filter) messages.say(standard_output_failure_line(file.error()));
    else if (feed.out_failed) messages.say(failure_line(job.shown, Problem::cannot_write, job.out_shown, file.error()));
    else broken = false;
    if (!filter) {
        if (::close(out) != 0 && !broken) {
            messages.say(failure_line(job.shown, Problem::cannot_write, job.out_shown, errno));
            broken = true;
        }
        // The empty output of a file that was no WARC (or only damage) is not kept either.
        finish_lines_output(job, output, broken, broken || (feed.damaged && !feed.wrote), messages);
    }
    if (!from_stdin) ::close(in);
    const bool failed = broken || feed.damaged;
    return {failed, feed.out_failed && filter};
}

}  // namespace

int run_warc(const CommandLine& line, const NextName& next_name) {
    // A record's links past what memory holds wait in a file there.
    const std::string_view spill_folder = temporary_folder_from_environment();
    // The layout for today unless --classic; its links resolve against each record's URI.
    Conversion options = line.conversion;
    options.zlib_inflate = zlib_inflate_from_environment();
    std::unique_ptr<WarcProgress> progress(line.progress ? new WarcProgress : nullptr);

    int root = -1;
    if (!line.output_dir.empty()) {
        root = open_output_root(line.output_dir);
        if (root < 0) {
            const std::string message = failure_line(line.output_dir, Problem::cannot_create, line.output_dir, errno);
            write_all(2, message.data(), message.size());
            return 1;
        }
    }
    const std::string suffix = line.gzip_output ? ".jsonl.gz" : ".jsonl";
    const std::string folder =
        line.output_dir.empty() || line.output_dir.ends_with('/') ? line.output_dir : line.output_dir + "/";

    // The list, whole: a name that is no name is a failure in its place.
    std::vector<FileJob> jobs;
    std::vector<std::string> problems;  // by the job's index: a failure line instead of a file
    if (line.filter) {
        jobs.push_back({"-", std::string(kStandardInput), {}, std::string(kStandardOutput), -1});
        problems.emplace_back();
    }
    for (std::string problem; !line.filter;) {
        std::optional<std::string> name = next_name(problem);
        if (!problem.empty()) {
            jobs.push_back({});
            problems.push_back(problem);
            if (!name) break;
            continue;
        }
        if (!name) break;
        FileJob job{*name, *name, {}, {}, root};
        problem.clear();
        if (root >= 0) {
            const std::optional<std::string> rel = relative_output_path(*name);
            if (rel) {
                job.out_path = *rel + suffix;
                job.out_shown = folder + job.out_path;
            } else {
                problem = failure_line(*name, Problem::outside_output_folder);
            }
        } else {
            job.out_path = job.out_shown = *name + suffix;
        }
        jobs.push_back(std::move(job));
        problems.push_back(problem);
    }

    const int jobs_wanted = job_count(line.jobs);
    // -c writes the files' lines in list order: one file at a time, its
    // records converted by the other jobs.
    const int files_at_once = line.to_stdout ? 1 : jobs_wanted;
    const int workers = std::max(1, std::min(files_at_once, static_cast<int>(jobs.size())));
    // The jobs that no file takes convert records for the files that are read.
    std::unique_ptr<RecordPool> pool;
    if (jobs_wanted > workers) {
        warc::LinesOutput lines;
        lines.spill_folder = spill_folder;
        pool = std::make_unique<RecordPool>(jobs_wanted - workers, options, lines);
        if (pool->threads() == 0) pool.reset();
    }
    MessageOrder said(jobs.size(), workers > 1, progress.get());
    std::vector<char> failed(jobs.size(), 0);
    // The largest files first, so that no large file is begun last while the
    // other workers have run out of work; the messages keep the list's order.
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (workers > 1) {
        std::vector<std::uint64_t> size(jobs.size(), 0);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            struct stat st;
            if (problems[i].empty() && jobs[i].name != "-" && ::stat(jobs[i].name.c_str(), &st) == 0)
                size[i] = static_cast<std::uint64_t>(st.st_size);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return size[a] > size[b]; });
    }
    std::atomic<bool> stop{false};
    auto work = [&] {
        while (const std::optional<std::size_t> file = said.next_file(order, stop)) {
            const std::size_t i = *file;
            Messages m{&said, i};
            if (!problems[i].empty()) {
                m.say(problems[i]);
                failed[i] = 1;
            } else {
                const Outcome o = convert_file(jobs[i], line, options, pool.get(), m, progress.get(), spill_folder);
                failed[i] = o.failed;
                if (o.output_failed) stop = true;
            }
            if (failed[i] && line.fail_fast) stop = true;
            said.ended(i);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    said.finish();
    if (progress) progress->finish();
    if (root >= 0) ::close(root);
    return std::find(failed.begin(), failed.end(), 1) != failed.end() ? 1 : 0;
}

}  // namespace txtsieve
