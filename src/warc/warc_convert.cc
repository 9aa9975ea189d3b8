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

ConverterOptions text_options(ConverterOptions options) {
    options.utf8 = true;
    options.lf = true;
    options.pipe_rule = false;
    return options;
}

struct RecordConverter::State {
    RecordHandler h;
    ConverterOptions options;
    Converter* engine = nullptr;
    Reader reader;
    RecordStatus status = RecordStatus::ok;
    const Record* record = nullptr;  // the record being converted

    State(const ConverterOptions& o, const RecordHandler& handler)
        : h(handler), options(text_options(o)),
          reader(reader_handler(), o.zlib_inflate ? InflateEngine::zlib : InflateEngine::fast) {
        engine = new_converter(options, Sink{h.text, h.user}, Sink{h.links, h.user});
        if (!engine) status = RecordStatus::no_memory;
    }
    ~State() {
        if (engine) free_converter(engine);
    }

    Handler reader_handler() {
        Handler r;
        r.user = this;
        r.begin = [](void* u, const Record& rec) { static_cast<State*>(u)->begin(rec); };
        r.data = [](void* u, std::string_view piece) { static_cast<State*>(u)->data(piece); };
        r.end = [](void* u, const Record&) { static_cast<State*>(u)->end(); };
        r.damaged = [](void* u, const Damage& d) { static_cast<State*>(u)->damaged(d); };
        return r;
    }

    void engine_failed(ConvertStatus got) {
        record = nullptr;
        if (got == ConvertStatus::no_memory) status = RecordStatus::no_memory;
        else status = RecordStatus::stopped;
    }

