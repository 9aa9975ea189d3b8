/*
 * Turns the bytes of a WARC file into its records' text and links and, through LineBuilder, into
 * JSON Lines. feed() drives the reader, whose callbacks in State open, fill and end a record in
 * RecordEngine; the engine's converter calls back into the sink with text and links. The first
 * status other than ok stays in State and turns the remaining callbacks and feeds into no-ops.
 * LineBuilder writes the text as it grows but holds the links, in memory and then in a temporary
 * file, until the record ends, because they follow the text in the line.
 */
#include "warc/warc_convert.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "encoding/labels.h"
#include "warc/json_lines.h"

namespace txtsieve::warc {

RecordEngine::RecordEngine(const Conversion& conversion, RecordSink& sink)
    : conversion_(record_conversion(conversion)), sink_(&sink) {
    // The converter calls back with `this`, so the engine must stay at its address. The encoding
    // is asked for at each piece, since it may be known only once the payload is being read.
    const auto text = [](void* u, const char* data, std::size_t size) {
        auto* self = static_cast<RecordEngine*>(u);
        return self->sink_->text({data, size}, self->encoding());
    };
    const auto links = [](void* u, const char* data, std::size_t size) {
        return static_cast<RecordEngine*>(u)->sink_->links({data, size});
    };
    engine_ = new_converter(conversion_, Sink{text, this}, Sink{links, this});
}

RecordEngine::~RecordEngine() {
    if (engine_) free_converter(engine_);
}

RecordStatus RecordEngine::status_of(ConvertStatus s) {
    switch (s) {
    case ConvertStatus::ok: return RecordStatus::ok;
    case ConvertStatus::stopped: return RecordStatus::stopped;
    case ConvertStatus::no_memory: break;
    }
    return RecordStatus::no_memory;
}

std::optional<Charset> RecordEngine::caller_encoding(const Record& record) const {
    if (conversion_.input_encoding) return conversion_.input_encoding;
    return record.charset.empty() ? std::nullopt : charset_for_label(record.charset);
}

RecordStatus RecordEngine::begin(const Record& record, std::optional<Charset> caller) {
    if (!engine_) return RecordStatus::no_memory;
    // Set anew for each record, even when there is none, so that one record's charset does not
    // carry over to the next. The sink comes last: if setting the base URL fails, it hears of no
    // record.
    engine_->conversion.input_encoding = caller;
    if (conversion_.pipeline == Pipeline::layout && !set_base_url(*engine_, link_base(record)))
        return RecordStatus::no_memory;
    return sink_->begin(record) == 0 ? RecordStatus::ok : RecordStatus::stopped;
}

RecordStatus RecordEngine::write(std::string_view payload) {
    if (!engine_) return RecordStatus::no_memory;
    return status_of(txtsieve::write(*engine_, {reinterpret_cast<const unsigned char*>(payload.data()), payload.size()}));
}

RecordStatus RecordEngine::end(const Record& record) {
    if (!engine_) return RecordStatus::no_memory;
    // The converter may still send text and links here, so this runs before the sink's end; when
    // it fails, that end does not come.
    if (const RecordStatus s = status_of(txtsieve::finish(*engine_)); s != RecordStatus::ok) return s;
    return sink_->end(record, encoding(), main_written_whole(*engine_)) == 0 ? RecordStatus::ok : RecordStatus::stopped;
}

void RecordEngine::abandon() {
    if (engine_) reset(*engine_);
    sink_->abandon();
}

// Without decoding the page's bytes pass as they are, and the text takes them
// as UTF-8 (U+FFFD for what is not).
std::string_view RecordEngine::encoding() const {
    const std::optional<Charset> e = engine_ ? page_encoding(*engine_) : std::nullopt;
    return e ? charset_name(*e) : std::string_view("UTF-8");
}

// Binds the reader to the engine. The reader's handler holds this object's address, so it must not
// move and lives behind RecordConverter's pointer. The callbacks return nothing to the reader, so
// `status` and `open` are what keep the rest of a feed from the engine after a stop.
struct RecordConverter::State {
    RecordEngine engine;
    Reader reader;
    RecordStatus status = RecordStatus::ok;
    bool open = false;  // a record is being converted

    State(const Conversion& conversion, RecordSink& sink)
        : engine(conversion, sink),
          reader(reader_handler(), conversion.zlib_inflate ? InflateEngine::zlib : InflateEngine::fast) {
        if (!engine.made()) status = RecordStatus::no_memory;
    }

