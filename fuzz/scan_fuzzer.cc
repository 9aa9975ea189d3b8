// Each SIMD or word-at-a-time scan against its plain counterpart on the fuzz
// input, whole and cut at either end; its first four bytes are the bytes
// sought. Any difference aborts. A build without SSE2 has only the plain
// SIMD scans, and runs them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/byte_search.h"
#include "encoding/utf8_scan.h"
#include "html/link_url.h"
#include "html/space_bits.h"
#include "html/tokenizer_scan.h"
#include "passes/markup.h"
#include "render/find_below.h"
#include "warc/json_lines.h"

using namespace txtsieve;

namespace {

using txtsieve::fuzz::check;

// Every scan on the n bytes at p, which end where readable memory ends.
void scan_all(const unsigned char* p, std::size_t n, const unsigned char* sought) {
    const std::span<const unsigned char> bytes(p, n);
    const std::string_view text(reinterpret_cast<const char*>(p), n);
    const std::size_t byte = plain_find_byte(bytes, sought[0]);
    [[maybe_unused]] const unsigned char* const any = html::plain_find_any_of(p, p + n, sought[0], sought[1], sought[2], sought[3]);
    const std::size_t ascii = plain_ascii_prefix(p, n);
    const std::size_t utf8 = plain_valid_utf8_prefix(p, n);
    [[maybe_unused]] const std::size_t line_end = html::plain_find_tab_or_line_end(text);
    [[maybe_unused]] const bool low = html::plain_has_c0_or_space(text);
    [[maybe_unused]] const TagInBlock tag = plain_scan_tag(bytes);
    // The word-at-a-time searches, which every build has, from each of the
    // first sixteen starts.
    const char* const chars = text.data();
    for (std::size_t from = 0; from <= std::min<std::size_t>(n, 16); ++from) {
        check(render::word_find_below<'\r' + 1>(chars, chars + from, chars + n) ==
                  render::plain_find_below<'\r' + 1>(chars + from, chars + n),
              "find_below");
        check(word_has_link(text.substr(from)) == plain_has_link(text.substr(from)), "has_link");
    }
    // The plain scans themselves, by their definitions.
    check(byte == n || p[byte] == sought[0], "plain_find_byte");
    check(ascii <= n && (ascii == n || p[ascii] >= 0x80), "plain_ascii_prefix");
    check(utf8 >= ascii && utf8 <= n, "plain_valid_utf8_prefix");
    // The JSON escaper, whole and cut in two at the sought byte's value.
    std::string json_plain, json_sse2;
    {
        warc::JsonString s;
        const std::size_t cut = std::min<std::size_t>(sought[0], n);
        warc::plain_append_json_piece(s, json_plain, text.substr(0, cut));
        warc::plain_append_json_piece(s, json_plain, text.substr(cut));
        warc::end_json_piece(s, json_plain);
    }
#if TXTSIEVE_HAVE_SSE2
    {
        warc::JsonString s;
        const std::size_t cut = std::min<std::size_t>(sought[0], n);
        warc::sse2_append_json_piece(s, json_sse2, text.substr(0, cut));
        warc::sse2_append_json_piece(s, json_sse2, text.substr(cut));
        warc::end_json_piece(s, json_sse2);
        check(json_sse2 == json_plain, "append_json_piece");
    }
#endif
#if TXTSIEVE_HAVE_SSE2
    check(sse2_find_byte(bytes, sought[0]) == byte, "find_byte");
    check(html::sse2_find_any_of(p, p + n, sought[0], sought[1], sought[2], sought[3]) == any, "find_any_of");
    check(sse2_ascii_prefix(p, n) == ascii, "ascii_prefix");
    check(sse2_valid_utf8_prefix(p, n) == utf8, "valid_utf8_prefix");
    check(html::sse2_find_tab_or_line_end(text) == line_end, "find_tab_or_line_end");
    check(html::sse2_has_c0_or_space(text) == low, "has_c0_or_space");
    check(html::sse2_skip_uri_bytes(text, 0) == html::plain_skip_uri_bytes(text, 0), "skip_uri_bytes");
    const TagInBlock sse2_tag = sse2_scan_tag(bytes);
    check(sse2_tag.close == tag.close && sse2_tag.link == tag.link, "scan_tag");
    if (n >= 16) {
        const html::SpaceBits bits = html::plain_space_bits(text.data(), 16);
        check(html::sse2_space_bits(text.data()) == bits, "space_bits");
    }
#endif
#if TXTSIEVE_HAVE_SHORT_TEXT
    if (n < 16) check(html::sse2_space_bits_short(text.data(), n) == html::plain_space_bits(text.data(), n), "space_bits_short");
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const unsigned char sought[4] = {data[0], data[1], data[2], data[3]};
    const unsigned char* const p = data + 4;
    const std::size_t n = size - 4;
    scan_all(p, n, sought);
    // Its first KiB once more, cut at either end by up to sixteen bytes, each
    // copied to memory that ends with it, so that a read past the end is
    // caught: the blocks and tails of the SIMD loops meet every alignment.
    // Our link resolution against the general parser's: the input's first
    // line a base, each line after it a reference.
    {
        const std::string_view text(reinterpret_cast<const char*>(p), n);
        const std::size_t lf = text.find('\n');
        html::UrlBase base;
        if (lf != std::string_view::npos && html::set_url_base(base, text.substr(0, lf))) {
            for (std::string_view rest = text.substr(lf + 1); !rest.empty();) {
                const std::size_t end = std::min(rest.find('\n'), rest.size());
                const std::string_view reference = rest.substr(0, end);
                std::string ours = "kept", theirs = "kept";
                const bool by_us = html::resolve_simple(base, reference, ours);
                const bool by_them = html::plain_resolve_url(base, reference, theirs);
                check(!by_us || (by_them && ours == theirs), "resolve_simple gives the parser's bytes");
                check(by_us || ours == "kept", "resolve_simple leaves what it does not take");
                rest.remove_prefix(std::min(end + 1, rest.size()));
            }
        }
    }
    const std::size_t window = std::min<std::size_t>(n, 1024);
    for (std::size_t from = 0; from <= std::min<std::size_t>(window, 16); ++from)
        for (std::size_t cut = 0; cut <= std::min<std::size_t>(window - from, 16); cut += from == 0 ? 1 : 16) {
            const std::vector<unsigned char> part(p + from, p + window - cut);
            scan_all(part.data(), part.size(), sought);
        }
    return 0;
}