    void begin(const Record& r) {
        if (status != RecordStatus::ok) return;
        record = &r;
        // The HTTP header's charset is the caller's encoding, unless one was forced.
        if (!prepare_engine(*engine, options, r, caller_encoding(options, r))) {
            record = nullptr;
            status = RecordStatus::no_memory;
            return;
        }
        if (h.begin && h.begin(h.user, r) != 0) {
            record = nullptr;
            status = RecordStatus::stopped;
        }
    }
    void data(std::string_view piece) {
        if (status != RecordStatus::ok || !record) return;
        const ConvertStatus got =
            txtsieve::write(*engine, {reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
        if (got != ConvertStatus::ok) engine_failed(got);
    }
    void end() {
        if (status != RecordStatus::ok || !record) return;
        const ConvertStatus got = txtsieve::finish(*engine);
        if (got != ConvertStatus::ok) return engine_failed(got);
        const Record& r = *record;
        record = nullptr;
        if (h.end && h.end(h.user, r) != 0) status = RecordStatus::stopped;
    }
    // A record open when damage came ends next, with the text of what came.
    void damaged(const Damage& d) {
        if (status != RecordStatus::ok) return;
        if (h.damaged) h.damaged(h.user, d);
    }
};

RecordConverter::RecordConverter(const ConverterOptions& options, const RecordHandler& handler)
    : state_(new State(options, handler)) {}
RecordConverter::~RecordConverter() = default;

RecordStatus RecordConverter::feed(std::string_view bytes) {
    if (state_->status == RecordStatus::ok && !state_->reader.feed(bytes)) state_->status = RecordStatus::no_memory;
    return state_->status;
}

RecordStatus RecordConverter::finish() {
    if (state_->status == RecordStatus::ok && !state_->reader.finish()) state_->status = RecordStatus::no_memory;
    return state_->status;
}

std::string_view RecordConverter::encoding() const { return text_encoding(*state_->engine); }

const Counts& RecordConverter::counts() const { return state_->reader.counts(); }

// Without decoding the page's bytes pass as they are, and the text takes them
// as UTF-8 (U+FFFD for what is not).
std::string_view text_encoding(const Converter& engine) {
    const std::optional<Charset> e = page_encoding(engine);
    return e ? charset_name(*e) : std::string_view("UTF-8");
}

std::string_view link_base(const Record& record) {
    std::string_view uri = record.target_uri;
    if (uri.size() >= 2 && uri.front() == '<' && uri.back() == '>') uri = uri.substr(1, uri.size() - 2);
    return uri;
}

bool prepare_engine(Converter& engine, const ConverterOptions& options, const Record& record,
                    std::optional<Charset> caller) {
    engine.options.input_encoding = caller;
    return options.pipeline != Pipeline::layout || set_base_url(engine, link_base(record));
}

std::optional<Charset> caller_encoding(const ConverterOptions& options, const Record& record) {
    if (options.input_encoding) return options.input_encoding;
    return record.charset.empty() ? std::nullopt : charset_for_label(record.charset);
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
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = dir + "/.txtsieve-links-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

int LineBuilder::spill_failed(int error) {
    spill_error_ = error ? error : EIO;
    spilled_ = 0;
    links_.clear();
    return 1;
}

// Every byte reaches the file, or the spill has failed: a short write is
// written on from where it stopped, and a write that gives nothing (a full
// disk) is the failure.
bool LineBuilder::spill(std::string_view bytes) {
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
    if (out_.write(out_.user, line_.data(), line_.size()) != 0) failed_ = true;
    line_.clear();
    return failed_ ? 1 : 0;
}

void LineBuilder::head(std::string_view encoding) {
    if (head_out_) return;
    head_out_ = true;
    begin_json_record(line_, {record_->target_uri, record_->date, record_->record_id, record_->status, encoding});
}

void LineBuilder::begin(const Record& record) {
    record_ = &record;
    spill_error_ = 0;
    head_out_ = line_out_ = false;
    line_.clear();
    links_.clear();
    spilled_ = 0;
    text_ = JsonString{};
}

int LineBuilder::text(const char* data, std::size_t size, std::string_view encoding) {
    if (failed()) return 1;
    if (!record_) return 0;
    head(encoding);
    append_json_piece(text_, line_, std::string_view(data, size));
    if (line_.size() < kLineChunk) return failed_ ? 1 : 0;
    line_out_ = true;
    return flush();
}

int LineBuilder::links(const char* data, std::size_t size) {
    if (failed()) return 1;
    if (!record_) return 0;
    links_.append(data, size);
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
    end_json_links(links, line_, truncation_name(truncated_));
    truncated_ = Truncation::none;
    return flush();
}

int LineBuilder::end(std::string_view encoding) {
    if (failed()) {
        record_ = nullptr;
        return 1;
    }
    if (!record_) return 0;
    head(encoding);
    truncated_ = record_->truncated;
    record_ = nullptr;
    return links_out();
}

void LineBuilder::abandon() {
    if (!record_) return;
    record_ = nullptr;
    if (line_out_) links_out();
    line_.clear();
    spilled_ = 0;
}

struct LinesConverter::State {
    LinesOutput out;
    LineBuilder line;
    RecordConverter records;

    State(const ConverterOptions& options, const LinesOutput& output)
        : out(output), line(output), records(options, handler()) {}

    RecordHandler handler() {
        RecordHandler h;
        h.user = this;
        h.begin = [](void* u, const Record& r) {
            static_cast<State*>(u)->line.begin(r);
            return 0;
        };
        h.text = [](void* u, const char* data, std::size_t size) {
            auto* s = static_cast<State*>(u);
            return s->line.text(data, size, s->records.encoding());
        };
        h.links = [](void* u, const char* data, std::size_t size) { return static_cast<State*>(u)->line.links(data, size); };
        h.end = [](void* u, const Record&) {
            auto* s = static_cast<State*>(u);
            return s->line.end(s->records.encoding());
        };
        h.damaged = [](void* u, const Damage& d) {
            auto* s = static_cast<State*>(u);
            if (s->out.damaged && !s->line.failed()) s->out.damaged(s->out.user, d);
        };
        return h;
    }
};

LinesConverter::LinesConverter(const ConverterOptions& options, const LinesOutput& output)
    : state_(new State(options, output)) {}
LinesConverter::~LinesConverter() = default;

LinesStatus LinesConverter::feed(std::string_view bytes) { return state_->records.feed(bytes); }
LinesStatus LinesConverter::finish() { return state_->records.finish(); }
const Counts& LinesConverter::counts() const { return state_->records.counts(); }
int LinesConverter::spill_error() const { return state_->line.spill_error(); }

}  // namespace txtsieve::warc
