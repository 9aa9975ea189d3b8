/*
 * Turns HTML snippets into Markdown through the real tokenizer and tree stage and compares the
 * result with exact expected text. The tokenizer hands tokens to the stage, which drives the
 * renderer it holds, and the renderer appends its output to two strings through sinks. Both must
 * be reset before the first feed, and the output is complete only once the tokenizer has been
 * finished. The tables of cases run each page twice, whole and split into single bytes, so output
 * that depends on where the input is cut shows up as a failure.
 */
#include "render/markdown_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "html/tokenizer.h"
#include "html/tree_stage_rules.h"

namespace txtsieve::render {
namespace {

using html::Tokenizer;

void append_to(void* user, std::string_view bytes) { static_cast<std::string*>(user)->append(bytes); }

// The cast must get back the exact pointer type that was put into the resolver's void pointer, so
// the caller has to pass a TreeState pointer, not a pointer to the whole stage.
std::string_view resolve(void* user, std::string_view href) {
    return html::resolve_link(*static_cast<html::TreeState*>(user), href);
}

// The stage is given a pointer to the tokenizer beside it, and the renderer inside the stage
// points at its own writer, so an object in use must not be copied or moved.
struct Feeder {
    Tokenizer tokenizer;
    html::TreeStage<MarkdownRenderer> stage;
};

constexpr html::TokenCallback kOnToken = html::tree_token<MarkdownRenderer>;

struct Output {
    std::string text, links;
};

// The page through the real tokenizer and tree stage, whole or a byte at a time.
Output markdown_of(std::string_view page, bool byte_by_byte, bool crlf = false) {
    // The sinks keep pointers to these two strings, so they must outlive the feeding and the
    // finish below.
    Output out;
    auto f = std::make_unique<Feeder>();
    html::tokenizer_reset(f->tokenizer);
    // Sets the base that relative links resolve against: y lands under the d directory, while /x
    // replaces the whole path.
    html::tree_reset(f->stage, "https://example.com/d/", &f->tokenizer);
    // Converts to TreeState before the address becomes a void pointer, as the cast in resolve
    // requires.
    html::TreeState& state = f->stage;
    markdown_renderer_reset(f->stage.renderer, crlf, {append_to, &out.text, append_to, &out.links}, {resolve, &state});
    if (byte_by_byte) {
        // Cuts through tags, character references and multibyte UTF-8 sequences, so state has to
        // survive between feeds.
        for (std::size_t i = 0; i < page.size(); ++i) tokenizer_feed(f->tokenizer, page.substr(i, 1), kOnToken, &f->stage);
    } else {
        tokenizer_feed(f->tokenizer, page, kOnToken, &f->stage);
    }
    // Ends the input. Many cases leave elements open, such as a paragraph with no end tag, and
    // their last text and line end are due by now.
    tokenizer_finish(f->tokenizer, kOnToken, &f->stage);
    return out;
}

struct Case {
    std::string page, markdown;
};

// The expectations are non-fatal, so one bad page does not hide the later ones, and the trace
// names the page that failed. The list of links is not compared here.
void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(markdown_of(c.page, false).text, c.markdown);
        EXPECT_EQ(markdown_of(c.page, true).text, c.markdown) << "fed one byte at a time";
    }
}

// A heading has to stay on one line, so a block or br inside it becomes a space. Elsewhere a br
// gives a backslash break only when text follows it in its block; two in a row give a blank line.
TEST(Markdown, Blocks) {
    check({
        {"<p>one</p><p>two</p>", "one\n\ntwo\n"},
        {"<div>a</div><div>b</div>", "a\nb\n"},
        {"<h1>T</h1><h3>Three <em>x</em></h3>text", "# T\n\n### Three *x*\n\ntext\n"},
        {"<h2>a<div>b</div>c<br>d</h2>", "## a b c d\n"},
        {"<h2></h2><p>after an empty heading</p>", "after an empty heading\n"},
        // A heading that is only a code span, or starts with an empty anchor before one.
        {"<h3><code>R</code></h3><p>t</p>", "### `R`\n\nt\n"},
        {"<p>a</p><h3><a href=#r></a><code>R</code> <em>x</em></h3>", "a\n\n### `R` *x*\n"},
        {"<ul><li><h2><code>x</code></h2></li></ul>", "- ## `x`\n"},
        {"<p>a<br>b</p>", "a\\\nb\n"},
        {"<p>a<br></p><p>b</p>", "a\n\nb\n"},
        {"<p>a<br><br>b</p>", "a\n\nb\n"},
        {"<p><br>a</p>", "a\n"},
        {"<p>a</p><hr><p>b</p>", "a\n\n***\n\nb\n"},
        {"<blockquote><p>q</p><p>r</p></blockquote>s", "> q\n>\n> r\n\ns\n"},
        {"<blockquote>a<blockquote>b</blockquote></blockquote>", "> a\n>\n> > b\n"},
        {"<title>A *t*</title><p>x", "A \\*t\\*\n\nx\n"},
    });
}

