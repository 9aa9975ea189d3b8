#include "warc/warc_convert.h"

#include <new>
#include <string>

#include "warc/json_lines.h"

namespace txtsieve::warc {

struct LinesConverter::State {
    LinesOutput out;
    Converter* engine = nullptr;
    Reader reader;
    LinesStatus status = LinesStatus::ok;
    bool in_record = false;
    bool line_out = false;  // some of this record's line has been written
    std::string line;       // the line not yet written
    std::string links;      // this record's links, one a line
    JsonString text;

    State(const ConverterOptions& options, const LinesOutput& output) : out(output), reader(handler()) {
        ConverterOptions o = options;
        o.utf8 = true;
        o.lf = true;
        o.pipe_rule = false;
        engine = new_converter(o, Sink{&State::text_piece, this}, Sink{&State::links_piece, this});
        if (!engine) status = LinesStatus::no_memory;
        line.reserve(2 * kLineChunk);
    }
    ~State() {
        if (engine) free_converter(engine);
    }

    Handler handler() {
        Handler h;
        h.user = this;
        h.begin = [](void* u, const Record& r) { static_cast<State*>(u)->begin(r); };
        h.data = [](void* u, std::string_view piece) { static_cast<State*>(u)->data(piece); };
        h.end = [](void* u) { static_cast<State*>(u)->end(); };
        h.damaged = [](void* u, const Damage& d) { static_cast<State*>(u)->damaged(d); };
        return h;
    }

    void flush() {
        if (status != LinesStatus::ok || line.empty()) return;
        if (out.write(out.user, line.data(), line.size()) != 0) status = LinesStatus::stopped;
        line.clear();
    }

    static int text_piece(void* u, const char* data, std::size_t size) {
        auto* s = static_cast<State*>(u);
        append_json_piece(s->text, s->line, std::string_view(data, size));
        if (s->line.size() >= kLineChunk) {
            s->line_out = true;
            s->flush();
        }
        return s->status == LinesStatus::ok ? 0 : 1;
    }
    static int links_piece(void* u, const char* data, std::size_t size) {
        static_cast<State*>(u)->links.append(data, size);
        return 0;
    }

    void engine_failed(ConvertStatus got) {
        if (got == ConvertStatus::no_memory) status = LinesStatus::no_memory;
        else if (status == LinesStatus::ok) status = LinesStatus::stopped;
    }

    void begin(const Record& r) {
        if (status != LinesStatus::ok) return;
        in_record = true;
        line_out = false;
        line.clear();
        links.clear();
        text = JsonString{};
        // The text is UTF-8 whatever the page held: bytes that are no UTF-8
        // become U+FFFD on the way into the line.
        begin_json_record(line, {r.target_uri, r.date, r.record_id, r.status, "UTF-8"});
    }
    void data(std::string_view piece) {
        if (status != LinesStatus::ok || !in_record) return;
        const ConvertStatus got = txtsieve::write(*engine, {reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
        if (got != ConvertStatus::ok) engine_failed(got);
    }
    void end() {
        if (status != LinesStatus::ok || !in_record) return;
        in_record = false;
        const ConvertStatus got = txtsieve::finish(*engine);
        if (got != ConvertStatus::ok) return engine_failed(got);
        end_json_record(text, line, links);
        flush();
    }
    void damaged(const Damage& d) {
        if (in_record) {
            in_record = false;
            txtsieve::reset(*engine);
            if (line_out) {
                end_json_record(text, line, links);
                flush();
            }
            line.clear();
        }
        if (out.damaged && status == LinesStatus::ok) out.damaged(out.user, d);
    }
};

LinesConverter::LinesConverter(const ConverterOptions& options, const LinesOutput& output)
    : state_(new State(options, output)) {}
LinesConverter::~LinesConverter() = default;

LinesStatus LinesConverter::feed(std::string_view bytes) {
    if (state_->status == LinesStatus::ok) state_->reader.feed(bytes);
    return state_->status;
}

LinesStatus LinesConverter::finish() {
    if (state_->status == LinesStatus::ok) state_->reader.finish();
    return state_->status;
}

const Counts& LinesConverter::counts() const { return state_->reader.counts(); }

}  // namespace txtsieve::warc
