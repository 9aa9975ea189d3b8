// Throughput of the HTML tokenizer alone, pages held in memory and fed in
// 256 KiB pieces to a callback that only counts: on real pages (Python's
// manual as Debian installs it, or the folder TXTSIEVE_BENCH_PAGES names),
// on generated prose with few tags, and on generated dense markup.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "html/tokenizer.h"

namespace {

namespace fs = std::filesystem;
using namespace txtsieve::html;

// Pages are built or loaded before the timed loop and handed to tokenize, which runs one Tokenizer
// over them: reset, feed in pieces, finish, page after page. The tokenizer calls count for its
// tokens with a pointer to Counts, and count reaches back through that struct to switch the state
// of the tokenizer that is calling it. The token total runs on across pages and iterations and is
// shown to the benchmark library at the end, so the counting has a visible result. The byte total
// behind the reported speed comes from the page sizes, not from the tokens.
struct Counts {
    Tokenizer* t;
    std::size_t tokens = 0, bytes = 0;
};

// Counts, and switches the states a tree builder would, so that scripts and
// styles are read as the text they are.
void count(void* user, const Token& token) {
    Counts& c = *static_cast<Counts*>(user);
    ++c.tokens;
    c.bytes += token.data.size() + token.attributes.size();
    if (token.kind == TokenKind::start_tag) {
        // The switch has to happen inside the callback, before the tokenizer goes on to the text
        // behind the tag; made later, a "<b>" within a script could already have come out as a
        // tag.
        if (token.name == "script") tokenizer_set_state(*c.t, State::script_data);
        if (token.name == "style") tokenizer_set_state(*c.t, State::rawtext);
        if (token.name == "title" || token.name == "textarea") tokenizer_set_state(*c.t, State::rcdata);
    }
}

std::vector<std::string> real_pages() {
    const char* env = std::getenv("TXTSIEVE_BENCH_PAGES");
    const fs::path dir = env ? env : "/usr/share/doc/python3-doc/html";
    std::vector<fs::path> names;
    // With an error code in place of exceptions, a missing folder gives an empty list, and an
    // error midway ends the walk with the names found so far.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".html" || it->path().extension() == ".htm") names.push_back(it->path());
    // The walk's order is unspecified and the size limit below keeps only the front of this list,
    // so without sorting two runs could measure different pages.
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    std::size_t total = 0;
    for (const fs::path& name : names) {
        std::ifstream in(name, std::ios::binary);
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        total += pages.back().size();
        // Tested after the page is added: the page that passes 64 MiB is kept whole, so one larger
        // page alone is still measured.
        if (total > (64u << 20)) break;
    }
    return pages;
}

// Prose in long paragraphs, now and then a link, an entity or emphasis.
std::string prose() {
    // Sixteen entries, matching the % 16 below; change both together. The second word holds a
    // two-byte UTF-8 character, so the prose is not pure ASCII.
    static const char* const words[] = {"the", "caf\xC3\xA9", "garden", "needs", "water", "and", "sun", "every",
                                        "day", "while", "tomatoes", "grow", "beans", "climb", "slowly", "north"};
    // A fixed seed, and a generator whose sequence the C++ standard fixes, give the same page in
    // each run, so timings can be compared.
    std::mt19937 rng(1);
    std::string page = "<!DOCTYPE html><html><head><title>Prose</title></head><body>\n";
    while (page.size() < (32u << 20)) {
        page += "<p>";
        // 80 to 279 items a paragraph, n being drawn once at its start.
        for (int i = 0, n = 80 + static_cast<int>(rng() % 200); i < n; ++i) {
            page += i ? " " : "";
            // One item in 64 on average is a link, one an entity and one an emphasised word; the
            // other 61 are plain words.
            switch (rng() % 64) {
                case 0: page += "<a href=\"https://example.org/page.html\">link</a>"; break;
                case 1: page += "&amp;"; break;
                case 2: page += "<em>"; page += words[rng() % 16]; page += "</em>"; break;
                default: page += words[rng() % 16];
            }
        }
        page += "</p>\n";
    }
    return page;
}

// Short text between many tags with attributes, as navigation and tables are.
std::string markup() {
    std::mt19937 rng(2);
    std::string page = "<!DOCTYPE html><html><head><title>Markup</title></head><body>\n";
    // The four shapes are equally likely and are not kept balanced: a div may stay open or be
    // closed twice, which is no matter here since count builds no tree. Between them they have
    // double-quoted, single-quoted and unquoted attribute values, and named and numeric entities.
    while (page.size() < (32u << 20)) {
        switch (rng() % 4) {
            case 0: page += "<div class=\"nav-item active\" id=\"n" + std::to_string(rng() % 999) + "\">"; break;
            case 1: page += "<li><a href=\"/docs/page" + std::to_string(rng() % 999) + ".html\" title='go'>Item</a></li>\n"; break;
            case 2: page += "<tr><td class=num>12&nbsp;345</td><td>&#x2013;</td></tr>\n"; break;
            default: page += "</div><!-- end of item -->\n<br/>";
        }
    }
    return page;
}

void tokenize(benchmark::State& state, const std::vector<std::string>& pages) {
    Tokenizer t;
    Counts c{&t};
    std::size_t bytes = 0;
    constexpr std::size_t kPiece = 256u << 10;
    for (auto _ : state) {
        for (const std::string& page : pages) {
            // The tokenizer is shared by the pages, so each starts with a reset; otherwise a page
            // ending inside a script would colour how the next one is read.
            tokenizer_reset(t);
            for (std::size_t at = 0; at < page.size(); at += kPiece)
                tokenizer_feed(t, std::string_view(page).substr(at, kPiece), count, &c);
            tokenizer_finish(t, count, &c);
            bytes += page.size();
        }
    }
    benchmark::DoNotOptimize(c.tokens);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_TokenizerRealPages(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static loads the pages on the first call only.
    static const std::vector<std::string> pages = real_pages();
    if (pages.empty()) return state.SkipWithError("no pages: set TXTSIEVE_BENCH_PAGES to a folder of HTML pages");
    state.SetLabel(std::to_string(pages.size()) + " pages");
    tokenize(state, pages);
}
BENCHMARK(BM_TokenizerRealPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TokenizerProse(benchmark::State& state) {
    static const std::vector<std::string> pages{prose()};
    tokenize(state, pages);
}
BENCHMARK(BM_TokenizerProse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TokenizerMarkup(benchmark::State& state) {
    static const std::vector<std::string> pages{markup()};
    tokenize(state, pages);
}
BENCHMARK(BM_TokenizerMarkup)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 MB of one short piece of markup over and over: what the slow paths cost.
void BM_TokenizerRepeated(benchmark::State& state) {
    // The first piece needs its explicit length: made from a plain literal, the view would stop at
    // the NUL and be empty, and the loop that grows the page would never end. The registration's
    // range 0 to 14 has to cover exactly these fifteen entries.
    static const std::string_view pieces[] = {std::string_view("\0", 1), "<", "&", "</", "<a b=\"c&amp;d\"\r\n>", "&notin", "&#x41;",
                                         "<!--", "<a\r\nb>", "a\r\n", "<x y", "<!DOCTYPE a>", "\r", "<a href=", "&nbsp;"};
    const std::string_view piece = pieces[state.range(0)];
    std::string page;
    while (page.size() < (16u << 20)) page += piece;
    std::string label;
    // Control characters are spelled out to keep the label readable on one line: "a\r\n" is shown
    // as a, \r, \n in five visible characters.
    for (const char c : piece) label += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == 0 ? "\\0" : std::string(1, c);
    state.SetLabel(label);
    tokenize(state, {page});
}
BENCHMARK(BM_TokenizerRepeated)->DenseRange(0, 14)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
