#include "render/text_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "html/tokenizer.h"
#include "html/tree_stage_rules.h"
#include "render/line_wrap.h"

namespace txtsieve::render {
namespace {

using html::State;
using html::Token;
using html::TokenKind;
using html::Tokenizer;

struct Output {
    std::string text, links;
};

void append_to(void* user, std::string_view bytes) { static_cast<std::string*>(user)->append(bytes); }

Token make_token(TokenKind kind, std::string_view name = {}, std::string_view data = {}) {
    Token t;
    t.kind = kind;
    t.name = name;
    t.data = data;
    return t;
}

struct LayoutOptions {
    bool crlf = false;
    std::string_view base_url;
    int width = 0;
};

// The tree stage and the text renderer fed by the real tokenizer, which the
// stage steers, as the engine has them: the whole page at once, or one byte
// at a time.
struct Feeder {
    Tokenizer tokenizer;
    html::TreeStage<TextRenderer> stage;
};

constexpr html::TokenCallback kOnToken = html::tree_token<TextRenderer>;

// The stage with its shortcuts, and by its rules alone: the two must give the same events.
struct Way {
    const char* name;
    html::TokenCallback on_token;
};
constexpr Way kWays[] = {{"shortcuts", html::tree_token_shortcuts<TextRenderer>},
                         {"rules alone", html::tree_token_plain<TextRenderer>}};

void begin(Feeder& f, std::string& text, std::string& links, LayoutOptions options = {}) {
    html::tokenizer_reset(f.tokenizer);
    html::tree_reset(f.stage, options.base_url, &f.tokenizer);
    text_renderer_reset(f.stage.renderer, options.crlf, {append_to, &text, append_to, &links});
    text_renderer_wrap(f.stage.renderer, options.width);
}

enum class Feed { whole, byte_by_byte };

Output lay_out(std::string_view page, LayoutOptions options = {}, Feed feed = Feed::whole,
               html::TokenCallback on_token = kOnToken) {
    Output out;
    auto f = std::make_unique<Feeder>();
    begin(*f, out.text, out.links, options);
    if (feed == Feed::byte_by_byte) {
        for (std::size_t i = 0; i < page.size(); ++i) tokenizer_feed(f->tokenizer, page.substr(i, 1), on_token, &f->stage);
    } else {
        tokenizer_feed(f->tokenizer, page, on_token, &f->stage);
    }
    tokenizer_finish(f->tokenizer, on_token, &f->stage);
    return out;
}

struct Case {
    std::string page, text, links = "";
};

// Each page whole, and fed one byte at a time, gives exactly the text (and
// links) expected, with the stage's shortcuts and without.
void check(std::initializer_list<Case> cases, LayoutOptions options = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.size() < 200 ? c.page : c.page.substr(0, 60) + "...");
        for (const Way& way : kWays) {
            SCOPED_TRACE(way.name);
            const Output whole = lay_out(c.page, options, Feed::whole, way.on_token);
            EXPECT_EQ(whole.text, c.text);
            EXPECT_EQ(whole.links, c.links);
            if (c.page.size() < 10000) {
                const Output split = lay_out(c.page, options, Feed::byte_by_byte, way.on_token);
                EXPECT_EQ(split.text, c.text) << "fed one byte at a time";
                EXPECT_EQ(split.links, c.links) << "fed one byte at a time";
            }
        }
    }
}

TEST(Layout, TheFirstExample) {
    check({{"<p>caf&eacute; na\xc3\xafve<br/>x<p class=a>y<div>z</div>", "caf\xC3\xA9 na\xC3\xAFve\nx\n\ny\n\nz\n"}});
}

TEST(Layout, LeftOut) {
    check({
        {"a<script>x<p>y</p></script>b", "ab\n"},
        {"<style>p { color: red }</style>t", "t\n"},
        {"<template><a href=u>x</a><p>y</template>z", "z\n"},
        {"<noscript><a href=n>no</a></noscript>y", "y\n", "n\n"},
        {"<svg><text>s</text><a href=s>t</a></svg>v", "s\nv\n", "s\n"},
        {"<p hidden>h</p>v", "v\n"},
        {"a<span hidden>b<b>c</b></span>d", "ad\n"},
        {"a<div HIDDEN>b</div>c", "ac\n"},
        {"<iframe><p>x</iframe>y<noembed>n</noembed><noframes>f</noframes>", "y\n"},
        {"<head><title> The\n title </title><style>x</style></head><body>b", "The title\n\nb\n"},
        {"<title>T</title>", "T\n"},
        {"<div>x</div><title>late</title>y", "x\ny\n"},
        {"<title>one</title><title>two</title>b", "one\n\nb\n"},
        {"<script>", ""},
    });
}

TEST(Layout, WhiteSpace) {
    check({
        {"  a \n\t b  ", "a b\n"},
        {"<p>  a  </p>  <p> b </p>  ", "a\n\nb\n"},
        {"a&#9;b", "a b\n"},
        {"a <b> b </b> c", "a b c\n"},
        {"a<b>b</b>c", "abc\n"},
        {"<pre>  a\n\tb  </pre>", "  a\n\tb  \n"},
        {"<pre>\nx\n</pre>", "x\n"},
        {"<pre>\n\nx</pre>", "x\n"},
        {"<pre><!---->\nx</pre>", "x\n"},
        {"<PRE class=c>a\n\n\n\nb</PRE>", "a\n\nb\n"},
        {"x<textarea>\n t\n  u</textarea>y", "xy\n"},
        {"<listing>\n a  b</listing>", " a  b\n"},
        {"<xmp><b> x</xmp>", "<b> x\n"},
        {"<plaintext><p>a\n b", "<p>a\n b\n"},
    });
}

TEST(Layout, Blocks) {
    check({
        {"", ""},
        {" \n ", ""},
        {"<p></p><div> </div><br><br>", ""},
        {"<br><br>a", "a\n"},
        {"a<div>b</div>c", "a\nb\nc\n"},
        {"a<DIV CLASS=\"x\" id='y'>b</DiV>c", "a\nb\nc\n"},
        {"a<div/>b", "a\nb\n"},
        {"<section><article><div><div>x</div></div></article></section>", "x\n"},
        {"a<nav>b</nav><footer>c</footer><main>d</main>", "a\nb\nc\nd\n"},
        {"a<br>b", "a\nb\n"},
        {"a<br><br>b", "a\n\nb\n"},
        {"a<br><br><br><br>b", "a\n\nb\n"},
        {"a</br>b", "a\nb\n"},
        {"<div>a<br></div>b", "a\nb\n"},
        {"<div>a</div><br>b", "a\n\nb\n"},
        {"<p>a</p><p>b</p>", "a\n\nb\n"},
        {"<p>a<p>b", "a\n\nb\n"},
        {"a</p>b", "a\n\nb\n"},
        {"<h1>T</h1>x<h2>U</h2>", "T\n\nx\n\nU\n"},
        {"<h1>a<h2>b", "a\n\nb\n"},
        {"a<hr>b<hr/>c", "a\n\nb\n\nc\n"},
        {"a<blockquote>q</blockquote><figure>f</figure>b", "a\n\nq\n\nf\n\nb\n"},
        {"<p>a<div>b</div>c", "a\n\nb\nc\n"},
        {"<p>a<span>b</p>c", "ab\n\nc\n"},
        {"<div><p>x", "x\n"},
    });
}

