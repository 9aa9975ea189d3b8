#include "warc/warc_convert.h"

#include <new>
#include <string>

#include "warc/json_lines.h"

namespace txtsieve::warc {

struct RecordConverter::State {
    RecordHandler h;
    Converter* engine = nullptr;
    Reader reader;
    RecordStatus status = RecordStatus::ok;
    const Record* record = nullptr;  // the record being converted

    State(const ConverterOptions& options, const RecordHandler& handler) : h(handler), reader(reader_handler()) {
        ConverterOptions o = options;
        o.utf8 = true;
        o.lf = true;
        o.pipe_rule = false;
        engine = new_converter(o, Sink{h.text, h.user}, Sink{h.links, h.user});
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
        r.end = [](void* u) { static_cast<State*>(u)->end(); };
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
    void damaged(const Damage& d) {
        if (status != RecordStatus::ok) return;
        if (record) {
            record = nullptr;
            txtsieve::reset(*engine);
        }
        if (h.damaged) h.damaged(h.user, d);
    }
};

RecordConverter::RecordConverter(const ConverterOptions& options, const RecordHandler& handler)
    : state_(new State(options, handler)) {}
RecordConverter::~RecordConverter() = default;

RecordStatus RecordConverter::feed(std::string_view bytes) {
    if (state_->status == RecordStatus::ok) state_->reader.feed(bytes);
    return state_->status;
}

RecordStatus RecordConverter::finish() {
    if (state_->status == RecordStatus::ok) state_->reader.finish();
    return state_->status;
}

// The old rules pass the page's bytes as they are, and the lines take them as
// UTF-8 (U+FFFD for what is not).
std::string_view RecordConverter::encoding() const { return "UTF-8"; }

const Counts& RecordConverter::counts() const { return state_->reader.counts(); }

struct LinesConverter::State {
    LinesOutput out;
    RecordConverter records;
    bool failed = false;    // a write failed
    bool head_out = false;  // this record's line has begun (its fields are in `line`)
    bool line_out = false;  // some of this record's line has been written
    const Record* record = nullptr;
    std::string line;       // the line not yet written
    std::string links;      // this record's links, one a line
    JsonString text;

    State(const ConverterOptions& options, const LinesOutput& output) : out(output), records(options, handler()) {
        line.reserve(2 * kLineChunk);
    }

    RecordHandler handler() {
        RecordHandler h;
        h.user = this;
        h.begin = [](void* u, const Record& r) { return static_cast<State*>(u)->begin(r); };
        h.text = [](void* u, const char* data, std::size_t size) { return static_cast<State*>(u)->text_piece(data, size); };
        h.links = [](void* u, const char* data, std::size_t size) {
            static_cast<State*>(u)->links.append(data, size);
            return 0;
        };
        h.end = [](void* u, const Record&) { return static_cast<State*>(u)->end(); };
        h.damaged = [](void* u, const Damage& d) { static_cast<State*>(u)->damaged(d); };
        return h;
    }

    int flush() {
        if (failed || line.empty()) return failed ? 1 : 0;
        if (out.write(out.user, line.data(), line.size()) != 0) failed = true;
        line.clear();
        return failed ? 1 : 0;
    }

    // The fields go out with the first text, once the encoding is known.
    void head() {
        if (head_out) return;
        head_out = true;
        begin_json_record(line, {record->target_uri, record->date, record->record_id, record->status, records.encoding()});
    }

    int begin(const Record& r) {
        record = &r;
        head_out = line_out = false;
        line.clear();
        links.clear();
        text = JsonString{};
        return 0;
    }
    int text_piece(const char* data, std::size_t size) {
        head();
        append_json_piece(text, line, std::string_view(data, size));
        if (line.size() < kLineChunk) return 0;
        line_out = true;
        return flush();
    }
    int end() {
        head();
        end_json_record(text, line, links);
        record = nullptr;
        return flush();
    }
    void damaged(const Damage& d) {
        if (record) {
            if (line_out) {
                end_json_record(text, line, links);
                flush();
            }
            line.clear();
            record = nullptr;
        }
        if (out.damaged && !failed) out.damaged(out.user, d);
    }
};

LinesConverter::LinesConverter(const ConverterOptions& options, const LinesOutput& output)
    : state_(new State(options, output)) {}
LinesConverter::~LinesConverter() = default;

LinesStatus LinesConverter::feed(std::string_view bytes) { return state_->records.feed(bytes); }
LinesStatus LinesConverter::finish() { return state_->records.finish(); }
const Counts& LinesConverter::counts() const { return state_->records.counts(); }

}  // namespace txtsieve::warc
