#include "passes/markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "passes/pass_test_support.h"

namespace txtsieve {
namespace {

struct Output {
    std::string text;  // without the pass's final line feed
    std::string urls;
};

// The pass over `input` fed in pieces of `piece` bytes (0: whole): the text
// without the pass's final line feed, and the links.
Output strip_in_pieces(std::string_view input, bool drop_scripts, std::size_t piece) {
    MarkupPass p;
    p.drop_scripts = drop_scripts;
    ByteBuffer out, url;
    if (piece == 0) piece = input.size() + 1;
    for (std::size_t at = 0; at < input.size(); at += piece)
        feed_markup(p, testing::bytes_of(input.substr(at, piece)), out, url);
    finish_markup(p, out);
    std::string text = testing::string_of(out);
    EXPECT_FALSE(text.empty() || text.back() != '\n') << "the pass ends with a line feed";
    if (!text.empty()) text.pop_back();
    return {text, testing::string_of(url)};
}

// Whole, a tag that lies in the block is taken where it lies; one byte at a
// time, every tag and comment is gathered across blocks. Both must agree.
Output strip(std::string_view input, bool drop_scripts = false) {
    const Output whole = strip_in_pieces(input, drop_scripts, 0);
    for (const std::size_t piece : {1, 7}) {
        const Output cut = strip_in_pieces(input, drop_scripts, piece);
        EXPECT_EQ(cut.text, whole.text) << "fed in pieces of " << piece;
        EXPECT_EQ(cut.urls, whole.urls) << "fed in pieces of " << piece;
    }
    return whole;
}

struct Case {
    std::string in, text, urls = "";
};

void check(std::initializer_list<Case> cases, bool drop_scripts = false) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size() < 80 ? c.in : c.in.substr(0, 40) + "... (" + std::to_string(c.in.size()) + " bytes)");
        const Output got = strip(c.in, drop_scripts);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.urls, c.urls);
    }
}

const std::string kWarning = "!! EOF found - HTML comment may not be terminated !!\n";

TEST(MarkupPass, BreakTags) {
    check({
        {"", ""},
        {"a<P>b", "a\n\r\nb"},
        {"<p></p>", "\n\r\n\n\r\n"},
        {"<p align=center>", ""},
        {"<BR><br><Br>", "\n\n\n"},
        {"<br/><br />", ""},
        {"<hr><lh><li><dt><dd><td><tr><pre></pre>", "\n\n\n\n\n\n\n\n\n"},
        {"x</TD>y</tr>z", "x y z"},
        {"x<td>y", "x\ny"},
        {"<H1>T</H1><h6>U</h6>", "T\nU\n"},
        {"</H7><h2>", ""},
        {"<>", ""},
        {"<!><!x><!-x><!-><!DOCTYPE html>", ""},
    });
}

TEST(MarkupPass, TagsAndText) {
    check({
        {"a > b", "a > b"},
        {"if x < y then z > w", "if x  w"},
        {"<<b>x", "x"},
        {"<", "<"},
        {"text<", "text<"},
        {"<!", "<!"},
        {"<!-", "<!-"},
        {"x<a href=y", "x<a href=y"},
        {"<b\nclass=x>bold", "bold"},
        {"&amp; stays", "&amp; stays"},
        {"\x80\xfe\xff<b>\xff", "\x80\xfe\xff\xff"},
        {"cr\r\nlf\n", "cr\r\nlf\n"},
    });
}

TEST(MarkupPass, Comments) {
    check({
        {"<!-- a -->b", "b"},
        {"<!-- a > b -->c", "c"},
        {"<!-- <b>x</b> -->z", "z"},
        {"<!-- x - y - > z -->w", " z -->w"},
        {"<!-->a-->b", "b"},
        {"<!--->a-->b", "b"},
        {"<!---->b", "b"},
        {"<!-- -->b", "b"},
        {"<!-- href=x -->", ""},
        {"<!--", kWarning},
        {"a<!-- abc", "a" + kWarning},
        {"<!-- never - closed >", kWarning},
        {"<!-- closed by -- and > -->after", " -->after"},
    });
}

