#include "render/references_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "html/tokenizer.h"
#include "html/tree_stage_rules.h"

namespace txtsieve::render {
namespace {

struct Output {
    std::string text, links;
};

void append_to(void* user, std::string_view bytes) { static_cast<std::string*>(user)->append(bytes); }

struct Options {
    bool crlf = false;
    std::string_view base_url;
    int width = 0;
};
Options with_crlf() {
    Options o;
    o.crlf = true;
    return o;
}
Options with_base(std::string_view base_url) {
    Options o;
    o.base_url = base_url;
    return o;
}
Options with_width(int width) {
    Options o;
    o.width = width;
    return o;
}

template <typename R>
struct Feeder {
    html::Tokenizer tokenizer;
    html::TreeStage<R> stage;
};

void reset_renderer(TextRenderer& r, bool crlf, const TextSinks& sinks) { text_renderer_reset(r, crlf, sinks); }
void reset_renderer(ReferencesRenderer& r, bool crlf, const TextSinks& sinks) {
    references_renderer_reset(r, crlf, sinks);
}

// The page through the real tokenizer and the stage on R: whole, or one byte at a time.
template <typename R>
Output lay_out(std::string_view page, Options options, bool byte_by_byte, html::TokenCallback on_token) {
    Output out;
    auto f = std::make_unique<Feeder<R>>();
    html::tokenizer_reset(f->tokenizer);
    html::tree_reset(f->stage, options.base_url, &f->tokenizer);
    reset_renderer(f->stage.renderer, options.crlf, {append_to, &out.text, append_to, &out.links});
    text_renderer_wrap(f->stage.renderer, options.width);
    if (byte_by_byte) {
        for (std::size_t i = 0; i < page.size(); ++i) tokenizer_feed(f->tokenizer, page.substr(i, 1), on_token, &f->stage);
    } else {
        tokenizer_feed(f->tokenizer, page, on_token, &f->stage);
    }
    tokenizer_finish(f->tokenizer, on_token, &f->stage);
    return out;
}

struct Way {
    const char* name;
    html::TokenCallback on_token;
};
constexpr Way kWays[] = {{"shortcuts", html::tree_token_shortcuts<ReferencesRenderer>},
                         {"rules alone", html::tree_token_plain<ReferencesRenderer>}};

struct Case {
    std::string page, text;
};

// Each page gives exactly the text expected, whole and a byte at a time,
// with the stage's shortcuts and without; the links' list is the one the
// text renderer makes.
void check(std::initializer_list<Case> cases, Options options = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const Output plain = lay_out<TextRenderer>(c.page, options, false, html::tree_token<TextRenderer>);
        for (const Way& way : kWays) {
            SCOPED_TRACE(way.name);
            for (const bool split : {false, true}) {
                const Output out = lay_out<ReferencesRenderer>(c.page, options, split, way.on_token);
                EXPECT_EQ(out.text, c.text) << (split ? "a byte at a time" : "whole");
                EXPECT_EQ(out.links, plain.links) << (split ? "a byte at a time" : "whole");
            }
        }
    }
}

TEST(References, EachLinkNumberedAsItCloses) {
    check({
        {"<p>See <a href=http://a.example/>the docs</a> now.", "See the docs[1] now.\n\n1. http://a.example/\n"},
        {"<a href=http://a/x>one </a>two", "one[1] two\n\n1. http://a/x\n"},
        // Each link its own number, the same URL twice too.
        {"<a href=http://a/>x</a> <a href=http://a/>y</a> <a href=http://b/>z</a>",
         "x[1] y[2] z[3]\n\n1. http://a/\n2. http://a/\n3. http://b/\n"},
        // Without text, the number stands where the link was.
        {"a <a href=http://e/></a> b", "a [1] b\n\n1. http://e/\n"},
        {"<p>x<p><a href=http://e/></a>", "x\n\n[1]\n\n1. http://e/\n"},
        {"<a href=http://i/><img src=i.png></a>text", "[1]text\n\n1. http://i/\n"},
        {"<a href=http://i/><img alt=logo src=i.png></a>text", "logo[1]text\n\n1. http://i/\n"},
        // No href, an empty one, or a name alone: no reference.
        {"<a name=top>top</a> <a href=''>empty</a> <a href=' '>blank</a>", "top empty blank\n"},
        // Links of other elements go to the list of links, not to the references.
        {"<link href=http://s/style.css><a href=''>x</a>", "x\n"},
        {"<map><area href=http://m/ alt=map></map><a href=http://a/>a</a>", "mapa[1]\n\n1. http://a/\n"},
        // No link, no list: the text as without references.
        {"<p>plain text", "plain text\n"},
        {"", ""},
    });
}

TEST(References, InsideAndAroundOtherMarkup) {
    check({
        {"<a href=http://n/>bold <b>and <i>italic</i></b></a>!", "bold and italic[1]!\n\n1. http://n/\n"},
        {"<b><a href=http://n/>in bold</a></b> after", "in bold[1] after\n\n1. http://n/\n"},
        // A block inside the link: the number ends its text, before the line end.
        {"<a href=http://d/><div>block</div></a>next", "block[1]\nnext\n\n1. http://d/\n"},
        // An a inside an a closes the first, as the parser has it.
        {"<a href=http://1/>one<a href=http://2/>two</a>three</a>", "one[1]two[2]three\n\n1. http://1/\n2. http://2/\n"},
        {"<pre>x <a href=http://p/>code</a>\ny</pre>", "x code[1]\ny\n\n1. http://p/\n"},
        {"<a href=http://h/ hidden>gone</a><a href=http://v/>seen</a>", "seen[1]\n\n1. http://v/\n"},
        {"<ul><li><a href=http://l/1>first</a><li>second <a href=http://l/2>link</a></ul>",
         "\xE2\x80\xA2 first[1]\n\xE2\x80\xA2 second link[2]\n\n1. http://l/1\n2. http://l/2\n"},
        {"<ol reversed><li><a href=http://r/>r</a><li>s</ol>", "2. r[1]\n1. s\n\n1. http://r/\n"},
        {"<table><tr><td><a href=http://t/1>a</a><td>b<tr><td>c<td><a href=http://t/2>d</a></table>",
         "a[1]\tb\nc\td[2]\n\n1. http://t/1\n2. http://t/2\n"},
        // Moved out of the table, the link is told before it, and numbered first.
        {"<table><a href=http://f/>fostered</a><tr><td><a href=http://c/>cell</a></table>",
         "fostered[1]\n\ncell[2]\n\n1. http://f/\n2. http://c/\n"},
        {"<title>T</title><a href=http://t/>x</a>", "T\n\nx[1]\n\n1. http://t/\n"},
    });
}

TEST(References, ResolvedAsTheLinksAre) {
    check({{"<a href=b/c>rel</a> <a href='/d?q=1#f'>abs</a> <a href=https://o/>other</a>",
            "rel[1] abs[2] other[3]\n\n1. https://example.com/a/b/c\n2. https://example.com/d?q=1#f\n3. https://o/\n"},
           {"<base href=https://base/x/><a href=y>y</a>", "y[1]\n\n1. https://base/x/y\n"}},
          with_base("https://example.com/a/"));
}

TEST(References, WithLineEndsAndWidth) {
    check({{"<p>a <a href=http://a/>b</a>", "a b[1]\r\n\r\n1. http://a/\r\n"}}, with_crlf());
    check({
              // The reference is part of its word; the list wraps like any text.
              {"<p>one two <a href=http://x/>three</a> four", "one two\nthree[1]\nfour\n\n1.\nhttp://\nx/\n"},
              {"<p><a href=http://x/>ab</a> cd <a href=http://y/>efgh</a>", "ab[1] cd\nefgh[2]\n\n1.\nhttp://\nx/\n2.\nhttp://\ny/\n"},
          },
          with_width(8));
    check({{"<p>The <a href=http://example.com/>quick</a> brown fox",
            "The quick[1] brown fox\n\n1. http://example.com/\n"}},
          with_width(30));
}

// With no link, a page's text is the text renderer's, byte for byte.
TEST(References, NoLinkNoChange) {
    const std::string page =
        "<title>t</title><h1>h</h1><p>a <b>b</b><ul><li>x<ol start=3><li>y</ol></ul><pre> p\n q</pre>"
        "<table><tr><td>1<td>2</table><blockquote>q</blockquote><hr><dl><dt>d<dd>e</dl><select><option>o</select>";
    for (const int width : {0, 12}) {
        const Options options = with_width(width);
        EXPECT_EQ(lay_out<ReferencesRenderer>(page, options, false, html::tree_token<ReferencesRenderer>).text,
                  lay_out<TextRenderer>(page, options, false, html::tree_token<TextRenderer>).text);
    }
}

std::string squeezed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!is_html_space(c)) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// On random pages of links among other markup: the stage's shortcuts and
// its rules alone agree, whole and in random pieces; every number 1 to N
// stands in the text in order, N lines list the URLs, and without the
// numbers and the list the text is the text renderer's (but for spaces).
TEST(References, RandomPages) {
    const char* const pieces[] = {
        "<a href=http://e/%d>", "<a href=rel/%d>", "<a name=n>", "<a href=''>", "</a>", "<b>", "</b>", "<p>",
        "<div>", "</div>", "<ul><li>", "</ul>", "<ol reversed><li>", "<li>", "</ol>", "<table><tr><td>", "<td>",
        "</table>", "<pre>", "</pre>", "<img alt=pic%d>", "<img src=x>", "<span hidden>", "</span>", "<br>",
        "word%d ", " [7] ", "text", "\n", "<area href=http://m/ alt=m>",
    };
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::string page;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < count; ++k) {
            std::string piece = pieces[random() % std::size(pieces)];
            if (const std::size_t at = piece.find("%d"); at != std::string::npos)
                piece.replace(at, 2, std::to_string(random() % 100));
            page += piece;
        }
        SCOPED_TRACE(page);
        const Options options = with_base("https://example.com/");
        const Output want = lay_out<ReferencesRenderer>(page, options, false, html::tree_token_plain<ReferencesRenderer>);
        EXPECT_EQ(lay_out<ReferencesRenderer>(page, options, false, html::tree_token_shortcuts<ReferencesRenderer>).text,
                  want.text);
        // In random pieces, a whole page at the end.
        Output pieces_out;
        auto f = std::make_unique<Feeder<ReferencesRenderer>>();
        html::tokenizer_reset(f->tokenizer);
        html::tree_reset(f->stage, options.base_url, &f->tokenizer);
        references_renderer_reset(f->stage.renderer, false, {append_to, &pieces_out.text, append_to, &pieces_out.links});
        constexpr html::TokenCallback kOnToken = html::tree_token<ReferencesRenderer>;
        for (std::size_t at = 0; at < page.size();) {
            const std::size_t size = std::min<std::size_t>(1 + random() % 7, page.size() - at);
            tokenizer_feed(f->tokenizer, std::string_view(page).substr(at, size), kOnToken, &f->stage);
            at += size;
        }
        tokenizer_finish(f->tokenizer, kOnToken, &f->stage);
        EXPECT_EQ(pieces_out.text, want.text);

        const std::size_t numbers = f->stage.renderer.url_ends.size();
        std::string body = want.text;
        if (numbers > 0) {
            const std::string list_start = "\n\n1. ";
            const std::size_t list = body.rfind(list_start);
            ASSERT_NE(list, std::string::npos);
            std::string listed = body.substr(list + 2);
            int lines = 0;
            for (const char c : listed) lines += c == '\n';
            EXPECT_EQ(lines, static_cast<int>(numbers));
            body.resize(list + 1);
            std::size_t from = 0;
            for (std::size_t k = 1; k <= numbers; ++k) {
                const std::string reference = "[" + std::to_string(k) + "]";
                const std::size_t at = body.find(reference, from);
                ASSERT_NE(at, std::string::npos) << reference;
                body.erase(at, reference.size());
                from = at;
            }
        }
        const Output plain = lay_out<TextRenderer>(page, options, false, html::tree_token<TextRenderer>);
        EXPECT_EQ(squeezed(body), squeezed(plain.text));
        EXPECT_EQ(want.links, plain.links);
    }
}

}  // namespace
}  // namespace txtsieve::render