TEST(Layout, Lists) {
    check({
        {"<ul><li>a<li>b</ul>", "\xE2\x80\xA2 a\n\xE2\x80\xA2 b\n"},
        {"<ol><li>a</li><li>b</li></ol>", "1. a\n2. b\n"},
        {"<ol start=3><li>a<li value=10>b<li>c</ol>", "3. a\n10. b\n11. c\n"},
        {"<ol start=-1><li>a<li>b</ol>", "-1. a\n0. b\n"},
        {"<ol start=x><li>a</ol>", "1. a\n"},
        {"<ol reversed><li>a<li>b<li>c</ol>", "3. a\n2. b\n1. c\n"},
        {"<ol reversed start=5><li>a<li>b</ol>", "5. a\n4. b\n"},
        {"<ol reversed><li>a<li value=10>b<li>c</ol>", "3. a\n10. b\n9. c\n"},
        {"<ol reversed><li>a<ol reversed><li>x<li>y</ol><li>b</ol>", "2. a\n  2. x\n  1. y\n1. b\n"},
        {"<ol reversed><li>a<ul><li>x</ul><li>b</ol>z", "2. a\n  \xE2\x80\xA2 x\n1. b\n\nz\n"},
        {"<ol reversed><li>a<li>b", "2. a\n1. b\n"},
        {"<ul><li>a<ul><li>b<ul><li>c</ul></ul><li>d</ul>",
         "\xE2\x80\xA2 a\n  \xE2\x80\xA2 b\n    \xE2\x80\xA2 c\n\xE2\x80\xA2 d\n"},
        {"<ul><li>a<ol><li>b<li>c</ol></ul>", "\xE2\x80\xA2 a\n  1. b\n  2. c\n"},
        {"<ul><li><ul><li>b</ul></ul>", "\xE2\x80\xA2 \xE2\x80\xA2 b\n"},
        {"x<ul><li>a</ul>y", "x\n\n\xE2\x80\xA2 a\n\ny\n"},
        {"<ul><li><p>a</p><li><p>b</ul>", "\xE2\x80\xA2 a\n\n\xE2\x80\xA2 b\n"},
        {"<ul><li>a<br>b</ul>", "\xE2\x80\xA2 a\n  b\n"},
        {"<ul><li><li>b</ul>", "\xE2\x80\xA2\n\xE2\x80\xA2 b\n"},
        {"<li>a", "\xE2\x80\xA2 a\n"},
        {"<dl><dt>t<dd>d<dt>u<dd>e</dl>x", "t\n  d\nu\n  e\n\nx\n"},
        {"<ul><li>a<dl><dt>t<dd>d</dl></ul>", "\xE2\x80\xA2 a\n  t\n    d\n"},
    });
}

TEST(Layout, ReversedListPastTheLimitIsNumberedUp) {
    const std::string long_item(kMaxHeldText + 10, 'x');
    check({
        {"<ol reversed><li>a<li>" + long_item + "<li>c</ol>", "1. a\n2. " + long_item + "\n3. c\n"},
        {"<ol reversed><li>a<li>" + long_item.substr(0, 1000) + "<li>c</ol>", "3. a\n2. " + long_item.substr(0, 1000) + "\n1. c\n"},
    });
    // The limit passed by the item that has set its marker but has no text
    // yet: that marker is numbered too, never left a placeholder.
    for (const std::size_t before : {std::size_t{40}, std::size_t{20}, std::size_t{8}, std::size_t{1}}) {
        SCOPED_TRACE(before);
        const std::string item(kMaxHeldText - before, 'a');
        check({{"<ol reversed><li>" + item + "<li>b</ol>", "1. " + item + "\n2. b\n"}});
    }
}

TEST(Layout, Tables) {
    check({
        {"<table><tr><td>a<td>b</tr><tr><td>c<td>d</table>", "a\tb\nc\td\n"},
        {"<table><tr><th>h1</th><th>h2</th></tr><tr><td>1</td><td>2</td></tr></table>", "h1\th2\n1\t2\n"},
        {"<table><td>a<td>b</table>", "a\tb\n"},
        {"<table><tr><td>a<br>b<p>c</p><div>d</div><td>e</table>", "a\nb\n\nc\n\nd\ne\n"},
        {"<table><tr><td></td><td>x</td><td></td></tr></table>", "\tx\n"},
        {"x<table><tr><td>a</table>y", "x\n\na\n\ny\n"},
        {"<table><tr><td><table><tr><td>a<td>b</table><td>c</table>", "a\tb\n\nc\n"},
        {"<table><thead><tr><th>h<tbody><tr><td>d</table>", "h\nd\n"},
        {"<table><caption>Cap</caption><tr><td>a</table>", "Cap\na\n"},
        {"<table><tr><td><pre>a\nb</pre><td>c</table>", "a\nb\n\nc\n"},
        {"<table><tr><td>a\tb</table>", "a b\n"},
        {"<ul><li><table><tr><td>a<td>b</table></ul>", "\xE2\x80\xA2 a\tb\n"},
    });
}

// Inside a cell blocks, list items and br break lines as anywhere; cells
// meet on one line, joined by a tab, unless the cell before ended in a break.
TEST(Layout, TableCellsKeepTheirLines) {
    const std::string bullet = "\xE2\x80\xA2 ";
    check({
        // A layout table: the menu in one cell, the body in the next.
        {"<table><tr><td><ul><li><a href=/api>API Menu</a><li>Main Menu<li>Developer Menu</ul>"
         "<td><h1>Title</h1><p>Body text.<p>More.</table>",
         bullet + "API Menu\n" + bullet + "Main Menu\n" + bullet + "Developer Menu\n\nTitle\n\nBody text.\n\nMore.\n", "/api\n"},
        // A data table: inline markup in its cells keeps each row one line.
        {"<table><tr><th>Name<th>Size<tr><td><b>a</b>.txt<td><span>1</span> KB<tr><td><a href=b>b.txt</a><td>2 KB</table>",
         "Name\tSize\na.txt\t1 KB\nb.txt\t2 KB\n", "b\n"},
        // br: the text after it in the same cell meets the next cell.
        {"<table><tr><td>x<br>y<td>z</table>", "x\ny\tz\n"},
        {"<table><tr><td>x<br><td>z</table>", "x\nz\n"},
        {"<table><tr><td>a<td><div>b</div>c<td>d</table>", "a\nb\nc\td\n"},
        {"<table><tr><td><p>a<td>b<tr><td>c<td>d</table>", "a\n\nb\nc\td\n"},
        // An empty cell keeps its column, a cell after an empty block does not.
        {"<table><tr><td><td>x<tr><td><p></p><td>y</table>", "\tx\n\ny\n"},
        // Nested: the inner rows are lines and their cells tab separated too.
        {"<table><tr><td>a<td><table><tr><td>b<td>c<tr><td>d<td>e</table><td>f</table>", "a\n\nb\tc\nd\te\n\nf\n"},
        {"<table><tr><td><ol><li>one<li>two</ol></td></tr><tr><td>x<td>y</table>", "1. one\n2. two\n\nx\ty\n"},
        {"<table><tr><td>a<pre>p\nq</pre><td>b</table>", "a\n\np\nq\n\nb\n"},
    });
    // A table past the stage's holding bound still comes out whole, in source order.
    const std::string big(5u << 20, 'w');
    check({{"<table><tr><td>" + big + "<br>tail<td>next<tr><td>" + big + "<td>last</table>",
            big + "\ntail\tnext\n" + big + "\tlast\n"}});
}

