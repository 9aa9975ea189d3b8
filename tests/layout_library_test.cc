// The layout as the library gives it: TXTSIEVE_LAYOUT and TXTSIEVE_CRLF, the
// page's own encoding decoded, any split of a page giving the same bytes, and
// the base URL of a stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

// Drives the layout through the one-shot C calls, the C stream and the C++ wrappers, and compares
// what comes back as plain strings. One-shot results are copied out of the library's struct
// together with the status and errno, while a stream's callbacks append to the same kind of
// record, so both paths can be held against each other. A stream is created, told its encoding or
// base URL if the test needs one, written to, finished, and freed last. Finishing ends a page and
// not the stream, which the base URL test relies on to send three pages through one stream.
struct Result {
    int status = 0;
    int error = 0;
    std::string text, links;
};

// The strings are copied before the output is freed, since the buffers belong to the library's
// struct. On failure both stay empty and nothing is freed.
Result convert_c(std::string_view page, unsigned flags) {
    txtsieve_output out;
    Result r;
    // A successful call need not reset errno, so an old value would otherwise pass for this call's
    // error.
    errno = 0;
    r.status = txtsieve_convert(page.data(), page.size(), 437, flags, &out);
    r.error = errno;
    if (r.status == 0) {
        r.text.assign(out.text, out.text_size);
        r.links.assign(out.links, out.links_size);
        txtsieve_output_free(&out);
    }
    return r;
}

Options layout_options() {
    Options o;
    o.layout = true;
    return o;
}

// The user pointer is the Result given to txtsieve_stream_new. The callback appends because a
// page's text may come in several pieces, so a test that reuses a Result must clear it between
// pages.
int append_text(void* user, const char* data, size_t size) {
    static_cast<Result*>(user)->text.append(data, size);
    return 0;
}
int append_links(void* user, const char* data, size_t size) {
    static_cast<Result*>(user)->links.append(data, size);
    return 0;
}

// The title spells its accented letter as an entity, while the body has both an entity and raw
// UTF-8 bytes. Paragraphs, list items and cells are left unclosed, so the expected text also
// depends on where they end by implication.
const std::string kPage = "<!DOCTYPE html><title>Caf&eacute;</title>\r\n<p>caf&eacute; na\xc3\xafve<br/>x<p class=a>y"
                          "<div>z</div><ul><li><a href=\"../b.html\">b</a><li>c</ul><table><tr><td>1<td>2</table>";
// The title comes first and blocks are set apart by an empty line, but the br gives a single
// newline. List items get a bullet (E2 80 A2), and the two cells of the row are joined by a tab.
const std::string kText = "Caf\xC3\xA9\n\ncaf\xC3\xA9 na\xC3\xAFve\nx\n\ny\n\nz\n\n\xE2\x80\xA2 b\n\xE2\x80\xA2 c\n\n1\t2\n";