// Continuation lines are indented by the marker's width, three columns for "1. ". CommonMark
// numbers have no sign, so a start of -2 is written as 0. A nested list starting at 2 needs a
// blank line before it, because only one starting at 1 can interrupt a paragraph.
TEST(Markdown, Lists) {
    check({
        {"<ul><li>a<li>b</ul>", "- a\n- b\n"},
        {"<ol start=3><li>c<li>d</ol>", "3. c\n4. d\n"},
        {"<ol start=-2><li>e</ol>", "0. e\n"},
        {"<ul><li>a<ul><li>b</ul><li>c</ul>", "- a\n  - b\n- c\n"},
        {"<ul><li>a<ol start=2><li>b</ol></ul>", "- a\n\n  2. b\n"},
        {"<ol><li>x<p>para</p></ol>", "1. x\n\n   para\n"},
        {"<ul><li><ul><li>deep</ul></ul>", "- - deep\n"},
        {"<ul><li><blockquote>q</blockquote></ul>", "- > q\n"},
        {"<blockquote><ul><li>a<li>b</ul></blockquote>", "> - a\n> - b\n"},
        {"<ul><li><li>b</ul>", "-\n- b\n"},
        {"<p>p</p><ul><li>after</ul>x", "p\n\n- after\n\nx\n"},
        {"<dl><dt>term<dd>definition</dl>", "term\ndefinition\n"},
    });
}

// Code delimiters outgrow the backticks inside: one inside gives two outside, and a leading pair
// gives three, with padding spaces to keep them apart. The Hangul case checks that letters beyond
// ASCII count as letters beside a delimiter.
TEST(Markdown, Inline) {
    check({
        {"<p>a <b>b</b> <strong>c</strong> <i>d</i> <em>e</em></p>", "a **b** **c** *d* *e*\n"},
        {"<p>in<b>word</b>s</p>", "in**word**s\n"},
        {"<p>a<b> spaced </b>b</p>", "a **spaced** b\n"},
        {"<p><b></b>empty<i> </i>x</p>", "empty x\n"},
        {"<p><b>a</b><b>b</b></p>", "**ab**\n"},
        {"<p><b><i>both</i></b></p>", "***both***\n"},
        {"<p><em>a<em>b</em></em></p>", "*ab*\n"},
        // No opener that CommonMark would not read as one: a letter before, punctuation after.
        {"<p>a<b>(b)</b></p>", "a(b)\n"},
        {"<p><b>a<p>b</b></p>", "**a**\n\nb\n"},
        // Nor a closer it would not read: punctuation before, a letter after. The opener is taken back.
        {"<p><b>x.</b>y <b>z.</b> w <i><b>(k)</b></i>v <b>a</b><i>.</i>b</p>", "x.y **z.** w (k)v **a**.b\n"},
        {"<p>\xEC\x9E\x90<strong>(resource)</strong>\xEC\x9D\x80</p>", "\xEC\x9E\x90(resource)\xEC\x9D\x80\n"},
        {"<div><b>a<div>b</div>c</b></div>", "**a**\n**b**\n**c**\n"},
        {"<p>x<code>a`b</code>y <code> c </code> <code>``d</code></p>", "x``a`b``y `c` ``` ``d ```\n"},
        {"<p><code>a</code><code>b</code> <code></code>c</p>", "`ab` c\n"},
        {"<p><code>a <b>b</b> <a href=u>c</a></code></p>", "`a b c`\n"},
        {"<p><tt>t</tt></p>", "`t`\n"},
    });
}

