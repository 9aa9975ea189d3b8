// The layout through the Unix interface: the default with any argument, its
// options, the options it refuses, and real pages of Debian's documentation
// (where installed) laid out as the rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the layout in two ways. The small page here goes through the program with various
// options, and its outputs are compared with fixed text. Installed manual pages have no expected
// text, so they go through the library call instead: each is laid out once, then again after its
// source is rewritten in ways that must not matter, and the texts must agree. Preformatted
// elements are taken out before any of this, because collapsing white space would rightly change
// them.
const std::string kPage =
    "<!DOCTYPE html>\r\n<html><head><title>A  page</title><base href=\"sub/\"></head>\r\n"
    "<body><h1 class=\"t\">Caf&eacute;</h1>\r\n  <div id=d>one<div>two</div></div>\r\n"
    "<ol start=\"3\"><li>x</li><li>y</li></ol><a href=\"../b.htm\">b</a> <a href=\"#top\">top</a></body></html>\r\n";
// The title comes first with its two spaces made one, the nested div starts a new line without a
// blank one, and start="3" numbers the items 3 and 4.
const std::string kText = "A page\n\nCaf\xC3\xA9\n\none\ntwo\n\n3. x\n4. y\n\nb top\n";

class LayoutCli : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir.path("p.htm"), kPage); }
    Launch launch(std::vector<std::string> args, std::string input = {}) const {
        return launch_in(dir.path(), std::move(args), std::move(input), 20s);
    }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    TempDir dir;
};

