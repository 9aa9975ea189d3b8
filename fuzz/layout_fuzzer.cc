// The layout on any bytes, through the library's stream: no crash, the same
// text and links whether the page comes whole, one byte at a time or cut at
// points drawn from the input, and a text that keeps the layout's promises
// (valid UTF-8, never two blank lines, one line end at the end or nothing);
// the plain build's library (the tokenizer's states and the tree stage's
// rules without their shortcuts, the plain scans) lays it out the same. The
// Markdown format too: the same under every split and in the plain build,
// valid UTF-8, and the links of the text format. The main content as
// Markdown: the same under every split, valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "plain_library.h"
#include "txtsieve/txtsieve.h"

namespace {

using txtsieve::fuzz::check;

struct Out {
    std::string text, links;
};

int append_text(void* user, const char* data, size_t size) {
    static_cast<Out*>(user)->text.append(data, size);
    return 0;
}
int append_links(void* user, const char* data, size_t size) {
    static_cast<Out*>(user)->links.append(data, size);
    return 0;
}

// `out` must be the object the sinks of `s` write to, and `cuts` must ascend without passing the
// page's end, since each length is a difference of neighbours. The result is a copy, because the
// next pass clears `out`.
Out lay_out(txtsieve_stream* s, Out& out, std::string_view page, const std::vector<std::size_t>& cuts) {
    out = {};
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        check(txtsieve_stream_write(s, page.data() + at, cut - at) == 0, "write");
        at = cut;
    }
    check(txtsieve_stream_write(s, page.data() + at, page.size() - at) == 0, "write");
    check(txtsieve_stream_finish(s) == 0, "finish");
    return out;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte in lead position matches none and gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    Out out;
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_LAYOUT, append_text, append_links, &out);
    check(s != nullptr, "a stream");
    check(txtsieve_stream_set_base_url(s, "http://example.com/a/b") == 0, "a base URL");
    const Out whole = lay_out(s, out, page, {});
    check(valid_utf8(whole.text) && valid_utf8(whole.links), "valid UTF-8");
    check(whole.text.find("\n\n\n") == std::string::npos, "two blank lines");
    check(whole.text.empty() || (whole.text.back() == '\n' && whole.text[0] != '\n'), "the ends of the text");

    const fuzz::PlainLibrary& plain = fuzz::plain_library();
    Out plain_out;
    txtsieve_stream* const p = plain.stream_new(437, TXTSIEVE_LAYOUT, append_text, append_links, &plain_out);
    check(p != nullptr && plain.stream_set_base_url(p, "http://example.com/a/b") == 0, "a stream of the plain build");
    check(plain.stream_write(p, page.data(), page.size()) == 0 && plain.stream_finish(p) == 0, "the plain build's layout");
    plain.stream_free(p);
    check(plain_out.text == whole.text && plain_out.links == whole.links, "the plain build's text and links");

    std::vector<std::size_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = i;
    const Out split = lay_out(s, out, page, bytes);
    check(split.text == whole.text && split.links == whole.links, "one byte at a time");

    std::vector<std::size_t> cuts;
    std::uint32_t rng = 2166136261u;
    for (const char c : page) rng = (rng ^ static_cast<unsigned char>(c)) * 16777619u;
    for (std::size_t at = 0; size > 0;) {
        rng = rng * 1664525u + 1013904223u;
        at += 1 + (rng >> 8) % 97;
        if (at >= size) break;
        cuts.push_back(at);
    }
    const Out cut = lay_out(s, out, page, cuts);
    check(cut.text == whole.text && cut.links == whole.links, "cut at random points");
    txtsieve_stream_free(s);

    Out md_out;
    txtsieve_stream* const md = txtsieve_stream_new(437, TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN, append_text, append_links, &md_out);
    check(md != nullptr && txtsieve_stream_set_base_url(md, "http://example.com/a/b") == 0, "a Markdown stream");
    const Out md_whole = lay_out(md, md_out, page, {});
    check(valid_utf8(md_whole.text), "valid UTF-8 Markdown");
    check(md_whole.links == whole.links, "the Markdown's links are the text's");
    check(md_whole.text.empty() || md_whole.text.back() == '\n', "the Markdown's end");
    const Out md_split = lay_out(md, md_out, page, bytes);
    check(md_split.text == md_whole.text, "Markdown one byte at a time");
    const Out md_cut = lay_out(md, md_out, page, cuts);
    check(md_cut.text == md_whole.text, "Markdown cut at random points");
    txtsieve_stream_free(md);
    Out plain_md;
    txtsieve_stream* const pm = plain.stream_new(437, TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN, append_text, append_links, &plain_md);
    check(pm != nullptr && plain.stream_set_base_url(pm, "http://example.com/a/b") == 0, "a Markdown stream of the plain build");
    check(plain.stream_write(pm, page.data(), page.size()) == 0 && plain.stream_finish(pm) == 0, "the plain build's Markdown");
    plain.stream_free(pm);
    check(plain_md.text == md_whole.text, "the plain build's Markdown");

    Out mm_out;
    txtsieve_stream* const mm =
        txtsieve_stream_new(437, TXTSIEVE_LAYOUT | TXTSIEVE_MAIN | TXTSIEVE_MARKDOWN, append_text, append_links, &mm_out);
    check(mm != nullptr && txtsieve_stream_set_base_url(mm, "http://example.com/a/b") == 0, "a main Markdown stream");
    const Out mm_whole = lay_out(mm, mm_out, page, {});
    check(valid_utf8(mm_whole.text), "valid UTF-8 main Markdown");
    const Out mm_cut = lay_out(mm, mm_out, page, cuts);
    check(mm_cut.text == mm_whole.text && mm_cut.links == mm_whole.links, "main Markdown cut at random points");
    txtsieve_stream_free(mm);
    return 0;
}
