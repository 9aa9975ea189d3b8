// The whole conversion on the fuzz input, through the library's C interface
// as other programs call it, held against the plain reference, and again
// through a stream fed in pieces whose sizes the input draws. The first byte
// picks the code page and the flags, so unknown flags are fuzzed too; no
// failure path can end the fuzzer. With TXTSIEVE_DECODE, which the reference
// does not know, both outputs must be valid UTF-8 and the stream must agree.
// Each input is converted once more, with TXTSIEVE_LAYOUT added now and then,
// by the plain build's library, whose outputs must be the same.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "encoding/utf8_scan.h"
#include "plain_library.h"
#include "reference.h"
#include "txtsieve/txtsieve.h"

namespace reference = txtsieve::reference;

namespace {

using txtsieve::fuzz::check;

constexpr unsigned kKnownFlags = TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS | TXTSIEVE_DECODE;

bool valid_utf8(const char* p, std::size_t n) {
    return txtsieve::valid_utf8_prefix(reinterpret_cast<const unsigned char*>(p), n) == n;
}

int append(void* user, const char* data, size_t size) {
    static_cast<std::string*>(user)->append(data, size);
    return 0;
}

// The outputs of a stream that is written `html` in pieces drawn from `seed`:
// mostly short ones, now and then one past a block.
void stream_in_pieces(std::string_view html, unsigned code_page, unsigned flags, std::uint32_t seed, std::string& text,
                      std::string& links) {
    struct Both {
        std::string* text;
        std::string* links;
    } both{&text, &links};
    auto to_text = [](void* user, const char* data, size_t size) { return append(static_cast<Both*>(user)->text, data, size); };
    auto to_links = [](void* user, const char* data, size_t size) { return append(static_cast<Both*>(user)->links, data, size); };
    txtsieve_stream* s = txtsieve_stream_new(code_page, flags, to_text, to_links, &both);
    check(s != nullptr, "stream");
    for (std::size_t at = 0; at < html.size();) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t n = std::min<std::size_t>(html.size() - at, (seed >> 24) < 16 ? 20000 + (seed >> 8) % 50000 : 1 + (seed >> 8) % 64);
        check(txtsieve_stream_write(s, html.data() + at, n) == 0, "stream write");
        at += n;
    }
    check(txtsieve_stream_finish(s) == 0, "stream finish");
    txtsieve_stream_free(s);
}

// The same page converted by this build and by the plain build's library.
void same_as_plain(std::string_view html, unsigned code_page, unsigned flags) {
    const fuzz::PlainLibrary& plain = fuzz::plain_library();
    txtsieve_output ours, theirs;
    const int ours_result = txtsieve_convert(html.data(), html.size(), code_page, flags, &ours);
    const int theirs_result = plain.convert(html.data(), html.size(), code_page, flags, &theirs);
    check(ours_result == theirs_result, "the plain build's result");
    if (ours_result != 0) return;
    check(std::string_view(ours.text, ours.text_size) == std::string_view(theirs.text, theirs.text_size), "the plain build's text");
    check(std::string_view(ours.links, ours.links_size) == std::string_view(theirs.links, theirs.links_size), "the plain build's links");
    txtsieve_output_free(&ours);
    plain.output_free(&theirs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned code_page = data[0] & 1 ? 850 : (data[0] & 2 ? 852 : 437);
    // Bits 2-4: the flags the reference knows; bit 5 adds TXTSIEVE_DECODE, or
    // a flag that must be refused here: TXTSIEVE_CRLF without TXTSIEVE_LAYOUT
    // (whose layout the reference does not know), or an unknown one.
    static constexpr unsigned kExtra[4] = {TXTSIEVE_DECODE, TXTSIEVE_CRLF, 64u, 1u << 31};
    const unsigned flags = ((data[0] >> 2) & 7u) | (data[0] & 0x20 ? kExtra[data[0] >> 6] : 0u);
    const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Bit 6 without bit 5 adds the layout, which the reference does not know.
    same_as_plain(html, code_page, flags | ((data[0] & 0x60) == 0x40 ? unsigned{TXTSIEVE_LAYOUT} : 0u));

    txtsieve_output out;
    const int result = txtsieve_convert(html.data(), html.size(), code_page, flags, &out);
    if ((flags & ~kKnownFlags) != 0) {
        check(result == -1 && errno == EINVAL, "an unknown flag is refused");
        check(!out.text && !out.links && out.text_size == 0 && out.links_size == 0, "zeroed on failure");
        return 0;
    }
    check(result == 0, "conversion");
    check(out.text[out.text_size] == '\0' && out.links[out.links_size] == '\0', "NUL-terminated");
    std::uint32_t seed = static_cast<std::uint32_t>(size);
    for (std::size_t i = 0; i < size && i < 16; ++i) seed = seed * 31 + data[size - 1 - i];
    std::string text, links;
    if ((flags & TXTSIEVE_DECODE) != 0) {
        check(valid_utf8(out.text, out.text_size) && valid_utf8(out.links, out.links_size), "decoded into valid UTF-8");
        stream_in_pieces(html, code_page, flags, seed, text, links);
        check(text == std::string_view(out.text, out.text_size), "streamed decoded text");
        check(links == std::string_view(out.links, out.links_size), "streamed decoded links");
        txtsieve_output_free(&out);
        return 0;
    }
    const reference::Flags choices{(flags & TXTSIEVE_UTF8) != 0, (flags & TXTSIEVE_DROP_SCRIPTS) != 0};
    const reference::Converted expected = reference::convert(reference::text_mode(html, false), code_page, choices);
    const bool lf = (flags & TXTSIEVE_LF) != 0;
    check(std::string_view(out.text, out.text_size) == (lf ? expected.txt : reference::crlf(expected.txt)), "text");
    check(std::string_view(out.links, out.links_size) == (lf ? expected.url : reference::crlf(expected.url)), "links");
    stream_in_pieces(html, code_page, flags, seed, text, links);
    check(text == std::string_view(out.text, out.text_size), "streamed text");
    check(links == std::string_view(out.links, out.links_size), "streamed links");
    txtsieve_output_free(&out);
    return 0;
}