// Expects bare line feeds: a CR already before one would be doubled.
std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST_F(LayoutCli, IsTheDefaultWithAnyArgument) {
    Exit r = run(launch({"p.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("p.htm.txt"), kText);
    EXPECT_EQ(file("p.htm.url"), "../b.htm\n#top\n") << "no base URL: a relative base cannot resolve";

    // The old rules' options are taken, and change nothing.
    r = run(launch({"-e", "utf-8", "--lf", "--drop-scripts", "p.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("p.htm.txt"), kText);

    r = run(launch({"--crlf", "--base-url=http://example.com/docs/index.html", "-o", "out", "p.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("out/p.htm.txt"), with_crlf(kText));
    EXPECT_EQ(file("out/p.htm.url"), "http://example.com/docs/b.htm\r\nhttp://example.com/docs/sub/#top\r\n");

    // The filter writes what the file holds.
    r = run(launch({"--links=l.url", "--base-url", "https://h/", "-"}, kPage));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kText);
    EXPECT_EQ(file("l.url"), "https://h/b.htm\nhttps://h/sub/#top\n");

    // The page's own encoding, or the one the user names.
    write_file(dir.path("l.htm"), "<p>caf\xE9 \x80");
    r = run(launch({"l.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("l.htm.txt"), "caf\xC3\xA9 \xE2\x82\xAC\n") << "windows-1252, as it is not UTF-8";
    r = run(launch({"--input-encoding=iso-8859-7", "l.htm"}));
    EXPECT_EQ(r.status, 0);
    // In ISO 8859-7, E9 is the Greek iota (CE B9 in UTF-8), and 80 stays the control character
    // U+0080, written C2 80.
    EXPECT_EQ(file("l.htm.txt"), "caf\xCE\xB9 \xC2\x80\n");

    // --classic keeps the old rules' bytes.
    r = run(launch({"--classic", "-e", "utf-8", "--lf", "p.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(file("p.htm.txt"), kText);
    // The old rules list whole tags, the base tag included, and resolve nothing.
    EXPECT_EQ(file("p.htm.url"), "<base href=\"sub/\">\n<a href=\"../b.htm\">\n<a href=\"#top\">\n");
}

// Markdown goes to NAME.md beside NAME.url, which is as with text; through
// the filter and in --warc's text field too.
TEST_F(LayoutCli, MarkdownBesideTheLinks) {
    const std::string markdown = "A page\n\n# Caf\xC3\xA9\n\none\ntwo\n\n3. x\n4. y\n\n[b](../b.htm) [top](#top)\n";
    Exit r = run(launch({"--format=markdown", "p.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("p.htm.md"), markdown);
    EXPECT_EQ(file("p.htm.url"), "../b.htm\n#top\n");
    EXPECT_FALSE(fs::exists(dir.path("p.htm.txt")));

    r = run(launch({"--format=markdown", "--crlf", "--base-url=https://h/", "-o", "out", "p.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("out/p.htm.md"), with_crlf("A page\n\n# Caf\xC3\xA9\n\none\ntwo\n\n3. x\n4. y\n\n"
                                              "[b](https://h/b.htm) [top](https://h/sub/#top)\n"));

    r = run(launch({"--format=markdown", "-"}, kPage));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, markdown);
    r = run(launch({"--format=markdown", "--format=text", "-"}, kPage));
    EXPECT_EQ(r.out, kText) << "the last one given";

    // Two pages whose Markdown would be one file are refused as for text.
    write_file(dir.path("q.htm"), kPage);
    r = run(launch({"--format=markdown", "-o", "o2", "p.htm", "./p.htm"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("o2/p.htm.md"), std::string::npos) << r.err;
}

// Tables through the command: a layout table's cells keep their lines, a
// data table's rows stay tab separated, options go one a line; --classic
// keeps its old bytes for the same page.
TEST_F(LayoutCli, TableCellsAndOptionsKeepTheirLines) {
    write_file(dir.path("t.htm"),
               "<html><body><table><tr><td><ul><li>API Menu<li>Main Menu</ul><td><h1>Title</h1><p>Body<br>text.</table>"
               "<table><tr><th>Name<th>Size<tr><td>a<td>1 KB</table>Pick <select><option>one<option>two</select></body></html>");
    const std::string text =
        "\xE2\x80\xA2 API Menu\n\xE2\x80\xA2 Main Menu\n\nTitle\n\nBody\ntext.\n\nName\tSize\na\t1 KB\n\nPick\none\ntwo\n";
    Exit r = run(launch({"t.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("t.htm.txt"), text);
    r = run(launch({"--crlf", "t.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("t.htm.txt"), with_crlf(text));
    r = run(launch({"--classic", "-e", "utf-8", "--lf", "t.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("t.htm.txt"), "API Menu\nMain Menu\nTitle\n\nBody\ntext.\nNameSize\n\na\n1 KBPick onetwo\n\n");
}

// A link whose value a line end or tab breaks, in the middle of a long value
// or a short one or at its ends, is one link, as a URL parser reads it.
TEST_F(LayoutCli, ALinkBrokenAcrossLinesIsOneLink) {
    write_file(dir.path("l.htm"),
               "<a href=\"http://example.com/long/path\n/continues.html\">a</a>\n"
               "<a href=\"http://example.com/a\r\nb/c\">b</a>\n"
               "<a href=\"\n http://example.com/\tx \">c</a>\n"
               "<a href=\"d/\ne\">d</a>\n");
    const Exit r = run(launch({"--base-url=http://example.com/base/", "-o", "out", "l.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("out/l.htm.url"),
              "http://example.com/long/path/continues.html\nhttp://example.com/ab/c\nhttp://example.com/x\n"
              "http://example.com/base/d/e\n");
}

TEST_F(LayoutCli, OptionsOfTheOtherWayAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"-e", "850", "p.htm"}, "--encoding with a code page needs --classic (the layout writes UTF-8)"},
        {{"--classic", "--crlf", "p.htm"}, "--crlf needs the layout, not --classic"},
        {{"--classic", "--base-url=http://x/", "-"}, "--base-url needs the layout, not --classic"},
        {{"--base-url=../x", "p.htm"}, "--base-url needs an absolute URL, such as https://example.com/: '../x'"},
        {{"--input-encoding=none", "p.htm"}, "--input-encoding=none needs --classic (the layout decodes every page)"},
        {{"--classic", "--format=markdown", "p.htm"}, "--format=markdown needs the layout, not --classic"},
        {{"--warc", "--classic", "--format=markdown", "p.htm"}, "--format=markdown needs the layout, not --classic"},
        {{"--format=html", "p.htm"}, "unknown format: 'html' (text or markdown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const Exit r = run(launch(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "txtsieve: " + c.problem + "\nTry 'txtsieve --help'.\n");
        EXPECT_FALSE(fs::exists(dir.path("p.htm.txt")));
    }
}

// --- Real pages ---

std::vector<std::string> documentation_pages(std::size_t most) {
    // Errors go to the error code rather than being thrown, so an unreadable folder ends the walk
    // with the pages found so far. The second root is tried only when the first gives none.
    std::vector<std::string> pages;
    std::error_code ec;
    for (const char* root : {"/usr/share/doc/python3.11/html", "/usr/share/doc/python3-doc/html"}) {
        if (!fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() == ".html" && it->is_regular_file(ec)) pages.push_back(it->path().string());
        }
        if (!pages.empty()) break;
    }
    // Directory order is unspecified; sorting makes the sample the same on every run over the same
    // files.
    std::sort(pages.begin(), pages.end());
    // Every k-th page, so that each part of the manual is in.
    std::vector<std::string> sample;
    // With 500 pages and a limit of 80 the step is 6, so indexes 0, 6, 12 up to 474 are taken.
    // With 50 pages the division gives 0, which is raised to 1, and every page is taken.
    for (std::size_t i = 0; i < pages.size() && sample.size() < most; i += std::max<std::size_t>(1, pages.size() / most))
        sample.push_back(pages[i]);
    return sample;
}

std::string lay_out(const std::string& page) {
    Options o;
    o.layout = true;
    return convert(page, o).text;
}

// Only ASCII letters change, whatever the locale. UTF-8 bytes stay as they are, and the length
// does not change.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// The page less the elements whose white space is kept (each one left as an
// empty paragraph).
std::string without_preformatted(const std::string& page) {
    // Lowering keeps every byte's position, so offsets found in this copy are used to cut the
    // original page.
    const std::string low = lowered(page);
    std::string out;
    std::size_t at = 0;
    for (std::size_t lt = low.find('<'); lt != std::string::npos; lt = low.find('<', lt + 1)) {
        // Tags inside an element already removed are passed over.
        if (lt < at) continue;
        for (const std::string name : {"pre", "textarea", "listing", "xmp"}) {
            // The character after the name must end it, so "<pre>" matches and "<preface>" does
            // not. If the page stops right after the name, the index equals the size, where a
            // string gives a NUL.
            if (low.compare(lt + 1, name.size(), name) != 0 || is_name_char(low[lt + 1 + name.size()])) continue;
            const std::size_t close = low.find("</" + name, lt);
            const std::size_t end = close == std::string::npos ? std::string::npos : low.find('>', close);
            out.append(page, at, lt - at).append("<p>");
            // Without a closing tag the element runs to the end of the page, and the rest is
            // dropped.
            at = end == std::string::npos ? page.size() : end + 1;
            break;
        }
    }
    return out.append(page, std::min(at, page.size()));
}

// Each run of white space becomes one space, inside tags and attribute values as well as in text.
std::string collapsed(const std::string& page) {
    std::string out;
    for (std::size_t i = 0; i < page.size();) {
        if (!is_space(page[i])) {
            out += page[i++];
            continue;
        }
        out += ' ';
        while (i < page.size() && is_space(page[i])) ++i;
    }
    return out;
}

bool is_block(std::string_view name) {
    // Names are compared in lower case. Tags outside this list, such as td and tr, are left as
    // written by the rewriting below.
    static const std::vector<std::string> blocks = {
        "address", "article", "aside", "blockquote", "center", "dd", "details", "dialog", "dir", "div", "dl", "dt",
        "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup",
        "hr", "legend", "li", "main", "menu", "nav", "ol", "p", "section", "summary", "table", "ul"};
    return std::find(blocks.begin(), blocks.end(), name) != blocks.end();
}

// Each block start tag rewritten: `bare`, its name upper-cased and its
// attributes dropped (but a hidden one); else self-closing, written " />".
std::string rewrite_blocks(const std::string& page, bool bare) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t lt = page.find('<'); lt != std::string::npos; lt = page.find('<', lt + 1)) {
        if (lt < at) continue;
        std::size_t i = lt + 1;
        while (i < page.size() && is_name_char(page[i])) ++i;
        // An end tag gives an empty name here, because its slash follows the "<" directly, and so
        // it is left alone.
        const std::string name = lowered(std::string_view(page).substr(lt + 1, i - lt - 1));
        // The name must be followed by white space, ">" or "/", so that a custom element such as
        // "<p-x>" is not taken for a paragraph.
        if (name.empty() || !is_block(name) || (i < page.size() && !is_space(page[i]) && page[i] != '>' && page[i] != '/'))
            continue;
        // The tag's end, past quoted values.
        std::size_t end = i;
        char quote = 0;
        // A ">" within quotes does not end the tag: in <div title="a>b"> the second one does.
        for (; end < page.size() && (quote || page[end] != '>'); ++end) {
            if (quote && page[end] == quote) quote = 0;
            else if (!quote && (page[end] == '"' || page[end] == '\'')) quote = page[end];
        }
        // A tag that never closes is not rewritten; the final append copies it with the rest of
        // the page.
        if (end >= page.size()) break;
        std::string attributes = page.substr(i, end - i);
        // A slash already there is dropped, so that "<hr/>" becomes "<hr />" and not a tag with
        // two slashes.
        if (!attributes.empty() && attributes.back() == '/') attributes.pop_back();
        // Tags skipped above did not move the start of this copy, so they go out here unchanged
        // with the text around them.
        out.append(page, at, lt - at);
        if (bare) {
            std::string upper_name = name;
            std::transform(upper_name.begin(), upper_name.end(), upper_name.begin(), upper);
            // Numbers' attributes stay: they rightly change the text.
            const bool keep = name == "ol" || name == "li" || lowered(attributes).find("hidden") != std::string::npos;
            // The word hidden is looked for anywhere in the attributes, even inside a value, so
            // the tag keeps its attributes in doubtful cases.
            out += "<" + upper_name + (keep ? attributes : "") + ">";
        } else {
            // The space before the slash keeps it from becoming part of an unquoted value: "<div
            // id=d>" turns into "<div id=d />".
            out += page.substr(lt, i - lt) + attributes + " />";
        }
        at = end + 1;
    }
    return out.append(page, std::min(at, page.size()));
}

// Empty when both texts are the same, else where they part, briefly.
std::string difference(const std::string& got, const std::string& expected) {
    if (got == expected) return "";
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    // Up to 40 bytes before the difference are shown for context: a difference at byte 100 shows
    // bytes 60 to 139 of each text. The start never passes the end of the shorter text, so substr
    // cannot throw.
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + ": got '" + got.substr(from, 80) + "', expected '" + expected.substr(from, 80) + "'";
}

// Counts td and th start tags in either case. The check on the fourth character keeps "<thead>"
// out, as an "e" follows its "<th".
std::size_t cell_tags(const std::string& page) {
    const std::string low = lowered(page);
    std::size_t count = 0;
    for (std::size_t at = low.find("<t"); at != std::string::npos; at = low.find("<t", at + 1))
        if (at + 3 < low.size() && (low[at + 2] == 'd' || low[at + 2] == 'h') && !is_name_char(low[at + 3])) ++count;
    return count;
}

// What a browser shows, end to end: closed details, styles (attributes and
// a sheet, from where it stands), inline blocks, textarea, SVG text; the
// old rules under --classic still show all of it.
TEST_F(LayoutCli, ShowsWhatABrowserShows) {
    write_file(dir.path("s.htm"),
               "<html><head><title>T</title><style>.menu li{display:none}\n@media print{.x{display:none}}</style>"
               "</head><body><details><summary>More</summary>folded</details>"
               "<ul class=menu><li>gone</li></ul><p class=x>kept</p>"
               "<p>a<span style=\"Display: none\">hidden</span>b<span style=\"visibility:hidden\">inv</span>c</p>"
               "<p>one<span style=display:block>two</span>three</p>"
               "<textarea>typed</textarea><svg><text>drawn</text><title>tip</title></svg>"
               "<style>.late{display:none}</style><p class=late>late</p></body></html>");
    Exit r = run(launch({"s.htm"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file("s.htm.txt"), "T\n\nMore\n\nkept\n\nabc\n\none\ntwo\nthree\n\ndrawn\n");
    r = run(launch({"--classic", "-e", "utf-8", "--lf", "s.htm"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string classic = file("s.htm.txt");
    for (const char* word : {"folded", "gone", "hidden", "inv", "typed"})
        EXPECT_NE(classic.find(word), std::string::npos) << word << " missing from the old rules' text";
}

// Real pages: their source's white space, their block tags' attributes,
// letter case and self-closing slashes change nothing in the text, and a tab
// is only ever a cell's.
TEST(LayoutRealPages, TextFollowsTheElementsNotTheSource) {
    const std::vector<std::string> pages = documentation_pages(80);
    if (pages.empty()) GTEST_SKIP() << "no python3-doc installed";
    std::size_t checked = 0;
    for (const std::string& path : pages) {
        SCOPED_TRACE(path);
        // The text to compare with comes from this reduced page too, so that each comparison
        // differs in one rewriting only.
        const std::string page = without_preformatted(read_file(path));
        const std::string text = lay_out(page);
        ASSERT_FALSE(text.empty());
        ++checked;
        EXPECT_EQ(difference(lay_out(collapsed(page)), text), "") << "the source's white space showed";
        EXPECT_EQ(difference(lay_out(rewrite_blocks(page, true)), text), "") << "a block tag's attributes or case changed the text";
        EXPECT_EQ(difference(lay_out(rewrite_blocks(page, false)), text), "") << "a self-closing slash changed the text";
        // This is an upper bound, not an exact count. It can hold only because preformatted text,
        // which may have tabs of its own, was removed.
        EXPECT_LE(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\t')), cell_tags(page))
            << "a tab that is no cell's";
        EXPECT_EQ(text.find(" \n"), std::string::npos) << "a line ends in a space";
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << "two blank lines";
    }
    EXPECT_EQ(checked, pages.size());
}

}  // namespace
}  // namespace txtsieve::testing
