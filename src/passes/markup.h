#pragma once

#include <span>
#include <string_view>

#include "common/fast_paths.h"
#include "passes/work_buffer.h"
#include "streams/byte_buffer.h"

namespace txtsieve {

/// The markup pass on a page that arrives in pieces: comments and tags go,
/// a line break or blank stands in for the break tags, and every tag that
/// holds "href=" or "HREF=" whole goes to the link output, one a line. A tag
/// of 10238 characters is overlong and stays text, as does one the page ends
/// in. With `drop_scripts` the content of script and style elements, up to
/// and including their end tag, goes too. Its place in a tag, a comment or a
/// dropped element is kept here between blocks.
struct MarkupPass {
    enum class State : unsigned char {
        text,
        open,             // after '<': "!--" may follow
        tag,              // work holds the tag so far
        comment,          // after "<!--"
        skip_scan,        // inside a dropped element: looking for '<'
        skip_slash,       // after its '<': '/' may follow
        skip_name,        // after "</": the element's name, `matched` letters of it so far
        skip_after_name,  // after the name: a blank, '/' or '>' makes it the end tag
        skip_to_close,    // in the end tag, up to its '>'
    };
    bool drop_scripts = false;
    bool crlf_links = false;  // each link tag ends with CR LF, as a text-mode file takes it, instead of LF
    State state = State::text;
    std::size_t n = 0;        // bytes in work
    std::size_t stored = 0;   // a comment's '-' and '>' bytes
    unsigned last3 = 0;       // the last three of them, oldest highest
    std::string_view element; // the dropped element's name
    std::size_t matched = 0;
    char work[kWorkBufferSize];
};

/// Takes the next bytes of the page: text to `out`, link tags to `url`.
void feed_markup(MarkupPass& p, std::span<const unsigned char> in, ByteBuffer& out, ByteBuffer& url);

/// The end of the page: an open tag is text, an open comment is warned of,
/// and the text ends with a line feed. Ready for the next page.
void finish_markup(MarkupPass& p, ByteBuffer& out);

/// The pass's look at a tag in a window that begins at its '<': the index
/// of its '>' when it lies whole within the window's first 10238 bytes and is
/// not a comment (else 0), and whether its text before the '>' holds "href="
/// or "HREF=". The SSE2 scan is held to the plain one in the tests and the
/// fuzzers.
struct TagInBlock {
    std::size_t close = 0;
    bool link = false;
};
TagInBlock plain_scan_tag(std::span<const unsigned char> window);

/// Whether a tag's text holds "href=" or "HREF=": a word at a time, and its plain
/// counterpart, a byte at a time, which the tests and the scan fuzzer hold
/// it to. TXTSIEVE_PLAIN makes the pass take the plain one.
bool word_has_link(std::string_view tag);
bool plain_has_link(std::string_view tag);
#if TXTSIEVE_HAVE_SSE2
TagInBlock sse2_scan_tag(std::span<const unsigned char> window);
#endif

}  // namespace txtsieve