// What the parser moves out of a table, text and elements met where a table
// part is innermost, comes before the table, as the browser shows it; white
// space there stays in the table. (The browser's text has no blank lines
// around tables and headings, nor markers; the rest is its text.)
TEST(Tables, WhatIsMovedOutComesBefore) {
    check({
        {"<table><tr><td>cell</td></tr>fostered</table>after", "fostered\n\ncell\n\nafter\n"},
        {"<table><tr><td>c1</td>x<td>c2</td></tr>y</table>z", "xy\n\nc1\tc2\n\nz\n"},
        {"<table><b><tr><td>aaa</td></tr>bbb</table>ccc", "bbb\n\naaa\n\nccc\n"},
        {"<table><caption>cap</caption>f<tr><td>c</td></tr></table>", "f\n\ncap\nc\n"},
        {"<table><colgroup>f<col></colgroup><tr><td>c</td></tr></table>", "f\n\nc\n"},
        {"<table><tr><td>a</td></tr><tr>f<td>b</td></tr></table>", "f\n\na\nb\n"},
        {"<table><tr><td>a</td></tr><h1>h</h1><tr><td>b</td></tr></table>", "h\n\na\nb\n"},
        {"<table><tr><th>h<td>d</tr>x<tr><td>e</table>", "x\n\nh\td\ne\n"},
        {"<table><tr><td>a</td></tr><svg><text>s</text></svg><tr><td>b</td></tr></table>", "s\n\na\nb\n"},
        {"<table><input type=hidden value=v><img alt=i><tr><td>a</td></tr></table>", "i\n\na\n"},
        {"<div><table><tr><td>a</td></tr>x</div>y</table>z", "xy\n\na\n\nz\n"},
        // A text run is moved whole, its white space too; a run of white space alone stays.
        {"<table>  <tr> <td>a</td> </tr> x </table>", "x\n\na\n"},
        {"<p>a</p><table><tr><td>b</td></tr> <span>c</span> </table>d", "a\n\nc\n\nb\n\nd\n"},
        // What a table may hold is not moved: scripts, styles, comments, a form (left empty).
        {"<table><tr><td>a</td></tr><!-- c --><script>s</script><style>p{}</style><tr><td>b</td></tr></table>", "a\nb\n"},
        {"<table><form>f<tr><td>c</td></tr></form></table>", "f\n\nc\n"},
        // A table inside a cell: what leaves it stays in the cell, before it.
        {"<table><tr><td>a<table><tr><td>in</td></tr>f2</table>b</td></tr>f1</table>", "f1\n\naf2\n\nin\n\nb\n"},
        // A table met in a table's own modes, even inside what was moved out, ends that table.
        {"<table><div>d<table>f<tr><td>i</td></tr></table>e</div><tr><td>o</td></tr></table>", "d\n\nf\n\ni\n\neo\n"},
        // Links keep the order of the text.
        {"<table><tr><td><a href=c>c</a></td></tr><a href=f>f</a></table>", "f\n\nc\n", "f\nc\n"},
        {"<table><tr><td>a</td></tr><select><option>o1<option>o2</select></table>", "o1\no2\n\na\n"},
    });
}

// A cell with no row opens one; table parts outside any table are ignored.
TEST(Tables, RowsImpliedAndStrayPartsIgnored) {
    check({
        {"<table><tr><td>a</td></tr></table><table><td>b<td>c</table>", "a\n\nb\tc\n"},
        {"<td>a<td>b", "ab\n"},
        {"<tr><td>a</td><td>b</td></tr>", "ab\n"},
        {"<div><caption>c</caption><tbody><th>h</div>", "ch\n"},
    });
}

// Template content is never shown: nested, inside tables, holding tables.
TEST(Tables, TemplatesLeftOut) {
    check({
        {"<table><template><tr><td>t</td></tr></template><tr><td>c</td></tr>f</table>", "f\n\nc\n"},
        {"<template><template>a</template>b</template>c<template><table><tr><td>t</table></template>d", "cd\n"},
        {"<table><tr><td><template>x<td>y</template>z</table>", "z\n"},
    });
}

// Holding is bounded: past kMaxHeldTable bytes of events the tables open go
// on in source order, nothing lost, and what is held never passes the bound.
TEST(Tables, HoldingStopsAtItsBound) {
    std::string rows;
    const std::string word(1000, 'w');
    const std::size_t count = html::kMaxHeldTable / 1000 + 100;
    for (std::size_t i = 0; i < count; ++i) rows += "<tr><td>" + word;
    std::string expected_rows;
    for (std::size_t i = 0; i < count; ++i) expected_rows += word + "\n";
    // Under the bound, the text after the rows comes first; past it, in source order.
    check({{"<table><tr><td>" + word + "</td></tr>moved</table>", "moved\n\n" + word + "\n"}});
    const std::string page = "<table>" + rows + "</td></tr>moved</table>after";
    const Output out = lay_out(page);
    EXPECT_EQ(out.text, expected_rows + "moved\n\nafter\n");
    // Fed in pieces, the hold stays within its bound.
    std::string text, links;
    auto f = std::make_unique<Feeder>();
    begin(*f, text, links);
    std::size_t most = 0;
    for (std::size_t at = 0; at < page.size(); at += 4096) {
        tokenizer_feed(f->tokenizer, std::string_view(page).substr(at, 4096), kOnToken, &f->stage);
        most = std::max(most, f->stage.hold.held);
    }
    tokenizer_finish(f->tokenizer, kOnToken, &f->stage);
    EXPECT_EQ(text, out.text);
    EXPECT_GT(most, html::kMaxHeldTable / 2);
    EXPECT_LE(most, html::kMaxHeldTable);
    EXPECT_EQ(f->stage.hold.held, 0u);
}

// Tables whose content is all in their cells come out as they were told:
// the same text held or not (here past the bound, and under it).
TEST(Tables, NothingMovedSameText) {
    const std::string inner = "<tr><td><ul><li>a<li>b</ul><td><p>c<br>d</p><td>e</tr>";
    std::string held;
    for (int i = 0; i < 3; ++i) held += inner;
    const Output small = lay_out("<table>" + held + "</table>x");
    const std::string bullet = "\xE2\x80\xA2 ";
    std::string row = bullet + "a\n" + bullet + "b\n\nc\nd\n\ne\n";
    // A row's list after the cell before: a blank line, as anywhere.
    EXPECT_EQ(small.text, row + "\n" + row + "\n" + row + "\nx\n");
    // Nested tables, each held at its own level.
    check({{"<table><tr><td><table><tr><td><table><tr><td>a<td>b</table></table><td>c</table>", "a\tb\n\nc\n"}});
    // What the renderer reads of the tags held with a table: a list's start and
    // direction, an item's value, an image's alt; a held reversed list is counted.
    check({
        {"<table><tr><td><ol start=3><li>a<li value=10>b</ol><img alt=i><td x=y><ol reversed><li>c<li>d</ol></table>",
         "3. a\n10. b\n\ni\n\n2. c\n1. d\n"},
    });
}