TEST(LayoutLibrary, FlagsSelectTheLayout) {
    const Result r = convert_c(kPage, TXTSIEVE_LAYOUT);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text, kText);
    EXPECT_EQ(r.links, "../b.html\n");
    // The old rules' flags change nothing under the layout.
    const Result same = convert_c(kPage, TXTSIEVE_LAYOUT | TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS);
    EXPECT_EQ(same.text, r.text);
    EXPECT_EQ(same.links, r.links);

    const Result crlf = convert_c(kPage, TXTSIEVE_LAYOUT | TXTSIEVE_CRLF);
    ASSERT_EQ(crlf.status, 0);
    std::string expected;
    // Replacing each newline is enough because kText holds no carriage return of its own.
    for (char c : kText) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(crlf.text, expected);
    EXPECT_EQ(crlf.links, "../b.html\r\n");

    // The first six sets lack TXTSIEVE_LAYOUT, which CRLF, MAIN and MARKDOWN need. The last two
    // have it and are still refused, for the bits 256 and 1 << 30.
    for (unsigned flags : {TXTSIEVE_CRLF, TXTSIEVE_CRLF | TXTSIEVE_LF, TXTSIEVE_MAIN, TXTSIEVE_MARKDOWN,
                           TXTSIEVE_MARKDOWN | TXTSIEVE_DECODE, TXTSIEVE_MAIN | TXTSIEVE_MARKDOWN,
                           256u | TXTSIEVE_LAYOUT, (1u << 30) | TXTSIEVE_LAYOUT}) {
        SCOPED_TRACE(flags);
        const Result refused = convert_c(kPage, flags);
        EXPECT_EQ(refused.status, -1);
        EXPECT_EQ(refused.error, EINVAL);
        // Cleared again so that the EINVAL below comes from txtsieve_stream_new and not from the
        // conversion before it.
        errno = 0;
        EXPECT_EQ(txtsieve_stream_new(437, flags, append_text, nullptr, nullptr), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_NE(convert_c(kPage, 0).text, r.text) << "flags 0 keep the old rules";

    const Output cpp = convert(kPage, layout_options());
    EXPECT_EQ(cpp.text, kText);
    EXPECT_EQ(convert("", layout_options()).text, "") << "a page without text gives an empty text";
}

TEST(LayoutLibrary, ThePagesEncodingIsDecoded) {
    struct Case {
        std::string page, text;
    };
    // Expected text is UTF-8 whatever the page used: E9 in windows-1252 becomes C3 A9, and B1 in
    // ISO-8859-2 becomes C4 85. A byte order mark selects the encoding and does not reach the
    // text. The UTF-16 page holds NUL bytes, so its length of 10 is given; otherwise the string
    // would stop at the first one.
    const Case cases[] = {
        {"<meta charset=windows-1252><p>caf\xE9 \x93q\x94", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D\n"},
        {"<meta http-equiv=Content-Type content='text/html; charset=iso-8859-2'>\xB1", "\xC4\x85\n"},
        {"\xEF\xBB\xBF<p>\xC3\xA9", "\xC3\xA9\n"},
        {std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "\xC3\xA9\n"},
        {"plain \xE9t\xE9", "plain \xC3\xA9t\xC3\xA9\n"},  // not UTF-8: windows-1252
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // convert_c passes code page 437, where E9 is a Greek capital theta. Getting C3 A9 shows
        // that the page's encoding decides here and not that argument.
        EXPECT_EQ(convert_c(c.page, TXTSIEVE_LAYOUT).text, c.text);
    }

    // The caller's encoding wins over the page's declaration, and the stream tells it.
    const std::string page = "<meta charset=utf-8><p>\xE9";
    txtsieve_output out;
    // Under the declared UTF-8 a lone E9 is an incomplete sequence; read as latin1 it is the
    // letter C3 A9.
    ASSERT_EQ(txtsieve_convert_from(page.data(), page.size(), "latin1", TXTSIEVE_LAYOUT, &out), 0);
    EXPECT_EQ(std::string(out.text, out.text_size), "\xC3\xA9\n");
    txtsieve_output_free(&out);
    Result r;
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_LAYOUT, append_text, append_links, &r);
    ASSERT_NE(s, nullptr);
    // Set before the first write, and answered with the encoding's canonical name, whatever case
    // the caller used.
    ASSERT_STREQ(txtsieve_stream_set_encoding(s, "iso-8859-2"), "ISO-8859-2");
    ASSERT_EQ(txtsieve_stream_write(s, "\xB1", 1), 0);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_STREQ(txtsieve_stream_encoding(s), "ISO-8859-2");
    EXPECT_EQ(r.text, "\xC4\x85\n");
    txtsieve_stream_free(s);
}

TEST(LayoutLibrary, AnySplitGivesTheSameBytes) {
    // A page past the sniffer's window too, so that its top is held and let go.
    const std::string big = kPage + std::string(70000, ' ') + "<p>end <a href=e>e</a>";
    for (const std::string& page : {kPage, big}) {
        const Result whole = convert_c(page, TXTSIEVE_LAYOUT);
        // Steps of 1 and 7 can cut inside tags, entities and two-byte characters, so the stream
        // has to carry unfinished pieces from one write to the next.
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            // One byte at a time would take over 70000 writes for the big page.
            if (page.size() > 10000 && step == 1) continue;
            SCOPED_TRACE(step);
            Result split;
            txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_LAYOUT, append_text, append_links, &split);
            ASSERT_NE(s, nullptr);
            // The last piece may be shorter than the step: 16 bytes in steps of 7 go out as 7, 7
            // and 2.
            for (std::size_t at = 0; at < page.size(); at += step)
                ASSERT_EQ(txtsieve_stream_write(s, page.data() + at, std::min(step, page.size() - at)), 0);
            ASSERT_EQ(txtsieve_stream_finish(s), 0);
            txtsieve_stream_free(s);
            EXPECT_EQ(split.text, whole.text);
            EXPECT_EQ(split.links, whole.links);
        }
    }
}

