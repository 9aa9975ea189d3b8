#include "passes/markup.h"

#include <gtest/gtest.h>

#include "streams/test_support.h"

namespace txtsieve {
namespace {

struct Output {
    std::string text;  // without the pass's final line feed
    std::string urls;
};

// The pass over `in`, which it closes: the text without its first `lead`
// bytes and the pass's final line feed, and the links.
Output strip_stream(ByteStream* in, bool drop_scripts, std::size_t lead = 0) {
    ByteStream* out = open_stream("__tmp__", "w type=memory");
    ByteStream* url = open_stream("__url__", "w type=memory");
    pass_markup(*in, *out, *url, drop_scripts);
    close(in);
    close(out);
    close(url);
    std::string text = testing::scratch_bytes("__tmp__");
    EXPECT_FALSE(text.empty() || text.back() != '\n') << "the pass ends with a line feed";
    text.erase(0, std::min(text.size(), lead));
    if (!text.empty()) text.pop_back();
    return {text, testing::scratch_bytes("__url__")};
}

// With `lead`, the input follows one byte of text: a tag at its start then
// lies in the read window already, and takes the pass's fast path, where at
// the very start of the input the first read fills the window and takes the
// byte-at-a-time path.
Output strip(std::string_view input, bool drop_scripts = false, bool lead = false) {
    testing::put_scratch("__null_tmp__", (lead ? "x" : "") + std::string(input));
    return strip_stream(open_stream("__null_tmp__", "rb type=memory"), drop_scripts, lead ? 1 : 0);
}

struct Case {
    std::string in, text, urls = "";
};

void check(std::initializer_list<Case> cases, bool drop_scripts = false) {
    for (const Case& c : cases) {
        for (bool lead : {false, true}) {
            SCOPED_TRACE((c.in.size() < 80 ? c.in : c.in.substr(0, 40) + "... (" + std::to_string(c.in.size()) + " bytes)") +
                         (lead ? " after a lead byte" : ""));
            const Output got = strip(c.in, drop_scripts, lead);
            EXPECT_EQ(got.text, c.text);
            EXPECT_EQ(got.urls, c.urls);
        }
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

// The pass through a stream that delivers 4096-byte windows, the input put
// after `lead` bytes of plain text so that a window edge falls where wanted.
Output strip_across_edge(std::string_view input, std::size_t lead, bool drop_scripts) {
    const std::string bytes = std::string(lead, 'x') + std::string(input);
    return strip_stream(open_memory_input(test_store(), bytes, "rb"), drop_scripts, lead);
}

// A tag or comment taken where it lies in one window and one gathered across
// windows give the same text and links, wherever the edge falls in it.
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
    constexpr std::size_t kWindow = 4096;
    for (const std::string& input : cases) {
        for (bool drop : {false, true}) {
            const Output whole = strip(input, drop);
            for (std::size_t at = 0; at <= std::min<std::size_t>(input.size(), 40); ++at) {
                SCOPED_TRACE(input.substr(0, 40) + " edge after " + std::to_string(at) + (drop ? " dropping" : ""));
                const Output split = strip_across_edge(input, kWindow - at, drop);
                ASSERT_EQ(split.text, whole.text);
                ASSERT_EQ(split.urls, whole.urls);
            }
        }
    }
}

}  // namespace
}  // namespace txtsieve