// In a select only the options' text is shown, each a line; a select,
// input or textarea in a select ends it.
TEST(Select, OnlyOptionsShown) {
    check({
        {"<select><div>x</div><option>a</option><p>y</p><option>b</option></select>", "a\nb\n"},
        {"<select>t<option>a<b>b</b>c</option>u<optgroup label=g><option>d</optgroup></select>", "abc\nd\n"},
        {"<select><div><option>a</option></div><option>b</option></select>", "a\nb\n"},
        {"<select><optgroup><div>x</div><option>a</option></optgroup></select>", "a\n"},
        {"<select><span><option>a</option>s</span></select>", "a\n"},
        {"<select><button>btn</button><option>a</option><legend>l</legend></select>", "a\n"},
        {"<select><option>a</option><template><option>t</option></template><option>b</option></select>", "a\nb\n"},
        {"<select><option>a<input>after", "a\nafter\n"},
        {"<select><option>a<select>b", "a\nb\n"},
        {"<div hidden><select><option>a</select></div>v", "v\n"},
    });
}

// Misnested formatting elements move text between elements, not between
// blocks: the blocks' text is as the browser has it.
TEST(Formatting, MisnestedKeepTheirBlocks) {
    check({
        {"<b><p>x</b>y</p>z", "xy\n\nz\n"},
        {"<a><div>x</a>y</div>z", "xy\nz\n"},
        {"<b>1<p>2</b>3</p>4", "1\n\n23\n\n4\n"},
        {"<p><b>x<p>y</b>z", "x\n\nyz\n"},
        {"<b><table><tr><td>x</b>y</td></tr></table>", "xy\n"},
    });
}

TEST(Layout, OptionsOneALine) {
    check({
        {"a <select><option>one<option>two</select> b", "a\none\ntwo\nb\n"},
        {"<select><optgroup label=g><option>x</option><option selected>y</optgroup><option>z</select>", "x\ny\nz\n"},
        {"<table><tr><td><select><option>1<option>2</select><td>c</table>", "1\n2\nc\n"},
    });
}

TEST(Layout, Images) {
    check({
        {"a <img src=x alt=\"the  cat\"> b", "a the cat b\n"},
        {"<img src=x>", ""},
        {"<input type=IMAGE alt=go><input type=text alt=no><input alt=no>", "go\n"},
        {"<map><area alt=x href=h></map>", "x\n", "h\n"},
        {"<img hidden alt=x><div hidden><img alt=y></div>", ""},
    });
}

TEST(Layout, LinksAsWritten) {
    check({
        {"a <a href=x.html>b</a> c", "a b c\n", "x.html\n"},
        {"<a href=\" \t/a\tb\nc\r \">x</a>", "x\n", "/abc\n"},
        {"<a href=\"\x01\x1F x y\x7F\x0C\">", "", "x y\x7F\n"},
        {"<a href=''>x</a><a href='  '>y</a><a name=n>z</a>", "xyz\n"},
        {"<link rel=stylesheet href=s.css><base href=http://b/><area href=m>", "", "s.css\nhttp://b/m\n"},
        {"<template><a href=t></a><base href=http://x/></template><a href=u>", "", "u\n"},
        {"<svg><a href=s></a></svg><p hidden><a href=h>", "", "s\nh\n"},
        {"<a href=a&amp;b href=second>", "", "a&b\n"},
        {"<base href=rel/><a href=c>", "", "c\n"},
    });
}

TEST(Layout, LinksResolved) {
    const LayoutOptions base{.base_url = "http://example.com/dir/page?q"};
    check({
        {"<a href=x.html><a href=../up><a href=//other/p><a href=#f><a href=?r><a href=/root>", "",
         "http://example.com/dir/x.html\nhttp://example.com/up\nhttp://other/p\nhttp://example.com/dir/page?q#f\n"
         "http://example.com/dir/page?r\nhttp://example.com/root\n"},
        {"<a href=mailto:a@b><a href=HTTPS://X/Y>", "", "mailto:a@b\nHTTPS://X/Y\n"},
        {"<a href=a><base href=http://b/x/><a href=c><base href=http://z/><a href=d>", "",
         "http://example.com/dir/a\nhttp://b/x/c\nhttp://b/x/d\n"},
        {"<base href=sub/><a href=c>", "", "http://example.com/dir/sub/c\n"},
        {"<base><base href=../><a href=c>", "", "http://example.com/c\n"},
        {"<a href=\"a b\"><a href=\"http://[x/\"><a href=\"caf\xC3\xA9\">", "", "a b\nhttp://[x/\ncaf\xC3\xA9\n"},
    },
          base);
}

TEST(Layout, ForeignContent) {
    check({
        {"<math><mi>x</mi><mo>+</mo><mn>1</mn></math>", "x+1\n"},
        {"a<svg><g><p>b</p></g></svg>c", "a\n\nb\n\nc\n"},
        {"<svg><foreignObject><div>t</div></foreignObject></svg>b", "t\nb\n"},
        {"<math><![CDATA[a<b]]></math>", "a<b\n"},
        {"<![CDATA[x]]>y", "y\n"},
        {"<math></math><![CDATA[x]]>y<svg></svg><![CDATA[z]]>", "y\n"},
        {"<svg><style>s</style><script>t</script></svg>u", "u\n"},
        {"<math><mtext><b>bold</b></mtext><p>x</math>", "bold\n\nx\n"},
        {"<svg/>a<svg><circle/></svg>b", "ab\n"},
    });
}

// An end tag closes an element of its own name only: names alike in their
// first and last bytes, of lengths around eight and sixteen, and names too
// long to be compared but by a hash. A hidden element closed too early would
// show the text after it.
TEST(Layout, EndTagsMatchTheirOwnName) {
    check({
        {"<abab hidden>x</ababab>y</abab>z", "z\n"},
        {"<ababab hidden>x</abab>y</ababab>z", "z\n"},
        {"<aaaaaaaa hidden>x</aaaaaaaaa>y</aaaaaaaa>z", "z\n"},
        {"<aaaaaaaaa hidden>x</aaaaaaaa>y</aaaaaaaaa>z", "z\n"},
        {"<x-sixteen-bytess hidden>x</x-sixteen-bytes>y</x-sixteen-bytess>z", "z\n"},
        {"<x-seventeen-bytes hidden>x</x-seventeen-byte>y</x-seventeen-bytess>y</x-seventeen-bytes>z", "z\n"},
        {"<spa hidden>x</span>y</spa>z<span hidden>x</spa>y</span>z", "zz\n"},
        {"</span>a</x-a-name-longer-than-sixteen>b</p>c", "ab\n\nc\n"},
        {"<b hidden>x<i>y</b>z</i>w", "zw\n"},
    });
}