TEST(LayoutLibrary, TheBaseUrlHoldsFromTheNextPage) {
    Result r;
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_LAYOUT, append_text, append_links, &r);
    ASSERT_NE(s, nullptr);
    // None of these is an absolute URL that parses: the first three have no scheme, and the last
    // never closes its IPv6 bracket.
    for (const char* bad : {"relative/path", "", "//host/x", "http://[::1/"}) {
        SCOPED_TRACE(bad);
        errno = 0;
        EXPECT_EQ(txtsieve_stream_set_base_url(s, bad), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(txtsieve_stream_set_base_url(nullptr, "http://x/"), -1);
    EXPECT_EQ(errno, EINVAL);

    const std::string page = "<a href=\"../b.html\">b</a><base href=sub/><a href=c>c</a>";
    // Ten bytes end just after the first dot of "../b.html", so the page has begun, in the middle
    // of an attribute, when the base URL is set.
    ASSERT_EQ(txtsieve_stream_write(s, page.data(), 10), 0);
    ASSERT_EQ(txtsieve_stream_set_base_url(s, "http://example.com/docs/page.html"), 0);
    ASSERT_EQ(txtsieve_stream_write(s, page.data() + 10, page.size() - 10), 0);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_EQ(r.links, "../b.html\nc\n") << "the page begun before keeps no base";

    // The callbacks append, so the links of the page before must go first.
    r.links.clear();
    ASSERT_EQ(txtsieve_stream_write(s, page.data(), page.size()), 0);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    // "../b.html" climbs out of /docs/ to the root. The base element then turns the stream's base
    // into /docs/sub/, against which "c" resolves; it does not touch the link that stands before
    // it.
    EXPECT_EQ(r.links, "http://example.com/b.html\nhttp://example.com/docs/sub/c\n");

    r.links.clear();
    // A null URL takes the base away again, so the links come out as the page wrote them.
    ASSERT_EQ(txtsieve_stream_set_base_url(s, nullptr), 0);
    ASSERT_EQ(txtsieve_stream_write(s, page.data(), page.size()), 0);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_EQ(r.links, "../b.html\nc\n");
    txtsieve_stream_free(s);

    // Declared before the stream because the callback holds a reference to it; locals are
    // destroyed in reverse order, so the string outlives the stream.
    std::string links;
    Stream cpp([](std::string_view) {}, [&](std::string_view piece) { links += piece; }, layout_options());
    // The C++ wrapper throws where the C call returns -1, and the stream still accepts a good base
    // afterwards.
    EXPECT_THROW(cpp.set_base_url("not absolute"), std::invalid_argument);
    cpp.set_base_url("https://h/");
    cpp.write("<a href=x>");
    cpp.finish();
    EXPECT_EQ(links, "https://h/x\n");
}

}  // namespace
}  // namespace txtsieve::testing