TEST(MarkupPass, CommentLimit) {
    const std::string head = "<!--";
    check({
        {head + std::string(10232, '-') + ">b", "b"},
        {head + std::string(10233, '-') + ">b", kWarning + "b"},
        {head + std::string(10234, '-') + "xy-->", kWarning + "xy-->"},
        {head + std::string(20000, 'x') + "-->z", "z"},  // only '-' and '>' count
    });
}

TEST(MarkupPass, TagLimit) {
    const std::string name = "<" + std::string(10237, 'a');  // 10238 characters
    check({
        {"<" + std::string(10236, 'a') + ">x", "x"},
        {name + ">x", name + "x"},
        {name + "bcd>", name + "bcd>"},
        {name + "<b>x", name + "x"},
        {name, name},
        // The longest complete tag, captured with its '>'.
        {"<a href=" + std::string(10229, 'u') + ">", "", "<a href=" + std::string(10229, 'u') + ">\n"},
        {"<a href=" + std::string(10230, 'u') + ">", "<a href=" + std::string(10230, 'u')},
    });
}

TEST(MarkupPass, HyperlinkCapture) {
    check({
        {"<a href=u.htm>link</a>", "link", "<a href=u.htm>\n"},
        {"<A HREF=u.htm>", "", "<A HREF=u.htm>\n"},
        {"<a Href=u>x", "x"},
        {"<a href =u>x", "x"},
        {"<a href=x HREF=y>", "", "<a href=x HREF=y>\n"},
        {"<!x href=u>", "", "<!x href=u>\n"},
        {"<a\nhref=u>", "", "<a\nhref=u>\n"},
        {"<img alt='href=' src=i>", "", "<img alt='href=' src=i>\n"},
        {"<p href=x>", "", "<p href=x>\n"},
        {"<a href=1>a</a><a href=2>b</a>", "ab", "<a href=1>\n<a href=2>\n"},
        {"x<a href=y", "x<a href=y"},
    });
}

}  // namespace
}  // namespace txtsieve

namespace txtsieve {
namespace {

TEST(MarkupPass, DropsScriptAndStyleContent) {
    check({
        {"a<script>x<p>y</script>b", "ab", ""},
        {"a<SCRIPT type=x>1</SCRIPT >b", "ab", ""},          // any case; a blank ends the end tag's name
        {"a<style>s</style\n>b<style/>t</STYLE/x>c", "abc", ""},
        {"a<script>x</scripts>y</script>b", "ab", ""},       // </scripts> does not end it
        {"a<script>x</script", "a", ""},                     // no '>' after the end tag: all goes
        {"a<script>never ends <p>", "a", ""},                // unterminated: the rest goes
        {"<script>a href=x <a href=y>z</a></script>w", "w", ""},  // no link inside is captured
        {"<script src=x href=y>z</script>w", "w", "<script src=x href=y>\n"},  // the tag itself as today
        {"<script>x<!-- </script> -->y", " -->y", ""},       // no comment inside
        {"<!-- <script> -->x</script>y", "xy", ""},           // a script inside a comment is no script
        {"<scripts>x</scripts>y", "xy", ""},                 // another element
        {"<script\tlang=x>a</script\r>b<style\f>c</style>d", "bd", ""},
        {"<script", "<script", ""},                           // unterminated tag: text, nothing dropped
        {"x<script>a</<</script>y", "xy", ""},
    }, true);
    EXPECT_EQ(strip("a<script>x</script>b").text, "axb") << "without the option nothing is dropped";
}

}  // namespace
}  // namespace txtsieve