// The commonest tags take a shorter way, which in foreign content they must
// not: an a in math stays MathML, where CDATA sections are text; a span ends
// math; an a in mi is HTML, and after it mi's CDATA is text again.
TEST(Layout, InlineTagsInForeignContent) {
    check({
        {"<math><a><![CDATA[x<y]]></a></math>", "x<y\n"},
        {"<math><a href=m>1</a><span>2</span><![CDATA[3]]></math>", "12\n", "m\n"},
        {"<math><mi><a>x</a><![CDATA[y]]></mi></math>", "xy\n"},
        {"<svg><desc><b>x</b></desc><a>y</a></svg>z", "z\n"},
        {"<svg><a><span>x</span></a></svg>", "x\n"},
        {"<p hidden><span>x</span></p><span>y</span>", "y\n"},
    });
}

TEST(Layout, LineEndsAsAsked) {
    check({{"<title>T</title><p>a</p>b<br><br>c<a href=x>", "T\r\n\r\na\r\n\r\nb\r\n\r\nc\r\n", "x\r\n"},
           {"<pre>a\nb</pre>", "a\r\nb\r\n"}},
          {.crlf = true, .base_url = {}});
}

// What the tree stage tells the tokenizer: the state to read text in after
// a start tag, and whether the current node is foreign.
TEST(Layout, SwitchesTheTokenizer) {
    auto f = std::make_unique<Feeder>();
    std::string text, links;
    begin(*f, text, links);
    // The tokenizer's mode is set only when it is told; a sentinel shows
    // whether a token told it.
    struct Told {
        bool set_state;
        html::Mode mode;
        bool foreign;
    };
    const auto feed = [&](const Token& t) {
        f->tokenizer.mode = html::Mode::data;
        html::tree_token<TextRenderer>(&f->stage, t);
        return Told{f->tokenizer.mode != html::Mode::data, f->tokenizer.mode, f->tokenizer.foreign};
    };
    const auto start = [&](std::string_view name, bool self_closing = false) {
        Token t = make_token(TokenKind::start_tag, name);
        t.self_closing = self_closing;
        return feed(t);
    };
    const auto end = [&](std::string_view name) { return feed(make_token(TokenKind::end_tag, name)); };
    struct Switch {
        std::string_view name;
        html::Mode mode;
    };
    for (const Switch& s : {Switch{"title", html::Mode::rcdata}, {"textarea", html::Mode::rcdata}, {"style", html::Mode::rawtext},
                            {"xmp", html::Mode::rawtext}, {"iframe", html::Mode::rawtext}, {"noembed", html::Mode::rawtext},
                            {"noframes", html::Mode::rawtext}, {"script", html::Mode::script_data}}) {
        SCOPED_TRACE(s.name);
        const Told c = start(s.name);
        EXPECT_TRUE(c.set_state);
        EXPECT_EQ(c.mode, s.mode);
        EXPECT_FALSE(end(s.name).set_state);
    }
    EXPECT_FALSE(start("noscript").set_state);  // scripting is off
    end("noscript");
    EXPECT_TRUE(start("svg").foreign);
    EXPECT_FALSE(start("style").set_state) << "an svg style is markup";
    EXPECT_FALSE(start("foreignObject").set_state);
    EXPECT_TRUE(start("foreignobject").foreign);
    EXPECT_FALSE(start("div").foreign) << "HTML inside foreignObject";
    EXPECT_TRUE(start("style").set_state);
    end("style");
    end("div");
    EXPECT_TRUE(end("foreignobject").foreign);
    EXPECT_FALSE(end("svg").foreign);
    EXPECT_FALSE(start("svg", true).foreign) << "a self-closing svg is not left open";
    EXPECT_TRUE(start("math").foreign);
    EXPECT_FALSE(start("p").foreign) << "p breaks out of foreign content";
    const Told plain = start("plaintext");
    EXPECT_TRUE(plain.set_state);
    EXPECT_EQ(plain.mode, html::Mode::plaintext);
}

// Text held back for a reversed list stays within its limit however it
// comes: in many pieces with no tag between them.
TEST(Layout, HeldTextStaysBounded) {
    auto f = std::make_unique<Feeder>();
    std::string text, links;
    begin(*f, text, links);
    tokenizer_feed(f->tokenizer, "<ol reversed><li>", kOnToken, &f->stage);
    ASSERT_EQ(f->stage.renderer.held_lists, 1u);
    const std::string piece(1000, 'x');
    std::size_t most = 0;
    for (std::size_t fed = 0; fed < 2 * kMaxHeldText; fed += piece.size()) {
        tokenizer_feed(f->tokenizer, piece, kOnToken, &f->stage);
        most = std::max(most, f->stage.renderer.writer.held.size());
    }
    EXPECT_LE(most, kMaxHeldText + piece.size());
    EXPECT_EQ(f->stage.renderer.held_lists, 0u) << "numbered as if not reversed";
    tokenizer_finish(f->tokenizer, kOnToken, &f->stage);
    EXPECT_EQ(text.substr(0, 6), "1. xxx");
}

TEST(Layout, DeepPagesStayBounded) {
    std::string page, text;
    for (int i = 0; i < 5000; ++i) page += "<div><ul><li><span>";
    page += "x<script>hidden</script><ol reversed><li>a<li>b</ol>";
    const Output out = lay_out(page);
    EXPECT_EQ(lay_out(page, {}, Feed::whole, html::tree_token_plain<TextRenderer>).text, out.text) << "rules alone";
    // The text is there, once, and nothing of the script.
    EXPECT_NE(out.text.find('x'), std::string::npos);
    EXPECT_EQ(out.text.find("hidden"), std::string::npos);
    EXPECT_NE(out.text.find("a"), std::string::npos);
    EXPECT_EQ(out.text.back(), '\n');
    auto f = std::make_unique<Feeder>();
    begin(*f, text, text);
    for (int i = 0; i < 5000; ++i) html::tree_token<TextRenderer>(&f->stage, make_token(TokenKind::start_tag, "div"));
    EXPECT_LE(f->stage.stack.size(), html::kMaxTreeDepth);
}

// Tag soup dense in what the stage's shortcuts stand for (plain elements
// with and without links, hidden and style attributes, end tags of the
// innermost element, text after pre) and in what makes them step aside
// (foreign content, sheets with rules, the depth's cap): the stage with its
// shortcuts and by its rules alone give the same text and links.
TEST(Layout, ShortcutsAndRulesAloneAgree) {
    static constexpr std::string_view kPieces[] = {
        "<span>", "</span>", "<a href=x>", "<a href='y z'>", "</a>", "<b hidden>", "</b>", "<i style=display:block>",
        "</i>", "<em style='visibility:hidden'>", "</em>", "<u style=visibility:visible>", "</u>", "<x-y class=c>",
        "</x-y>", "<font color=red>", "</font>", "<div>", "</div>", "<p>", "</p>", "<li>", "</li>", "<ul>", "</ul>",
        "<ol reversed>", "</ol>", "<pre>", "</pre>", "\n", "<table>", "<tr>", "<td>", "</td>", "</tr>", "</table>",
        "<svg>", "</svg>", "<text>", "</text>", "<math>", "<mi>", "</mi>", "</math>", "<foreignObject>",
        "</foreignObject>", "<style>.c{display:none} div span{visibility:hidden}</style>", "<span class=c id=d>",
        "<details>", "<summary>", "</summary>", "</details>", "<br>", "</br>", "<img alt=A>", "<title>T</title>",
        "<template>", "</template>", "<script>s</script>", "<textarea>t</textarea>", "<h1>", "</h1>", "<select>",
        "<option>", "</select>", "<base href=http://b/c/>", "<button>", "</button>", "word ", " ", "w&amp;",
        "<!-- c -->", "<span style='display:none'>", "<code>", "<![CDATA[x<y]]>",
    };
    std::mt19937 rng(20270103);
    for (int n = 0; n < 300; ++n) {
        std::string page;
        for (int i = 0; i < 200; ++i) {
            const std::string_view piece = kPieces[rng() % std::size(kPieces)];
            page += piece;
            if (rng() % 500 == 0) {
                for (std::size_t k = 0; k < html::kMaxTreeDepth; ++k) page += "<span>";
            }
        }
        SCOPED_TRACE(page.substr(0, 200));
        const Output fast = lay_out(page, {.base_url = "http://example.com/a/b"}, Feed::whole, html::tree_token_shortcuts<TextRenderer>);
        const Output plain = lay_out(page, {.base_url = "http://example.com/a/b"}, Feed::whole, html::tree_token_plain<TextRenderer>);
        ASSERT_EQ(fast.text, plain.text);
        ASSERT_EQ(fast.links, plain.links);
    }
}

