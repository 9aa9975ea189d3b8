// MB/s of the layout on real pages held in memory, one core: the tokenizer
// and the layout alone on the pages' UTF-8, and the whole library stream
// (sniffer, decoder, tokenizer, layout) against the old rules' stream.
//
//   layout_bench [--runs=N] [--way=K] FILE_OR_DIR...
//
// Reads every .htm and .html file named or beneath a folder named, up to
// 512 MB, then runs each way N times (5) in turn and prints the lowest and
// highest MB/s (of the pages' bytes); --way=K runs the K-th way (from 0) alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html/tokenizer.h"
#include "html/tree_stage_rules.h"
#include "render/text_renderer.h"
#include "txtsieve/txtsieve.h"

namespace fs = std::filesystem;
using namespace txtsieve;

namespace {

std::size_t sunk = 0;  // bytes the sinks saw, so that no work is left out

void count_bytes(void*, std::string_view bytes) { sunk += bytes.size(); }
int count_sink(void*, const char*, size_t size) {
    sunk += size;
    return 0;
}

// The tree stage on the text renderer, as the library has them: the stage
// steers the tokenizer itself.
struct Html {
    html::Tokenizer tokenizer;
    html::TreeStage<render::TextRenderer> stage;
};

constexpr html::TokenCallback kOnToken = html::tree_token<render::TextRenderer>;

void begin(Html& h) {
    html::tokenizer_reset(h.tokenizer);
    html::tree_reset(h.stage, {}, &h.tokenizer);
    render::text_renderer_reset(h.stage.renderer, false, {count_bytes, nullptr, count_bytes, nullptr});
}

void tokenizer_and_layout(const std::vector<std::string>& pages) {
    static auto h = std::make_unique<Html>();
    for (const std::string& page : pages) {
        begin(*h);
        html::tokenizer_feed(h->tokenizer, page, kOnToken, &h->stage);
        html::tokenizer_finish(h->tokenizer, kOnToken, &h->stage);
    }
}

// The tokens of every page, as the tokenizer gave them with the layout
// steering it, so that the layout can be timed without the tokenizer. Each
// page's tokens are kept as the tokenizer hands them on, their views into
// one buffer, so that the replay costs no more than a loop over them.
struct Span {
    std::size_t at, size;
};
struct RecordedToken {
    html::TokenKind kind;
    Span name, data;
    std::size_t first_attribute, attributes;
    bool self_closing;
};
struct RecordedPage {
    std::string bytes;
    std::vector<std::pair<Span, Span>> attribute_spans;
    std::vector<RecordedToken> token_spans;
    std::vector<html::Attribute> attributes;
    std::vector<html::Token> tokens;
};
std::vector<RecordedPage> recorded;

Span keep(RecordedPage& page, std::string_view bytes) {
    const Span span{page.bytes.size(), bytes.size()};
    page.bytes.append(bytes);
    return span;
}

void record_token(void* user, const html::Token& token) {
    RecordedPage& page = recorded.back();
    RecordedToken r{token.kind, keep(page, token.name), keep(page, token.data), page.attribute_spans.size(),
                    token.attributes.size(), token.self_closing};
    for (const html::Attribute& a : token.attributes) {
        const Span name = keep(page, a.name);
        page.attribute_spans.emplace_back(name, keep(page, a.value));
    }
    page.token_spans.push_back(r);
    kOnToken(&static_cast<Html*>(user)->stage, token);
}

// The views, once the page's buffer no longer moves.
void fix_views(RecordedPage& page) {
    const auto view = [&](Span s) { return std::string_view(page.bytes).substr(s.at, s.size); };
    for (const auto& [name, value] : page.attribute_spans) page.attributes.push_back({view(name), view(value)});
    for (const RecordedToken& r : page.token_spans) {
        html::Token t;
        t.kind = r.kind;
        t.name = view(r.name);
        t.data = view(r.data);
        t.attributes = std::span<const html::Attribute>(page.attributes).subspan(r.first_attribute, r.attributes);
        t.self_closing = r.self_closing;
        page.tokens.push_back(t);
    }
    page.attribute_spans = {};
    page.token_spans = {};
}

void record(const std::vector<std::string>& pages) {
    auto h = std::make_unique<Html>();
    for (const std::string& page : pages) {
        recorded.emplace_back();
        begin(*h);
        html::tokenizer_feed(h->tokenizer, page, record_token, h.get());
        html::tokenizer_finish(h->tokenizer, record_token, h.get());
        fix_views(recorded.back());
    }
}

// Through the callback the library hands the tokenizer: the tokenizer the
// stage steers is only told, never run.
void layout_alone(const std::vector<std::string>&) {
    static auto h = std::make_unique<Html>();
    for (const RecordedPage& page : recorded) {
        begin(*h);
        for (const html::Token& t : page.tokens) kOnToken(&h->stage, t);
    }
}

void count_token(void*, const html::Token& token) { sunk += token.data.size() + 1; }

void tokenizer_alone(const std::vector<std::string>& pages) {
    static auto t = std::make_unique<html::Tokenizer>();
    for (const std::string& page : pages) {
        html::tokenizer_reset(*t);
        html::tokenizer_feed(*t, page, count_token, nullptr);
        html::tokenizer_finish(*t, count_token, nullptr);
    }
}

void library_stream(const std::vector<std::string>& pages, unsigned flags) {
    txtsieve_stream* s = txtsieve_stream_new(437, flags, count_sink, count_sink, nullptr);
    for (const std::string& page : pages) {
        txtsieve_stream_write(s, page.data(), page.size());
        txtsieve_stream_finish(s);
    }
    txtsieve_stream_free(s);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int only = -1;  // --way=K: that way alone, for a profiler
    std::vector<std::string> pages;
    std::size_t total = 0;
    constexpr std::size_t kMost = std::size_t{512} << 20;
    const auto take = [&](const fs::path& p) {
        const std::string ext = p.extension().string();
        if ((ext != ".htm" && ext != ".html") || total >= kMost) return;
        std::ifstream in(p, std::ios::binary);
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        total += pages.back().size();
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--way=", 6) == 0) {
            only = std::atoi(argv[i] + 6);
            continue;
        }
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::recursive_directory_iterator(argv[i], ec))
                if (e.is_regular_file(ec)) found.push_back(e.path());
            std::sort(found.begin(), found.end());
            for (const fs::path& p : found) take(p);
        } else {
            take(argv[i]);
        }
    }
    if (pages.empty()) {
        std::fprintf(stderr, "usage: layout_bench [--runs=N] FILE_OR_DIR...\n");
        return 2;
    }
    struct Way {
        const char* name;
        void (*run)(const std::vector<std::string>&);
        double low = 1e300, high = 0;
    };
    Way ways[] = {
        {"tokenizer alone (UTF-8 in memory)", tokenizer_alone},
        {"layout alone (its tokens recorded before)", layout_alone},
        {"tokenizer + layout (UTF-8 in memory)", tokenizer_and_layout},
        {"library stream, TXTSIEVE_LAYOUT", [](const std::vector<std::string>& p) { library_stream(p, TXTSIEVE_LAYOUT); }},
        {"library stream, old rules UTF8|LF|DROP_SCRIPTS",
         [](const std::vector<std::string>& p) { library_stream(p, TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS); }},
    };
    if (only < 0 || only == 1) record(pages);
    // The ways take turns, so that the machine's noise falls on each alike.
    for (int r = 0; r < runs; ++r) {
        for (Way& w : ways) {
            if (only >= 0 && &w != &ways[only]) continue;
            const auto start = std::chrono::steady_clock::now();
            w.run(pages);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double mbs = static_cast<double>(total) / 1e6 / seconds;
            w.low = std::min(w.low, mbs);
            w.high = std::max(w.high, mbs);
        }
    }
    std::printf("%zu pages, %.1f MB, %d runs each\n", pages.size(), static_cast<double>(total) / 1e6, runs);
    for (const Way& w : ways)
        if (w.high > 0) std::printf("  %-50s %7.0f - %7.0f MB/s\n", w.name, w.low, w.high);
    return sunk == 0;
}