namespace txtsieve {
namespace {

// The pass over `input` in two writes, the first `at` bytes and the rest.
Output strip_across_edge(std::string_view input, std::size_t at, bool drop_scripts) {
    MarkupPass p;
    p.drop_scripts = drop_scripts;
    ByteBuffer out, url;
    feed_markup(p, testing::bytes_of(input.substr(0, at)), out, url);
    feed_markup(p, testing::bytes_of(input.substr(at)), out, url);
    finish_markup(p, out);
    std::string text = testing::string_of(out);
    if (!text.empty()) text.pop_back();
    return {text, testing::string_of(url)};
}

// A tag or comment taken where it lies in one block and one gathered across
// blocks give the same text and links, wherever the edge falls in it.
TEST(MarkupPass, WindowEdgesChangeNothing) {
    const std::string cases[] = {
        "a<p>b</P>c<br>d<td>e</td>f<PRE>g</pre>h",
        "<a href=u.htm>link</a><A HREF=v>w</A>",
        "<!-- c -->x<!-->y<!- z>w<!>v<!-x>u",
        "<!-- a - - > b -->c",
        "x<a href=y",
        "<a\nhref=u>t<img alt='href=' src=i>",
        "a<script>x<p>y</script>b<style/>t</STYLE/x>c",
        "<script>x</scr</script >y<sty",
        "<" + std::string(10237, 'a') + ">x<" + std::string(10236, 'b') + ">y",
    };
    for (const std::string& input : cases) {
        for (bool drop : {false, true}) {
            const Output whole = strip_in_pieces(input, drop, 0);
            for (std::size_t at = 0; at <= input.size(); at += at < 40 || input.size() - at < 40 ? 1 : 97) {
                SCOPED_TRACE(input.substr(0, 40) + " edge after " + std::to_string(at) + (drop ? " dropping" : ""));
                const Output split = strip_across_edge(input, at, drop);
                ASSERT_EQ(split.text, whole.text);
                ASSERT_EQ(split.urls, whole.urls);
            }
        }
    }
}

// The look at a tag where it lies, this build's, the plain one and the SSE2
// one: its '>' at every place of every length up to 70 or past the window,
// "href=" or "HREF=" at every place before it or after it, and comments.
TEST(MarkupPass, TheScansOfATagFindItsEndAndItsLink) {
    for (std::size_t n = 1; n <= 70; ++n)
        for (std::size_t close = 1; close <= n; ++close)  // close == n: no '>' in the window
            for (std::size_t name = 0; name + 5 <= n + 1; ++name)  // name + 5 > n: no link
                for (const char* const start : {"<", "<!--", "<!-"}) {
                    const std::string_view open(start);
                    if (close < open.size()) continue;
                    // Exactly the window's bytes on the heap, so that a read past them is caught.
                    std::vector<unsigned char> tag(n, 'x');
                    std::copy(open.begin(), open.end(), tag.begin());
                    const bool named = name >= open.size() && name + 5 <= n;
                    if (named) std::copy_n(name % 2 ? "HREF=" : "href=", 5, tag.begin() + static_cast<std::ptrdiff_t>(name));
                    if (close < n) tag[close] = '>';
                    if (named && name + 4 == close) continue;  // the '>' put over the '='
                    const bool whole = close < n && open != "<!--";
                    const TagInBlock want{whole ? close : 0, whole && named && name + 4 < close};
                    const std::span<const unsigned char> window(tag.data(), tag.size());
                    SCOPED_TRACE(std::string(tag.begin(), tag.end()));
                    const TagInBlock plain = plain_scan_tag(window);
                    ASSERT_EQ(plain.close, want.close);
                    ASSERT_EQ(plain.link, want.link);
#if TXTSIEVE_HAVE_SSE2
                    const TagInBlock sse2 = sse2_scan_tag(window);
                    ASSERT_EQ(sse2.close, want.close);
                    ASSERT_EQ(sse2.link, want.link);
#endif
                }
}

// The word-at-a-time link test against its plain counterpart at every offset
// of "href=" and "HREF=" and their near misses, in tags of every length
// around the eight-byte words.
TEST(MarkupPass, TheWordLinkTestFindsWhatThePlainOneFinds) {
    const std::string_view names[] = {"href=", "HREF=", "Href=", "hre=", "href =", "hrefx=", "=href", "hhref==", "HREF"};
    for (std::size_t n = 4; n <= 40; ++n)
        for (const std::string_view name : names)
            for (std::size_t at = 0; at + name.size() <= n; ++at) {
                std::string tag(n, 'x');
                tag[0] = '<';
                tag.replace(at, name.size(), name);
                SCOPED_TRACE(tag);
                const std::vector<char> bytes(tag.begin(), tag.end());  // ends where the tag ends
                const std::string_view view(bytes.data(), bytes.size());
                const bool plain = plain_has_link(view);
                ASSERT_EQ(word_has_link(view), plain);
                // The plain one by its definition.
                const std::size_t href = std::min(view.find("href="), view.find("HREF="));
                ASSERT_EQ(plain, href != std::string_view::npos);
            }
}

}  // namespace
}  // namespace txtsieve