// --- What is shown: details, style attributes and sheets, blocks, SVG text ---

TEST(Shown, DetailsShowTheirSummaryUnlessOpen) {
    check({
        {"a<details><summary>S</summary>body<p>more</p></details>b", "a\nS\nb\n"},
        {"<details open><summary>S</summary>body</details>", "S\nbody\n"},
        {"<details OPEN=''><summary>S</summary>body</details>", "S\nbody\n"},
        // The first summary alone, and only a child of the details.
        {"<details><summary>S</summary><summary>T</summary></details>", "S\n"},
        {"<details><div><summary>S</summary></div>x</details>y", "y\n"},
        {"<details><summary>S<details><summary>N</summary>n</details></summary>x</details>", "S\nN\n"},
        {"<details hidden><summary>S</summary></details>v", "v\n"},
        {"<div style=display:none><details><summary>S</summary></details></div>v", "v\n"},
    });
}

TEST(Shown, StyleAttributes) {
    check({
        {"a<span style=\"display:none\">b</span>c", "ac\n"},
        {"a<span style=\" DISPLAY : None ; color:red\">b<b>c</b></span>d", "ad\n"},
        {"a<div style=\"color: red; display: none !important\">b</div>c", "ac\n"},  // as with hidden
        {"a<span style=\"display:/* c; */none\">b</span>c", "ac\n"},
        {"a<span style=\"display:none; display:inline\">b</span>c", "abc\n"},
        {"a<span style=\"display:none !important; display:inline\">b</span>c", "ac\n"},
        {"a<span style=\"display: none none\">b</span>c", "abc\n"},
        {"a<span style=\"content:'display:none'\">b</span>c", "abc\n"},
        {"a<span style=\"visibility:hidden\">b<img alt=i></span>c", "ac\n"},
        {"a<div style=visibility:hidden>b<span style=visibility:visible>v<img alt=i></span>c</div>d",
         "avid\n"},  // an invisible block breaks no line
        {"a<div style=visibility:hidden><p style=display:none><span style=visibility:visible>x</span></p></div>b",
         "ab\n"},
        {"a<span style=visibility:hidden><span style=visibility:hidden>x</span>y</span>z", "az\n"},
        {"a<img style=display:none alt=i>b<img style=visibility:hidden alt=j>c", "abc\n"},
        {"<span style=display:none><a href=u>x</a></span>", "", "u\n"},
    });
}

TEST(Shown, InlineElementsMadeBlocks) {
    check({
        {"a<span style=display:block>b</span>c", "a\nb\nc\n"},
        {"a<span style=\"display:flex\">b</span><a style=display:GRID>c</a>d", "a\nb\nc\nd\n"},
        {"a<em style=display:list-item>b</em><span style=display:table-cell>c</span>", "a\nb\nc\n"},
        {"a<span style=display:inline-block>b</span>c", "abc\n"},
        {"a<label style=display:block>b<span style=display:block>c</span></label>d", "a\nb\nc\nd\n"},
        // Blocks and table parts already are what they are.
        {"<ul><li style=display:block>x</li></ul>", "\xE2\x80\xA2 x\n"},
        {"<table><tr><td style=display:block>a</td><td>b</td></tr></table>", "a\tb\n"},
    });
}

TEST(Shown, BlocksMadeInline) {
    check({
        {"a<div style=display:inline>b<div>c</div>d</div>e", "ab\nc\nde\n"},
        {"x<form style=display:inline><input value=q> <button>Go</button></form>y", "x Goy\n"},
        {"a<div style=display:contents>b</div>c<section style=display:inline-table>d</section>e", "abcde\n"},
        {"<style>.nav div{display:inline-block}</style><div class=nav><div>one</div> <div>two</div></div>three",
         "one two\nthree\n"},
        {"a<div style=display:inline-flex><span>b</span><span>c</span></div>d", "a\nb\nc\nd\n"},
        // Out of the flow, or a flex item, it is a block all the same; an unknown value changes nothing.
        {"a<div style=\"display:inline;position:absolute\">b</div>c<div style=display:inherit>d</div>e",
         "a\nb\nc\nd\ne\n"},
        {"<div style=display:flex><div style=display:inline>a</div><div style=display:inline-block>b</div></div>",
         "a\nb\n"},
        // A paragraph keeps its blank lines, as a browser's text does; headings and items stay blocks here.
        {"<p style=display:inline>p</p>x<li style=display:inline>l</li>", "p\n\nx\n\xE2\x80\xA2 l\n"},
    });
}

TEST(Shown, ChildrenOfFlexAndGridAreBlocks) {
    check({
        {"<div style=display:flex><span>a</span><span>b</span><a href=u>c</a></div>", "a\nb\nc\n", "u\n"},
        {"<div style=\"display: grid\"><b>a</b> <i>b</i></div>", "a\nb\n"},
        // Text runs are items too, each between the blocks around it.
        {"<div style=display:flex>a <span>b</span> c<!-- x --> d<br>e</div>f", "a\nb\nc d\ne\nf\n"},
        // An inline flex or grid is no block itself, its children are.
        {"x<span style=display:inline-flex><span>a</span><span>b</span></span>y", "x\na\nb\ny\n"},
        {"x<div style=display:inline-grid><em>a</em></div>y", "x\na\ny\n"},
        // Children alone, not what they hold, and not past the container.
        {"<div style=display:flex><span>a<b>b</b>c</span></div><b>d</b>e", "abc\nde\n"},
        {"<div style=display:flex><div>a<b>b</b>c</div><span>d</span></div>", "abc\nd\n"},
        {"<div style=display:flex><span style=display:flex><b>a</b><i>b</i></span><span>c</span></div>d",
         "a\nb\nc\nd\n"},
        {"<ul style=display:flex><li>a</li><li>b</li></ul>", "\xE2\x80\xA2 a\n\xE2\x80\xA2 b\n"},
        {"<p><span style=display:flex><b>a</b></span>b</p>c", "a\nb\n\nc\n"},
        // Hidden children stay hidden; foreign content is no item of its own.
        {"<div style=display:flex><span hidden>a</span><span style=display:none>b</span><span>c</span></div>", "c\n"},
        {"<div style=display:flex><svg><g><text>a</text></g></svg><span>b</span></div>", "a\nb\n"},
        // Implied end tags close the container as any other.
        {"<p style=display:flex><span>a</span><div>b</div><span>c</span>", "a\n\nb\nc\n"},
        {"<style>.m{display:flex}</style><div class=m><span>a</span><span>b</span></div><span>c</span>d",
         "a\nb\ncd\n"},
        {"<style>body{display:flex}</style><body><span>a</span><span>b</span>", "a\nb\n"},
        // Images, inputs and buttons are items as well; a br breaks as anywhere, a hidden input has no box.
        {"<div style=display:flex>a<br>b<img alt=pic>c<input value=v>d<button>btn</button>e</div>",
         "a\nb\npic\nc\nd\nbtn\ne\n"},
        {"<div style=display:flex>a<input type=hidden>b<img hidden alt=x>c<img>d</div>", "abc\nd\n"},
        {"a<img alt=i style=display:block>b<button style=float:left>c</button>d", "a\ni\nb\nc\nd\n"},
    });
}

