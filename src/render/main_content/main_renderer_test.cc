/*
 * Runs small HTML pages through the layout pipeline and checks which blocks survive when only the
 * main content is asked for. Pages go in through convert, which collects text, links and the
 * give-up flag in an Output; main_of and layout_of are its two usual settings. Many expectations
 * are not literals but the plain layout of the same page, or of its article alone, so they follow
 * the layout when its rules change. The last two tests skip the pipeline and call name_weight
 * directly, once against fixed values and once against a slower search written here. The page
 * strings at the top are shared, so an edit to one moves the text shares and scores of several
 * tests.
 */
#include "render/main_content/main_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/layout_pipeline.h"
#include "render/main_content/main_names.h"
#include "render/main_content/scoring.h"

namespace txtsieve::render {
namespace {

// What one conversion produced, as one value, so that a single comparison covers both output
// streams and the flag.
struct Output {
    std::string text, links;
    bool gave_up = false;
    // The flag takes part in equality. Tests that expect a give-up therefore compare text and
    // links one by one instead of whole Outputs.
    bool operator==(const Output&) const = default;
};

// The sink for both streams: `user` must point to a std::string, as the cast is unchecked. It
// appends because a stream may arrive in several calls.
int append_to(void* user, const char* data, std::size_t size) {
    static_cast<std::string*>(user)->append(data, size);
    return 0;
}

// The engine's layout on a page, its main content alone or not, written in
// pieces cut at `cuts`; `bound`: the input bytes past which --main writes it
// whole. In UTF-8, as a caller says: the sniffer decides at the first KiB.
Output convert(std::string_view page, bool main, std::vector<std::size_t> cuts = {},
               std::size_t bound = kMainInputBound, Format format = Format::text) {
    auto p = std::make_unique<LayoutPipeline>();
    Output out;
    Conversion c;
    c.pipeline = Pipeline::layout;
    c.utf8 = c.decode = true;
    c.base_url = "http://example.com/";
    c.input_encoding = Charset::utf_8;
    c.main = main;
    c.format = format;
    // The pipeline gets the addresses of the two strings in `out`, so `out` has to stay in place
    // until layout_end has returned.
    layout_begin(*p, {append_to, &out.text}, {append_to, &out.links}, c);
    // Set between layout_begin and the first write, so that the test's bound holds from the first
    // input byte on.
    p->main_bound = bound;
    std::size_t at = 0;
    // The page's size is added as the last cut, so the tail is always written, and with no cuts
    // the page goes in as one piece. Cuts must ascend and lie within the page: a smaller one after
    // a larger makes cut - at wrap around, and the piece then runs to the page's end.
    cuts.push_back(page.size());
    for (std::size_t cut : cuts) {
        // A cut at 0, or at the page's size, gives an empty piece, and that is written too: with
        // cuts {0} on a 10-byte page the pieces are 0 and 10 bytes long.
        const std::string_view piece = page.substr(at, cut - at);
        layout_write(*p, {reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
        at = cut;
    }
    layout_end(*p);
    // Read after layout_end, when the whole input has been through the pipeline.
    out.gave_up = layout_main_gave_up(*p);
    return out;
}

// The page in one piece under the default bound: the reference that split and bounded runs are
// compared with.
Output main_of(std::string_view page, Format format = Format::text) {
    return convert(page, true, {}, kMainInputBound, format);
}
// The same settings without the main-content choice, which makes it the expected value wherever a
// page should come out whole.
Output layout_of(std::string_view page, Format format = Format::text) {
    return convert(page, false, {}, kMainInputBound, format);
}

// Its paragraphs have 98, 72 and 88 characters, each past the 25 of kParagraphText, so each gives
// points to its ancestors. Some cases open the article up with substr(9, size() - 19), which takes
// off the 9 characters of the start tag and the 10 of the end tag: an attribute on the article tag
// would break them.
const std::string kArticle =
    "<article><h1>The headline</h1>"
    "<p>The first paragraph of the story, which goes on for a while, with commas, clauses, and more words.</p>"
    "<p>A second paragraph, with a <a href=\"/in\">link inside</a>, and enough text to count as one.</p>"
    "<p>The third paragraph, long as well, so that the article clearly stands out from the rest.</p>"
    "</article>";

// Eight characters of text in all, so neither item counts as a paragraph. A nav is dropped for its
// element only while it holds at most a fifth of the page's text, here from 40 characters of page
// text up.
const std::string kNav = "<nav><ul><li><a href=\"/home\">Home</a><li><a href=\"/news\">News</a></ul></nav>";

// Much text that is no content, so that a block of the article is a small share of the page.
const std::string kSidebar = "<aside>" + [] {
    // 30 teasers of 63 characters make 1890. With them the page of the "Report--Ads" case has
    // about 2690 characters, and kDroppedShare lets names drop blocks of up to about 538. The
    // section of 510 is under that, so only the prose rule (400 characters, few links) saves it.
    // Without the sidebar the limit would be near 160 and the section would stay for its size
    // alone, leaving the rule untested.
    std::string s;
    for (int i = 0; i < 30; ++i) s += "<p>A sidebar teaser, with its words, long enough to count as text.</p>";
    return s;
}() + "</aside>";

// The title is there for the cases' check that the output starts with "A page" and an empty line,
// whatever was dropped from the body.
std::string page_with(std::string_view body) { return "<title>A page</title><body>" + std::string(body) + "</body>"; }

// Each case aims at one rule of choose_main, but the whole scoring runs on it, so its text
// lengths, commas and link shares matter. Changing a sentence can move a block across a threshold
// and make the case pass or fail for another reason.
TEST(MainContent, EachRuleKeepsAndDrops) {
    const struct {
        const char* name;
        // Lengths are chosen to reach the rule. In the case of the one long link, the paragraph
        // has about 208 characters, 107 of them link text: a share of 0.51, just past kDenseLinks.
        // It stays because it has one link, not two, and 101 characters outside it, at least the
        // 80 of kOwnWords. The paragraph with "More one" and "More two" has two links and goes.
        std::string body;
        // Substrings of the text output, so they can hold the layout's own tabs and line breaks,
        // as the table case does. Text in neither list is not checked: the teasers of kSidebar,
        // for one, make up more than a fifth of their page, so the aside is not dropped for its
        // element.
        std::vector<std::string> kept, dropped;
    } cases[] = {
        {"a nav bar dropped, the article kept", kNav + kArticle,
         {"The headline", "The first paragraph", "The third paragraph"}, {"Home", "News"}},
        {"header, footer and aside dropped",
         "<header><div>Site name, tagline</div></header>" + kArticle +
             "<aside><p>Sidebar words that are not the story at all, though they are long enough.</p></aside>"
             "<footer><p>Copyright and legal notices, all rights reserved.</p></footer>",
         {"The first paragraph"}, {"Site name", "Sidebar words", "Copyright"}},
        {"comments dropped",
         kArticle + "<div id=\"comments\"><p>A reader writes, at length, that he disagrees with every word.</p></div>",
         {"The third paragraph"}, {"A reader writes"}},
        {"names say boilerplate", "<div class=\"social-share\"><p>Share this story on every network you know.</p></div>" +
             kArticle + "<div class=\"related-posts\"><p>Another story, and another one, you may like.</p></div>",
         {"The first paragraph"}, {"Share this story", "Another story"}},
        {"a data table inside the article kept",
         "<article><p>The results of the vote, by region, as counted, are in the table below this text.</p>"
         "<table><tr><th>Region<th>Votes<tr><td>North<td>1200<tr><td>South<td>980</table>"
         "<p>The count ended late, and the turnout, at 61 percent, was the highest in years.</p></article>" + kNav,
         {"Region\tVotes\nNorth\t1200\nSouth\t980", "The count ended late"}, {"Home"}},
        {"hidden content dropped",
         "<article><p>The visible paragraph of the story, long enough, with commas, to be the content.</p>"
         "<div aria-hidden=\"true\"><p>An aria-hidden duplicate of the story, long enough to be a paragraph.</p></div>"
         "<div hidden><p>A hidden paragraph, which no reader sees, long enough to be a paragraph.</p></div>"
         "<p style=\"display:none\">A paragraph not displayed, long enough to be a paragraph, too.</p></article>",
         {"The visible paragraph"}, {"aria-hidden duplicate", "hidden paragraph", "not displayed"}},
        {"a list of links inside the article dropped",
         "<article>" + kArticle.substr(9, kArticle.size() - 19) +
             "<ul><li><a href=\"/a\">More one</a><li><a href=\"/b\">More two</a><li><a href=\"/c\">More three</a></ul>"
             "<p>The closing paragraph of the story, long enough, with commas, to be text.</p></article>",
         {"The first paragraph", "The closing paragraph"}, {"More one", "More three"}},
        {"a sentence around its one long link kept, a list of links dropped",
         "<article>" + kArticle.substr(9, kArticle.size() - 19) +
             "<p>This report first appeared, in a longer form and with its tables, in the weekly paper of the "
             "valley, <a href=\"/w\">The Valley Weekly Courier and Evening Observer of the Upper River "
             "Districts, the paper of record since 1880</a></p>"
             "<p><a href=\"/a\">More one</a> <a href=\"/b\">More two</a></p></article>",
         {"This report first appeared", "The Valley Weekly"}, {"More one"}},
        {"a story cut into sibling containers kept whole",
         kNav + "<div class=\"lead\"><p>The lead of the story, a long sentence, with commas, on its own, which sums "
                "up what the story tells.</p></div>"
                "<div class=\"body\"><p>The body of the story, first part, long, with commas, and more.</p>"
                "<p>The body of the story, second part, long, with commas, and more.</p></div>",
         {"The lead of the story", "second part"}, {"Home"}},
        {"inside the article, prose kept whatever its block's name",
         "<article>" + kArticle.substr(9, kArticle.size() - 19) + "<section class=\"Report--Ads\"><p>"
             "The report goes on in a section whose class says ads, because an ad is shown beside it, "
             "and its text, long, with commas, clauses and figures, is as much the story as the rest: "
             "the test of the second model, its price, its parts, and what the testers made of them, "
             "told at length, over several sentences, with more words than any box of ads would hold, "
             "and then some more of them, so that the section is long enough to be read as prose, "
             "since a name that says ads weighs less than so many sentences of the story.</p>"
             "</section><div class=\"Report--Ads\"><p>Buy it here, cheap.</p></div></article>" + kSidebar,
         {"The report goes on", "what the testers made"}, {"Buy it here"}},
        {"a long caption kept, a credit dropped",
         "<article>" + kArticle.substr(9, kArticle.size() - 19) +
             "<figure><img alt=\"\"><figcaption>The minister, at the opening of the crisis room on Monday, said "
             "that the country had early warning, containment measures and a base of experts in place, and that "
             "it would not pay the attackers anything, whatever they asked of it, nor talk with them, since "
             "the state does not bargain with those who hold its services hostage.</figcaption></figure>"
             "<figure><img alt=\"\"><figcaption>Photo: Agency</figcaption></figure></article>" + kSidebar,
         {"The minister, at the opening", "whatever they asked"}, {"Photo: Agency"}},
        {"a block whose role says main wins over an unnamed one with as much text",
         "<div><p>We use cookies on this site, to count visits, to remember what you chose, and to show you "
         "what you may like; by going on you agree to it, and you can change your mind at any time, in the "
         "settings, under privacy, where every kind of cookie is told apart.</p></div>"
         "<div role=\"main\"><ul>" + [] {
             // Eight links of 27 characters put 216 characters of link text into the block with
             // the role, about 38% of its text, and its score is cut by that share. It still comes
             // to more than 18 thanks to the 20 points of kMainRoleScore, against about 15.5 for
             // the cookie block; without the role it would stay under 10 and lose.
             std::string s;
             for (int i = 0; i < 8; ++i) s += "<li><a href=\"/s\">Another section of the site</a>";
             return s;
         }() + "</ul><section>"
         "<p>The federation will begin its year in March, with the two qualifying games against the "
         "neighbours, and has called off the course planned for February on account of the pandemic.</p>"
         "<p>The players of the league can use the freed weekend for their clubs' games instead, which the "
         "clubs had asked for since the autumn, when the calendar of the season was drawn up.</p>"
         "</section></div>",
         {"begin its year in March", "freed weekend"}, {}},
        // The stage closes the first link at the second's start tag: one end
        // tag ends both, and the article after them is no link text.
        {"a link closed by the next link's start tag",
         "<div><p>An earlier block of text, long enough to be a paragraph.</p></div>"
         "<div><a href=\"/x\">One brand<br><a href=\"/y\">Another brand</a></div>" + kArticle,
         {"The first paragraph", "The third paragraph"}, {"An earlier block"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Output out = main_of(page_with(c.body));
        EXPECT_TRUE(out.text.starts_with("A page\n\n")) << out.text;
        // EXPECT, not ASSERT, so one run reports each missing or surplus phrase of a case.
        for (const std::string& k : c.kept) EXPECT_NE(out.text.find(k), std::string::npos) << k << " in\n" << out.text;
        for (const std::string& d : c.dropped) EXPECT_EQ(out.text.find(d), std::string::npos) << d << " in\n" << out.text;
        // A page given up on is written whole, which would satisfy the `kept` list without any
        // choice being made.
        EXPECT_FALSE(out.gave_up);
    }
}

TEST(MainContent, IsLaidOutAsTheLayoutLaysOutTheArticle) {
    // Holds constructs whose layout depends on state or spacing: a list starting at 3 with another
    // nested in it, preformatted spaces, a line break, an image's alt text. A dropped nav or
    // footer that left a stray blank line or counter behind would show here.
    const std::string article =
        "<article><h2>Steps, in order</h2><p>Do these things, one after another, and do not skip any of them.</p>"
        "<ol start=\"3\"><li>Third, with commas, words<li>Fourth<ol><li>nested</ol></ol>"
        "<pre>  kept   as\n  written</pre><p>Then<br>a break, and a <b>bold</b> word, to end the text.</p>"
        "<img alt=\"a picture\"></article>";
    const Output main = main_of("<title>The  title</title>" + kNav + article + "<footer>Legal notice</footer>");
    const Output alone = layout_of("<title>The  title</title>" + article);
    EXPECT_EQ(main.text, alone.text);
}

TEST(MainContent, AnArticleInsideAListItemOrPreIsLaidOutAsThere) {
    const std::string article =
        "<article><h2>Steps, in order</h2><p>Do these things, one after another, and do not skip any of them.</p>"
        "<p>Then the second paragraph,  long too,   with commas, clauses, and words, to end the text.</p></article>";
    // The first pair spells out its type because the list's element type is deduced from it; the
    // bare braces after it then convert.
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"<ul><li>", "</ul>"},
                                      {"<ol><li><ul><li>", "</ul></ol>"}, {"<dl><dd>", "</dl>"},
                                      {"<pre>", "</pre>"}}) {
        SCOPED_TRACE(open);
        // The nav stands inside the wrapper, in front of the article, so the list item, dd or pre
        // is already open when the dropped block passes. The expected page has the same wrapper
        // with no nav in it.
        const Output main = main_of("<title>T</title>" + open + kNav + article + close);
        const Output alone = layout_of("<title>T</title>" + open + article + close);
        EXPECT_EQ(main.text, alone.text);
    }
}

// As Markdown the same blocks are kept as for text, written as the
// Markdown renderer writes the article alone: the inline elements it
// wants besides (links, emphasis, code) go with the block they stand in.
TEST(MainContent, MarkdownKeepsTheArticleAsTheRendererWritesIt) {
    const std::string article =
        "<article><h2>Votes, by <em>region</em></h2>"
        "<p>The results of the vote, <strong>as counted</strong>, with a <a href=\"/in\" title=\"In\">link inside</a>, "
        "some <code>x*y</code> code, and an image <img src=\"/p.png\" alt=\"pic\">, are in the table.</p>"
        "<table><tr><th>Region<th>Votes<tr><td><b>North</b><td>1200<tr><td>South<td>980</table>"
        "<pre class=\"language-c\">int x;</pre>"
        "<p>The count ended late, and the turnout, at 61 percent, was the highest in years.</p></article>";
    // The emphasis inside the link checks that inline elements go away together with the dropped
    // block around them, leaving no stray marks.
    const std::string nav = "<nav><ul><li><a href=\"/home\"><em>Home</em></a><li><a href=\"/news\">News</a></ul></nav>";
    const Output main = main_of("<title>The  title</title>" + nav + article + "<footer><a href=/legal>Legal</a></footer>",
                                Format::markdown);
    const Output alone = layout_of("<title>The  title</title>" + article, Format::markdown);
    // Compares with the renderer's own output for the article; the literal below it catches what
    // both sides would get wrong alike.
    EXPECT_EQ(main, alone);
    EXPECT_EQ(main.text,
              "The title\n\n"
              "## Votes, by *region*\n\n"
              "The results of the vote, **as counted**, with a [link inside](http://example.com/in \"In\"), some `x*y` "
              "code, and an image ![pic](http://example.com/p.png), are in the table.\n\n"
              "| Region | Votes |\n| --- | --- |\n| **North** | 1200 |\n| South | 980 |\n\n"
              "```c\nint x;\n```\n\n"
              "The count ended late, and the turnout, at 61 percent, was the highest in years.\n");
    // The image's address is in the text but not among the links, and the links of nav and footer
    // are absent.
    EXPECT_EQ(main.links, "http://example.com/in\n");
    // The same content as the text format keeps: the blocks are the same.
    const Output text = main_of("<title>The  title</title>" + nav + article, Format::text);
    // The page is converted again as text: the nav must be gone and the last paragraph present
    // there too.
    EXPECT_EQ(text.text.find("Home"), std::string::npos);
    EXPECT_NE(text.text.find("The count ended late"), std::string::npos);
}

// An image's src is resolved where it stands, before a later base changes
// what links resolve against, as the Markdown of the page whole has it.
TEST(MainContent, MarkdownImagesResolveWhereTheyStand) {
    // The image and the link are both relative, with the base element between them, so each has to
    // resolve against a different base.
    const std::string page = "<title>T</title><article><p>An image <img src=\"p.png\" alt=\"pic\"> in a paragraph, "
                             "long enough, with commas, to count as one.</p><base href=\"http://other.example/\">"
                             "<p>And a <a href=\"q\">link</a> after the base, in a paragraph, with commas, too.</p>"
                             "</article>" + kNav;
    const Output main = main_of(page, Format::markdown);
    EXPECT_NE(main.text.find("![pic](http://example.com/p.png)"), std::string::npos) << main.text;
    // The opening title element is 16 characters long. Cutting those and the nav at the end leaves
    // the article, and the title is put back in front: the same page without its nav. The link
    // after the base is checked only through this comparison.
    EXPECT_EQ(main.text, layout_of("<title>T</title>" + page.substr(16, page.size() - 16 - kNav.size()),
                                   Format::markdown).text);
}

TEST(MainContent, LinksAreThoseInsideTheKeptContent) {
    // Five addresses go in: a stylesheet in the head, two in the nav, one in the article and one
    // in a footer after the body's end. Only the article's may come out.
    const Output out = main_of("<head><link rel=stylesheet href=\"/s.css\"></head>" + page_with(kNav + kArticle) +
                               "<footer><a href=\"/legal\">Legal</a></footer>");
    EXPECT_EQ(out.links, "http://example.com/in\n");
}

TEST(MainContent, APageWithNothingStandingOutIsWrittenWhole) {
    // No block here reaches the 25 characters of kParagraphText, so choose_main finds no candidate
    // and sets `whole`. The empty page has to take this way as well.
    for (const std::string& page : {
             std::string("<title>Links</title><ul><li><a href=/a>A</a><li><a href=/b>B</a></ul><div>short</div>"),
             std::string("<p>tiny</p><p>too</p>"),
             std::string(""),
         }) {
        SCOPED_TRACE(page);
        // Whole Outputs are compared, so the give-up flag must match the plain layout's too:
        // finding no main content is not the same as passing the bound.
        EXPECT_EQ(main_of(page), layout_of(page));
    }
}

TEST(MainContent, TextWithoutBlocksIsTheContentWhenItIsAllThereIs) {
    // The sentence has no block element of its own. If the root comes out best, keep[0] is set and
    // what lies below is kept unless dropped; if there is no candidate, the page is written whole.
    // The expected text fits both.
    const Output out = main_of("<title>Plain</title>A page of text straight in the body, long, with commas, and words.");
    EXPECT_EQ(out.text, "Plain\n\nA page of text straight in the body, long, with commas, and words.\n");
}

// The layout holds a page's first KiB until it knows the encoding: past it,
// the bound is met with events recorded.
const std::string kTop = "<!--" + std::string(1100, '-') + "-->";

// kTop is 1107 bytes, past the first KiB, so the content is reached with the encoding settled.
// These strings are built when the program starts, in the order they stand in the file, so the
// array must come after the ones it uses. Each page needs something that the main content lacks,
// which the bound test asserts. On the second, the paragraph before the title has 66 characters,
// short of the more than 80 a sibling paragraph needs to be kept.
const std::string kPages[] = {
    kTop + page_with(kNav + kArticle + "<footer><a href=/f>F</a></footer>"),
    // Text before the title: the layout shows no title then, which a page written whole must keep.
    kTop + "<p>Before, a paragraph long enough, with commas, to count, and words.</p><title>Late</title>" + kArticle,
    kTop + "<title>Held</title><ol reversed><li>three<li>two<li>one</ol>" + kArticle + "<table><tr><td>a<td>b</table>",
};

TEST(MainContent, AnySplitOfThePageGivesTheSameBytes) {
    for (const Format format : {Format::text, Format::markdown}) {
        for (const std::string& page : kPages) {
            SCOPED_TRACE(page);
            SCOPED_TRACE(format == Format::markdown ? "markdown" : "text");
            const Output whole = main_of(page, format);
            // Both ends are included, for an empty first and an empty last piece. ASSERT stops at
            // the first bad cut; with more than a thousand cuts a page, one fault could otherwise
            // fail at nearly each of them.
            for (std::size_t cut = 0; cut <= page.size(); ++cut)
                ASSERT_EQ(convert(page, true, {cut}, kMainInputBound, format), whole) << cut;
            // Cuts at 1, 2 and so on up to size - 1: the page arrives one byte at a time, so tags
            // and attributes are split at each place at once.
            std::vector<std::size_t> every;
            for (std::size_t i = 1; i < page.size(); ++i) every.push_back(i);
            EXPECT_EQ(convert(page, true, every, kMainInputBound, format), whole);
        }
    }
}

TEST(MainContent, PastTheBoundThePageIsWrittenWholeByteForByte) {
    for (const Format format : {Format::text, Format::markdown}) {
        for (const std::string& page : kPages) {
            SCOPED_TRACE(page);
            SCOPED_TRACE(format == Format::markdown ? "markdown" : "text");
            const Output layout = layout_of(page, format);
            // Were the two equal, the comparisons below would pass even if the bound had no
            // effect.
            ASSERT_NE(main_of(page, format), layout) << "the page must have main content to lose";
            // The bound met at every point of the page: what was recorded is
            // replayed, the rest passes straight through.
            for (std::size_t cut = 1; cut < page.size(); ++cut) {
                // The first piece is exactly as long as the bound, which is still allowed; the
                // second, never empty because cut is less than the page's size, goes past it. So
                // the switch to the whole page comes at that very byte.
                Output out = convert(page, true, {cut}, cut, format);
                EXPECT_TRUE(out.gave_up) << cut;
                ASSERT_EQ(out.text, layout.text) << cut;
                ASSERT_EQ(out.links, layout.links) << cut;
            }
            // Not past it: the page's size is allowed.
            const Output at_bound = convert(page, true, {}, page.size(), format);
            EXPECT_FALSE(at_bound.gave_up);
            EXPECT_EQ(at_bound, main_of(page, format));
        }
    }
}

TEST(MainContent, NamesWeighTheirWords) {
    // Words do not add up: a name gets 25 for having good words, however many, and loses 25 for
    // having bad ones, so one with both comes to 0. "ad" counts only as a word between breaks,
    // which is why "shadow head" weighs nothing, and case is ignored.
    const struct {
        const char* names;
        int weight;
        bool comments;
    } cases[] = {
        {"article-body", 25, false},   {"Main-Content", 25, false}, {"site-nav", -25, false},
        {"comment-list", -25, true},   {"post-share", 0, false},    {"ad", -25, false},
        {"ad-slot top", -25, false},   {"shadow head", 0, false},   {"", 0, false},
        {"KommentarBox", -25, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        // name_weight only sets bits in `marks` and clears none, so each case has to start from 0.
        std::uint8_t marks = 0;
        EXPECT_EQ(name_weight(c.names, marks), c.weight);
        EXPECT_EQ((marks & node::kComments) != 0, c.comments);
    }
}

// The plain way the first-letter index stands for: every word searched
// for anywhere in the lower-cased name, and the whole words for "ad".
int plain_weight(std::string_view names) {
    // Cut to the same length as in name_weight, or the two would differ on long names. The word
    // tables are shared with the tested code, so this checks the search and not the choice of
    // words.
    std::string low(names.substr(0, html::kMaxNameBytes));
    for (char& c : low) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    bool good = false, bad = false;
    // A row of kind 0 ends the table. Kinds below 0 all count as bad here; the comments mark that
    // one of them sets is not modelled.
    for (const NameWord& w : kNameWords) {
        if (w.kind == 0) break;
        if (low.find(w.word) != std::string::npos) (w.kind > 0 ? good : bad) = true;
    }
    // Splits the name at the five characters is_name_break knows. The space added to `low` closes
    // the last word, which would otherwise never be compared.
    std::string word;
    for (char c : low + " ") {
        if (c != ' ' && c != '-' && c != '_' && c != '\t' && c != '\n') {
            word += c;
            continue;
        }
        // The " " entry, at which name_weight stops reading the list, is passed over here.
        for (std::string_view ad : kAdWords) bad |= ad != " " && word == ad;
        word.clear();
    }
    return (good ? 25 : 0) - (bad ? 25 : 0);
}

TEST(MainContent, NamesMatchAsThePlainSearchDoes) {
    // Each word alone, at the start, the end and inside a name, cut short, and in pairs.
    std::vector<std::string> names = {"", "x", "ad", "ads top", "zz-top", std::string(300, 'a') + "comment"};
    for (const NameWord& w : kNameWords) {
        if (w.kind == 0) break;
        const std::string word(w.word);
        // For a word "nav" these would be "nav", "xnav", "nav-ad", "AnavB" and "na". The capitals
        // test the lower-casing, and the shortened form must not match by reading past the name's
        // end.
        names.insert(names.end(), {word, "x" + word, word + "-ad", "A" + word + "B", word.substr(0, word.size() - 1)});
        // Each word is paired with each, itself included, so good and bad words meet in both
        // orders. The names grow with the square of the table's length.
        for (const NameWord& v : kNameWords)
            if (v.kind != 0) names.push_back(word + " " + std::string(v.word));
    }
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        std::uint8_t marks = 0;
        // Only the weights are compared; `marks` is passed because the call requires it.
        EXPECT_EQ(name_weight(n, marks), plain_weight(n));
    }
}

}  // namespace
}  // namespace txtsieve::render