// An exclamation mark right before a link is escaped, or the two would read as an image. A
// destination with a space needs the angle bracket form, and a link spanning two blocks is written
// once in each.
TEST(Markdown, LinksAndImages) {
    check({
        {"<a href=/x>x</a>", "[x](https://example.com/x)\n"},
        {"<a href=y title='the \"t\"'>y</a>", "[y](https://example.com/d/y \"the \\\"t\\\"\")\n"},
        {"<a href='/a(b)'>z</a>", "[z](https://example.com/a\\(b\\))\n"},
        {"<a href='a b<c>'>z</a>", "[z](<a b\\<c\\>>)\n"},  // as the links list has it: not resolved
        {"<a href=u></a>text", "text\n"},
        {"<a name=n>anchor</a>", "anchor\n"},
        // No link, in each block it spans: its text stays text, never a link to another's address.
        {"<a name=n>a<div>b</div>c</a><a href=u>d</a>", "a\nb\nc[d](https://example.com/d/u)\n"},
        {"<li><a><p>></p></a><li><a href=t>x</a>", "- \\>\n\n- [x](https://example.com/d/t)\n"},
        {"<a href=u><b>bold</b> link</a>", "[**bold** link](https://example.com/d/u)\n"},
        {"<a href=u>a<div>b</div></a>", "[a](https://example.com/d/u)\n[b](https://example.com/d/u)\n"},
        {"<img src=i.png alt='an *image*'>", "![an \\*image\\*](https://example.com/d/i.png)\n"},
        {"<a href=u><img src=i alt=''></a>", "[![](https://example.com/d/i)](https://example.com/d/u)\n"},
        {"<img alt=alone>", "alone\n"},
        {"Wow!<a href=u>x</a>", "Wow\\![x](https://example.com/d/u)\n"},
    });
}

// A run of three backticks in the content calls for a fence of four. The line end right after the
// opening tag is dropped, as HTML requires, and trailing ones go too, but a blank line between
// them stays.
TEST(Markdown, CodeBlocks) {
    check({
        {"<pre>a\n  b</pre>", "```\na\n  b\n```\n"},
        {"<pre>\n\nx\n\n</pre>", "```\n\nx\n```\n"},
        {"<pre class='language-py'>x</pre>", "```py\nx\n```\n"},
        {"<pre><code class='lang-c'>int</code></pre>", "```c\nint\n```\n"},
        {"<pre>```\nx</pre>", "````\n```\nx\n````\n"},
        {"<pre>a <b>*b*</b> <a href=u>[c]</a><br>d</pre>", "```\na *b* [c]\nd\n```\n"},
        {"<pre>  </pre>after", "after\n"},
        {"<ul><li><pre>x\n\ny</pre></ul>", "- ```\n  x\n  \n  y\n  ```\n"},
        {"<blockquote><pre>q</pre></blockquote>", "> ```\n> q\n> ```\n"},
    });
}

// Pipes are escaped even in code and link destinations, since a table row is split into cells
// before inline markup is read. The first row serves as the header even when made of td cells;
// short rows and colspans are filled with empty cells.
TEST(Markdown, Tables) {
    check({
        {"<table><tr><th>A<th>B<tr><td>1<td>2</table>", "| A | B |\n| --- | --- |\n| 1 | 2 |\n"},
        {"<table><tr><td>a|b<td><b>c</b><tr><td>d</table>", "| a\\|b | **c** |\n| --- | --- |\n| d |  |\n"},
        {"<table><tr><td><code>x|y</code><td><a href='p|q'>l</a></table>",
         "| `x\\|y` | [l](p\\|q) |\n| --- | --- |\n"},
        {"<table><tr><td colspan=2>wide<tr><td>a<td>b</table>", "| wide |  |\n| --- | --- |\n| a | b |\n"},
        {"<table><caption>Cap</caption><tr><td>x</table>", "Cap\n\n| x |\n| --- |\n"},
        {"<table></table>after", "after\n"},
        {"<ul><li><table><tr><td>x</table></ul>", "- | x |\n  | --- |\n"},
        // Tables a pipe table cannot hold: rows of paragraphs, a cell a line.
        {"<table><tr><td>a<td>b<tr><td><div><p>c</p></div><td><p><code>d</code></p></table>",
         "| a | b |\n| --- | --- |\n| c | `d` |\n"},
        {"<table><tr><td>a<td>b<tr><td><p>c</p>e<td>d</table>", "a\nb\n\nc\n\ne\nd\n"},
        {"<table><tr><td>a<td>x<p>c</p></table>", "a\nx\n\nc\n"},
        {"<table><tr><td rowspan=2>a<td>b</table>", "a\nb\n"},
        {"<table><tr><td>a<table><tr><td>in</table></table>", "a\n\nin\n"},
        {"<table><tr><td><b>x<ul><li>y</ul></b></table>", "**x**\n\n- **y**\n"},
    });
}

