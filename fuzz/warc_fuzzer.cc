// The WARC reader on the fuzz input, once whole and once in pieces whose
// sizes the input's last bytes pick, and once more inflating with zlib
// where the build has ISA-L: all readings must tell the same, every
// begin must meet one end (a damage of the record comes right before it, and
// marks it damaged), and every payload written as JSON
// must come out valid UTF-8 with no raw control character. Then the JSON
// Lines of the whole conversion (the first byte picks the layout or the old
// rules), whole and in pieces: the same bytes, each line one valid object.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "warc/json_lines.h"
#include "warc/warc_convert.h"
#include "warc/warc_reader.h"
#include "warc/warc_test_support.h"

using namespace txtsieve::warc;

namespace {

using txtsieve::fuzz::check;

// Whether `s` is well-formed UTF-8 holding no control character (C0, DEL, C1).
bool clean_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // C0 and C1 are left out because they could only begin overlong forms, and F5 upwards
        // because they would lie beyond U+10FFFF. n counts the continuation bytes, not the whole
        // length.
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1Fu;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0Fu;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07u;
        else return false;
        // The last byte needed is at i + n: a lone C3 at the end has i + n equal to the size and
        // is refused before it is read past.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3Fu);
        }
        // Indexed by n, the least value that needs that many continuation bytes: E0 80 80 gives 0,
        // below 0x800, and is refused as overlong. The bound 0x9F refuses C1 controls, such as C2
        // 85 for U+0085.
        constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F) return false;
        i += n + 1;
    }
    return true;
}

struct Checked {
    testing::Transcript transcript;
    Handler inner;  // the transcript's own functions
    bool open = false;
    bool end_due = false;  // the open record was damaged: its end comes next
    std::size_t ends = 0, cut = 0;
    JsonString json;
    std::string line;
};

Handler checked_handler(Checked& c) {
    c.inner = c.transcript.handler();
    Handler h = c.inner;
    h.user = &c;
    h.begin = [](void* u, const Record& r) {
        auto* c = static_cast<Checked*>(u);
        check(!c->open, "a begin inside a record");
        check(r.truncated != Truncation::damaged, "damage is not known at a begin");
        c->open = true;
        c->line.clear();
        begin_json_record(c->line, {r.target_uri, r.date, r.record_id, r.status, "UTF-8"});
        c->inner.begin(&c->transcript, r);
    };
    h.data = [](void* u, std::string_view piece) {
        auto* c = static_cast<Checked*>(u);
        check(c->open && !c->end_due, "data outside a record");
        append_json_piece(c->json, c->line, piece);
        c->inner.data(&c->transcript, piece);
    };
    h.end = [](void* u, const Record& r) {
        auto* c = static_cast<Checked*>(u);
        check(c->open, "an end outside a record");
        check(c->end_due == (r.truncated == Truncation::damaged), "a damaged record's end says so");
        c->open = c->end_due = false;
        ++c->ends;
        if (r.truncated != Truncation::none) ++c->cut;
        end_json_record(c->json, c->line, "");
        check(c->line.back() == '\n' && c->line.find('\n') == c->line.size() - 1, "one line a record");
        check(clean_utf8(std::string_view(c->line).substr(0, c->line.size() - 1)), "valid UTF-8 without controls");
        c->inner.end(&c->transcript, r);
    };
    h.damaged = [](void* u, const Damage& d) {
        auto* c = static_cast<Checked*>(u);
        check(d.record_open == c->open && !c->end_due, "a damage says whether a record was open");
        c->end_due = d.record_open;
        c->inner.damaged(&c->transcript, d);
    };
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    Checked whole;
    {
        Reader reader(checked_handler(whole));
        check(reader.feed(file) && reader.finish(), "memory enough");
        check(!whole.open, "a record left open at the end");
        check(reader.counts().converted == whole.ends, "the count of records converted");
        check(reader.counts().truncated == whole.cut, "the count of records cut short");
        check(reader.counts().bytes_in == size, "the bytes fed");
    }
    Checked pieces;
    {
        Reader reader(checked_handler(pieces));
        std::size_t at = 0, k = 0;
        while (at < size) {
            const std::size_t n = 1 + data[(size - 1 - k++ % size)] % 97;
            check(reader.feed(file.substr(at, n)), "memory enough in pieces");
            at += std::min(n, size - at);
        }
        check(reader.finish(), "memory enough at the end");
    }
    check(whole.transcript.log == pieces.transcript.log, "pieces tell what the whole tells");
    // zlib alone, where this build inflates with ISA-L: the same records,
    // damage and offsets.
    if (have_fast_inflate()) {
        Checked by_zlib;
        Reader reader(checked_handler(by_zlib), InflateEngine::zlib);
        check(reader.feed(file) && reader.finish(), "memory enough for zlib");
        check(by_zlib.transcript.log == whole.transcript.log, "zlib tells what ISA-L tells");
    }

    txtsieve::Conversion options;
    options.decode = true;
    if (size > 0 && (data[0] & 1)) options.pipeline = txtsieve::Pipeline::layout;
    std::string lines[2];
    for (int split = 0; split < 2; ++split) {
        LinesOutput out;
        out.user = &lines[split];
        out.write = [](void* u, const char* d, std::size_t n) {
            static_cast<std::string*>(u)->append(d, n);
            return 0;
        };
        LinesConverter converter(options, out);
        if (split == 0) {
            check(converter.feed(file) == LinesStatus::ok, "the lines of the whole file");
        } else {
            for (std::size_t at = 0; at < size; at += 1 + data[at] % 61)
                check(converter.feed(file.substr(at, 1 + data[at] % 61)) == LinesStatus::ok, "the lines in pieces");
        }
        check(converter.finish() == LinesStatus::ok, "the end of the lines");
    }
    check(lines[0] == lines[1], "the lines in pieces are the lines of the whole");
    std::size_t line_count = 0;
    for (std::string_view rest = lines[0]; !rest.empty();) {
        const std::size_t lf = rest.find('\n');
        check(lf != std::string_view::npos, "every line ends");
        const std::string_view line = rest.substr(0, lf);
        check(line.starts_with("{\"uri\":\"") && (line.ends_with("]}") || line.ends_with("\"}")), "a line is an object");
        ++line_count;
        check(clean_utf8(line), "a line is valid UTF-8 without controls");
        rest.remove_prefix(lf + 1);
    }
    check(line_count == whole.ends, "a line for every record ended, damaged ones too");
    return 0;
}