    Handler reader_handler() {
        Handler r;
        r.user = this;
        r.begin = [](void* u, const Record& rec) { static_cast<State*>(u)->begin(rec); };
        r.data = [](void* u, std::string_view piece) { static_cast<State*>(u)->data(piece); };
        r.end = [](void* u, const Record& rec) { static_cast<State*>(u)->end(rec); };
        r.damaged = [](void* u, const Damage& d) { static_cast<State*>(u)->damaged(d); };
        return r;
    }

    void begin(const Record& r) {
        if (status != RecordStatus::ok) return;
        // The HTTP header's charset is the caller's encoding, unless one was forced.
        status = engine.begin(r);
        open = status == RecordStatus::ok;
    }
    void data(std::string_view piece) {
        if (status != RecordStatus::ok || !open) return;
        status = engine.write(piece);
        open = status == RecordStatus::ok;
    }
    void end(const Record& r) {
        if (status != RecordStatus::ok || !open) return;
        open = false;
        status = engine.end(r);
    }
    // A record open when damage came ends next, with the text of what came.
    void damaged(const Damage& d) {
        if (status == RecordStatus::ok) engine.sink().damaged(d);
    }
};

RecordConverter::RecordConverter(const Conversion& conversion, RecordSink& sink)
    : state_(new State(conversion, sink)) {}
RecordConverter::~RecordConverter() = default;

RecordStatus RecordConverter::feed(std::string_view bytes) {
    // The reader's callbacks may change the status during the feed, so it is read again for the
    // return rather than taken from the reader's result alone.
    if (state_->status == RecordStatus::ok && !state_->reader.feed(bytes)) state_->status = RecordStatus::no_memory;
    return state_->status;
}

RecordStatus RecordConverter::finish() {
    if (state_->status == RecordStatus::ok && !state_->reader.finish()) state_->status = RecordStatus::no_memory;
    return state_->status;
}

// After a stop no further begin() reaches the sink, where it could clear the errno, so the sink's
// error() still tells why.
RecordFailure RecordConverter::failure() const { return failure_of(state_->status, state_->engine.sink()); }

std::string_view RecordConverter::encoding() const { return state_->engine.encoding(); }

const Counts& RecordConverter::counts() const { return state_->reader.counts(); }

std::string_view link_base(const Record& record) {
    std::string_view uri = record.target_uri;
    // Both brackets must be there: "<abc>" gives "abc", "<abc" stays as it is, and a lone "<" is
    // too short to be cut. The result is a view into the record.
    if (uri.size() >= 2 && uri.front() == '<' && uri.back() == '>') uri = uri.substr(1, uri.size() - 2);
    return uri;
}

LineBuilder::LineBuilder(const LinesOutput& output) : out_(output) { line_.reserve(2 * kLineChunk); }

LineBuilder::~LineBuilder() {
    if (spill_ >= 0) ::close(spill_);
}

std::string_view LineBuilder::spill_folder() const {
    return out_.spill_folder.empty() ? std::string_view(P_tmpdir) : out_.spill_folder;
}

namespace {

// A file in `folder` that no name leads to, so nothing is left behind
// whatever ends the process: O_TMPFILE where the file system has it, else a
// name made and removed at once. -1 with errno.
int unnamed_file(std::string_view folder) {
    const std::string dir(folder);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errnos lead on to the named file, as they can mean that O_TMPFILE is not
    // supported here; others, such as EACCES, are given back at once.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = dir + "/.txtsieve-links-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

int LineBuilder::spill_failed(int error) {
    // An error of 0 would read as no failure. The links held are dropped, and with spilled_ at 0
    // the next record's first spill empties the file.
    spill_error_ = error ? error : EIO;
    spilled_ = 0;
    links_.clear();
    return 1;
}

// Every byte reaches the file, or the spill has failed: a short write is
// written on from where it stopped, and a write that gives nothing (a full
// disk) is the failure.
bool LineBuilder::spill(std::string_view bytes) {
    // The file is kept from record to record. Emptying it is not enough: the offset stays where
    // the last record left it, and writing there would put a run of zero bytes before the new
    // links.
    if (spilled_ == 0 && spill_ >= 0 && (::ftruncate(spill_, 0) != 0 || ::lseek(spill_, 0, SEEK_SET) != 0)) {
        spill_failed(errno);
        return false;
    }
    if (spill_ < 0 && (spill_ = unnamed_file(spill_folder())) < 0) {
        spill_failed(errno);
        return false;
    }
    const auto write_fn = out_.spill_write ? out_.spill_write : ::write;
    while (!bytes.empty()) {
        const ssize_t n = write_fn(spill_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            spill_failed(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        spilled_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

int LineBuilder::flush() {
    if (failed()) return 1;
    if (line_.empty()) return 0;
    // failed_ is never reset, so a failed write ends all output, while spill_error_ lasts only
    // until the next begin(). The line is cleared either way.
    if (out_.write(out_.user, line_.data(), line_.size()) != 0) failed_ = true;
    line_.clear();
    return failed_ ? 1 : 0;
}

void LineBuilder::head(std::string_view encoding) {
    if (head_out_) return;
    head_out_ = true;
    begin_json_record(line_, {record_->target_uri, record_->date, record_->record_id, record_->status, encoding});
}

int LineBuilder::begin(const Record& record) {
    record_ = &record;
    spill_error_ = 0;
    head_out_ = line_out_ = false;
    line_.clear();
    links_.clear();
    spilled_ = 0;
    text_ = JsonString{};
    return 0;
}

int LineBuilder::text(std::string_view bytes, std::string_view encoding) {
    if (failed()) return 1;
    if (!record_) return 0;
    head(encoding);
    append_json_piece(text_, line_, bytes);
    if (line_.size() < kLineChunk) return failed_ ? 1 : 0;
    // Tells abandon() that the line has begun to go out and has to be closed rather than dropped.
    line_out_ = true;
    return flush();
}

int LineBuilder::links(std::string_view bytes) {
    if (failed()) return 1;
    if (!record_) return 0;
    links_.append(bytes);
    // All the links held go to the file together, so those on disk come before those in memory. Of
    // 2.5 MiB given in small pieces, about 2 MiB ends up on disk and 0.5 MiB stays held.
    if (links_.size() < kHeldLinks) return 0;
    // A page of more links than memory should hold: they wait on disk.
    if (!spill(links_)) return 1;
    links_.clear();
    return 0;
}

// After the text: the links, the spilled ones first, then the line's end.
int LineBuilder::links_out() {
    begin_json_links(text_, line_);
    JsonLinks links;
    if (spilled_ > 0 && ::lseek(spill_, 0, SEEK_SET) != 0) return spill_failed(errno);
    char buffer[16 * 1024];
    for (std::uint64_t left = spilled_; left > 0;) {
        // A read may end inside a link, so the same JsonLinks goes through every call. 40,000
        // spilled bytes take at least three reads: 16,384, 16,384 and 7,232.
        const ssize_t n = ::read(spill_, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
        if (n < 0 && errno == EINTR) continue;
        // The file holds fewer bytes than were written to it.
        if (n <= 0) return spill_failed(n < 0 ? errno : EIO);
        left -= static_cast<std::uint64_t>(n);
        append_json_links(links, line_, std::string_view(buffer, static_cast<std::size_t>(n)));
        if (line_.size() >= kLineChunk && flush() != 0) return 1;
    }
    // The disk the links took is given back now, not at the next spill.
    if (spilled_ > 0 && ::ftruncate(spill_, 0) != 0) return spill_failed(errno);
    spilled_ = 0;
    append_json_links(links, line_, links_);
    end_json_links(links, line_, truncation_name(truncated_), main_whole_);
    truncated_ = Truncation::none;
    main_whole_ = false;
    return flush();
}

// The record's views are those given at begin: the same record, its truncation known now.
int LineBuilder::end(const Record&, std::string_view encoding, bool main_whole) {
    if (failed()) {
        record_ = nullptr;
        return 1;
    }
    if (!record_) return 0;
    head(encoding);
    truncated_ = record_->truncated;
    main_whole_ = main_whole;
    if (main_whole && out_.main_whole) out_.main_whole(out_.user, record_->offset);
    // Cleared before the links go out, so that an abandon() after a failure there finds no open
    // record and does not write the links again.
    record_ = nullptr;
    return links_out();
}

void LineBuilder::abandon() {
    if (!record_) return;
    record_ = nullptr;
    // A line of which nothing went out is dropped; spilled_ at 0 then makes the next spill start
    // the file over.
    if (line_out_) links_out();
    line_.clear();
    spilled_ = 0;
}

std::unique_ptr<RecordSink> make_record_writer(const LinesOutput& output) {
    switch (output.format) {
    case RecordFormat::json_lines: break;
    }
    return std::make_unique<LineBuilder>(output);
}

void LineBuilder::damaged(const Damage& damage) {
    if (out_.damaged && !failed()) out_.damaged(out_.user, damage);
}

}  // namespace txtsieve::warc