TEST(Shown, OutOfTheFlowIsABlock) {
    check({
        {"a<span style=position:absolute>b</span>c<span style=\"float: right\">d</span>e", "a\nb\nc\nd\ne\n"},
        {"a<span style=position:fixed>b</span>c<span style=position:relative>d</span>e", "a\nb\ncde\n"},
        {"a<span style=\"float:left;position:static\">b</span>c<span style=float:none>d</span>e", "a\nb\ncde\n"},
        {"<style>.sr-only{position:absolute;width:1px;clip:rect(0,0,0,0)}</style>"
         "<button>x<span class=sr-only>Menu</span></button>y",
         "x\nMenu\ny\n"},
    });
}

TEST(Shown, SheetsCascade) {
    check({
        {"<style>.a{display:none} div.a.b{display:block}</style><div class=\"a b\">x</div><p class=\"a b\">y</p>z",
         "x\nz\n"},
        {"<style>.a{display:none!important}</style><p class=a style=display:block>x</p>y", "y\n"},
        {"<style>.a{display:none}</style><p class=a style=\"display:block!important\">x</p>y", "x\n\ny\n"},
        {"<style>.c{display:block} .c{display:inline-block}</style>a<span class=c>b</span>c", "abc\n"},
        {"<style>span{display:block} #s{display:inline}</style>a<span>b</span><span id=s>c</span>d", "a\nb\ncd\n"},
        {"<style>em{visibility:hidden} .v em{visibility:visible}</style><p class=v><em>a</em></p><em>b</em>c",
         "a\n\nc\n"},
    });
}

TEST(Shown, MediaFallbackAndRubyParentheses) {
    check({
        {"a<video controls><source src=v.mp4>Your browser <b>cannot</b> play it.</video>b", "ab\n"},
        {"a<audio src=x.ogg><p>no audio</p></audio>b", "ab\n"},
        {"<ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp>字<rp>(</rp><rt>じ</rt><rp>)</rp></ruby>を", "漢かん字じを\n"},
        // Inside a ruby an rt or rp ends the rp or rt before it.
        {"<ruby>漢<rp>(<rt>かん<rp>)</ruby>x", "漢かんx\n"},
        {"<rp>(<rt>a</rt>)</rp>b", "b\n"},  // outside a ruby it ends nothing
        {"a<datalist><option value=v>o</option>t</datalist>b<progress>p</progress>c<meter>m</meter>d", "abcd\n"},
    });
}

TEST(Shown, DialogsOnlyOpen) {
    check({
        {"a<dialog><p>cookies</p><button>OK</button></dialog>b<dialog open>c</dialog>d", "ab\nc\nd\n"},
        {"<p>a<dialog>b</dialog>c", "a\n\nc\n"},  // it ends the paragraph all the same
    });
}

TEST(Shown, StyleSheets) {
    check({
        // A sheet applies from where it stands.
        {"<p class=x>before</p><style>.x{display:none}</style><p class=x>after</p><p>y</p>", "before\n\ny\n"},
        {"<style>#m { display : none } p.n{visibility:hidden}</style><div id=m>a</div><p class=n>b</p><p>c</p>",
         "c\n"},
        {"<style>span{display:none}</style>a<span>b</span><b>c</b>", "ac\n"},
        {"<style>.a .b{display:none}</style><div class=a><p><span class=b>x</span>y</p></div><span class=b>z</span>",
         "y\n\nz\n"},
        {"<style>div.a  em, #q{display:none}</style><div class=\"k a\"><em>x</em>y</div><i id=q>q</i>w",
         "y\nw\n"},
        {"<style>.b .a{display:none}</style><div class=a><span class=b>x</span></div>", "x\n"},
        {"<html class=no-js><style>.no-js .j{display:none}</style><body><p class=j>x</p>y", "y\n"},
        {"<style>.x{display:none}</style><p class=x style=display:block>shown</p>", "shown\n"},
        {"<style>.x{visibility:hidden}</style><div class=x>a<span style=visibility:visible>b</span></div>", "b\n"},
        // Skipped: at-rules with their blocks, attribute selectors, pseudo-classes, other combinators.
        {"<style>@media screen { .x{display:none} } @import 'a;b'; .y{display:none}</style>"
         "<p class=x>x</p><p class=y>y</p>",
         "x\n"},
        {"<style>[hidden]{display:none} a:hover{display:none} div>p{display:none} .z{color:red}</style>"
         "<a>a</a><div><p class=z>p</p></div>",
         "a\n\np\n"},
        {"<style>/* .x{display:none} */ .y /* c */ {display:none}</style><p class=x>x</p><p class=y>y</p>", "x\n"},
        // Sheets for print, and in a template, do not apply.
        {"<style media=print>.x{display:none}</style><template><style>.y{display:none}</style></template>"
         "<p class=x>x</p><p class=y>y</p>",
         "x\n\ny\n"},
    });
}

TEST(Shown, SheetRulesStopAtTheBound) {
    // The rules past the bound are dropped, those within it kept.
    std::string sheet = "<style>";
    for (std::size_t i = 0; i < html::kMaxStyleRules; ++i) sheet += ".r" + std::to_string(i) + "{display:none}";
    sheet += ".past{display:none}</style>";
    const Output out = lay_out(sheet + "<p class=r0>first</p><p class=r1023>last</p><p class=past>past</p>");
    EXPECT_EQ(out.text, "past\n");
    html::StyleRules rules;
    rules.add_sheet(sheet.substr(7));
    EXPECT_EQ(rules.size(), html::kMaxStyleRules);
}