// CommonMark list numbers have at most nine digits, so the dot after ten digits needs no escape.
// In the case with a bold dot, the digit and the dot arrive as separate texts, so the digit count
// must carry over. An ampersand is escaped only where a character reference could begin.
TEST(Markdown, TextStaysText) {
    check({
        {"<p>\\ * _ # [ ] ` < | ~</p>", "\\\\ \\* \\_ \\# \\[ \\] \\` \\< \\| \\~\n"},
        {"<p>AT&amp;T &amp;amp; &amp;#1; &amp; a!b! <a href=u>c!</a>!<a href=v>d</a></p>",
         "AT\\&T \\&amp; \\&\\#1; & a!b! [c!](https://example.com/d/u)\\![d](https://example.com/d/v)\n"},
        {"<p>&amp;<b>x</b> x&amp;</p>", "&**x** x&\n"},
        {"<p>- a</p><p>+ b</p><p>&gt; c</p><p>= d</p>", "\\- a\n\n\\+ b\n\n\\> c\n\n\\= d\n"},
        {"<p>1. a</p><p>2) b</p><p>1.5 c</p><p>1999. d</p><p>1234567890. e</p><p>1<b>.</b> f</p><p>x 1. g</p>",
         "1\\. a\n\n2\\) b\n\n1\\.5 c\n\n1999\\. d\n\n1234567890. e\n\n1\\. f\n\nx 1. g\n"},
        {"<p>a - b + c</p>", "a - b + c\n"},
        {"<div>x</div><div>---</div><div>===</div>", "x\n\\---\n\\===\n"},
        {"<ul><li>- dash</ul>", "- \\- dash\n"},
        {"<p>    indented</p>", "indented\n"},
    });
}

// The line ends inside the code block and in the list of links must change too, not only those
// between blocks.
TEST(Markdown, CrLfAndLinks) {
    const Output out = markdown_of("<ul><li><a href=a>x</a><li>y</ul><pre>p\nq</pre>", false, true);
    EXPECT_EQ(out.text, "- [x](https://example.com/d/a)\r\n- y\r\n\r\n```\r\np\r\nq\r\n```\r\n");
    EXPECT_EQ(out.links, "https://example.com/d/a\r\n");
}

// Past the bound a held table is written as paragraphs, and a held code block streams.
TEST(Markdown, HeldPartsAreBounded) {
    std::string rows;
    const std::string cell(1000, 'x');
    // 1100 cells of 1000 bytes make 1,100,000, past the bound of 1,048,576, so the table overflows
    // while it is being held.
    for (int i = 0; i < 1100; ++i) rows += "<tr><td>" + cell;
    const std::string md = markdown_of("<table>" + rows + "</table>", false).text;
    // Not one pipe may remain, so the rows held before the overflow must come out as paragraphs
    // too.
    EXPECT_EQ(md.find('|'), std::string::npos);
    // Each row gives its cell, a line end and a blank line, 1002 bytes; the last has no blank line
    // after it, hence 1,102,199 in all.
    EXPECT_EQ(md.size(), 1100 * (cell.size() + 2) - 1);

    // Ten bytes over the bound and free of backticks, so the fence chosen from it is the shortest,
    // three.
    const std::string code(kMaxHeldCode + 10, 'c');
    // The empty span splits the text, so the run of four backticks arrives separately, after the
    // bound has been passed.
    const std::string block = markdown_of("<pre>" + code + "<span></span>\n````\n</pre>", false).text;
    // The fence was chosen before the run of backticks came.
    EXPECT_TRUE(block == "```\n" + code + "\n````\n```\n") << block.substr(0, 10) << "..." << block.substr(block.size() - 20);
}

}  // namespace
}  // namespace txtsieve::render