TEST(Shown, SvgTextAndTextarea) {
    check({
        {"a<svg><title>t</title><desc>d</desc><text x=1>b<tspan>c</tspan></text><g><text>e</text></g></svg>f",
         "a\nbc\ne\nf\n"},
        {"<svg><text>a<text>b</text></text></svg><p>c</p>", "ab\n\nc\n"},  // only the outer one shown as a block
        {"<svg><text style=display:none>x</text><g style=\"display:none\"><text>y</text></g></svg>z", "z\n"},
        {"<p hidden><svg><text>x</text></svg></p>y", "y\n"},
        {"<svg><foreignObject><svg><text>x</text></svg></foreignObject></svg>", "x\n"},
        {"a<textarea>b<p>c</p></textarea>d", "ad\n"},
    });
}


// --- Text for a terminal ---

LayoutOptions at_width(int width, bool crlf = false) {
    LayoutOptions options;
    options.width = width;
    options.crlf = crlf;
    return options;
}

TEST(Layout, WrappedAtAWidth) {
    check({{"<p>The quick brown fox jumps over the lazy dog</p>", "The quick brown fox\njumps over the lazy\ndog\n"},
           {"<p>well-known state-of-the-art ones</p>", "well-known state-of-\nthe-art ones\n"},
           {"<p>a supercalifragilisticexpialidocious b</p>", "a\nsupercalifragilisticexpialidocious\nb\n"},
           {"<ul><li>one two three four five six seven<li>eight</ul>", "\xE2\x80\xA2 one two three four\n  five six seven\n\xE2\x80\xA2 eight\n"},
           {"<ol start=9><li>alpha beta gamma delta<li>x</ol>", "9. alpha beta gamma\n   delta\n10. x\n"},
           {"<ul><li>a<ul><li>one two three four five</ul></ul>", "\xE2\x80\xA2 a\n  \xE2\x80\xA2 one two three\n    four five\n"},
           {"<p>x</p><blockquote>one two three four five</blockquote><p>y", "x\n\n    one two three\n    four five\n\ny\n"},
           {"<blockquote><blockquote>one two three</blockquote></blockquote>", "        one two\n        three\n"},
           {"<p>a<hr>b", "a\n\n--------------------\n\nb\n"},
           {"<pre>a long preformatted line that stays\n  as it is</pre><p>one two three four five six",
            "a long preformatted line that stays\n  as it is\n\none two three four\nfive six\n"},
           {"<p>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE6\x97\xA5\xE6\x9C\xAC",
            // The full stop never begins a line: the character before goes with it.
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\n\xE3\x81\x99\xE3\x80\x82\xE6\x97\xA5\xE6\x9C\xAC\n"},
           {"<p>caf&eacute; cafe&#x301; cafe&#x301; na&iuml;ve</p>", "caf\xC3\xA9 cafe\xCC\x81 cafe\xCC\x81 na\xC3\xAFve\n"},
           {"<table><tr><td>abc<td>defgh<td>ij<td>k</table>", "abc\tdefgh\tij\nk\n"},
           {"<ol reversed><li>one two three four five<li>b</ol>", "2. one two three\n   four five\n1. b\n"}},
          at_width(20));
}

TEST(Layout, WidthWithCrLf) {
    check({{"<p>The quick brown fox</p><pre>a b c d e f g h</pre>", "The quick\r\nbrown fox\r\n\r\na b c d e f g h\r\n"}},
          at_width(10, true));
}

// A paragraph far longer than the line held at once comes out as if wrapped whole.
TEST(Layout, ALongParagraphPastTheHeldBound) {
    std::string words, page = "<p>";
    for (int i = 0; words.size() < 3 * kMaxWrapLine; ++i) words += "word" + std::to_string(i % 97) + (i % 7 == 0 ? "-x " : " ");
    page += words;
    LineWrap w;
    std::string expected;
    words.pop_back();
    wrap_line(w, words, 60, 0, "\n", true, expected);
    EXPECT_EQ(lay_out(page, at_width(60)).text, expected + "\n");
}

// A page of many buffers' worth: each line as if wrapped alone, however the
// buffer's flushes fall, and a preformatted line past the held bound whole.
TEST(Layout, ManyLinesAcrossFlushes) {
    std::mt19937 random(3);
    std::string page, unwrapped_pre = std::string(3 * kMaxWrapLine, 'p');
    for (int i = 0; i < 3000; ++i) {
        page += "<p>";
        const int words = static_cast<int>(random() % 60);
        for (int k = 0; k < words; ++k) page += (k % 5 == 0 ? "caf\xC3\xA9 " : "word ") + std::to_string(random() % 1000) + " ";
        page += "x</p>";
        if (i == 1500) page += "<pre>" + unwrapped_pre + "</pre>";
    }
    const std::string plain = lay_out(page).text;
    std::string expected;
    LineWrap w;
    for (std::size_t at = 0; at < plain.size();) {
        const std::size_t end = plain.find('\n', at);
        wrap_line(w, std::string_view(plain).substr(at, end - at), 50, 0, "\n", true, expected);
        expected += '\n';
        at = end + 1;
    }
    const std::string text = lay_out(page, at_width(50)).text;
    EXPECT_TRUE(text == expected);
    EXPECT_NE(text.find("\n" + unwrapped_pre + "\n"), std::string::npos);
}

// On random pages: no line wider than the width but in pre and a word wider
// than the width alone on its line, and the same characters in the same
// order as without a width.
TEST(Layout, WrappedLinesFitAndKeepTheWords) {
    const std::string_view words[] = {"a", "to", "the", "quick", "jumped", "well-known", "over-the-top", "x-1",
                                      "\xE6\x97\xA5\xE6\x9C\xAC", "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
                                      "cafe\xCC\x81", "na\xC3\xAFve", "\xC2\xB1", "supercalifragilistic", "(aside)", "end.",
                                      "http://example.com/path", "<b>bold</b>"};
    const std::string_view opens[] = {"<p>", "<li>", "<ul><li>", "<ol><li>", "<blockquote>", "<td>", "<br>", "</ul>", "</ol>", "</blockquote>"};
    std::mt19937 random(7);
    const auto strip = [](std::string_view text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != '\n' && c != '\t') out += c;
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        const int width = 4 + static_cast<int>(random() % 40);
        std::string page;
        for (int i = 0; i < 80; ++i) {
            if (random() % 8 == 0) page += opens[random() % std::size(opens)];
            if (random() % 40 == 0) page += "<pre>PPPP PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP PP</pre>";
            page += words[random() % std::size(words)];
            page += random() % 5 == 0 ? "\n" : " ";
        }
        SCOPED_TRACE(page + " at " + std::to_string(width));
        const std::string text = lay_out(page, at_width(width)).text;
        EXPECT_EQ(strip(text), strip(lay_out(page).text));
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string_view line = std::string_view(text).substr(at, end - at);
            at = end + 1;
            if (columns_after(line, 0) <= width || line.find('P') != std::string_view::npos) continue;
            // Past the width only a single word, after the line's indent and marker.
            std::string_view rest = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
            if (rest.starts_with("\xE2\x80\xA2 ")) rest.remove_prefix(4);
            if (const std::size_t dot = rest.find(". "); dot != std::string_view::npos && dot < 4) rest.remove_prefix(dot + 2);
            EXPECT_EQ(rest.find_first_of(" \t"), std::string_view::npos) << "'" << line << "'";
            EXPECT_GT(columns_after(rest, 0) + static_cast<int>(line.size() - rest.size()), width);
        }
    }
}

}  // namespace
}  // namespace txtsieve::render
