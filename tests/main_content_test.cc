// The main content in every face: --main in the command (pages, the filter,
// --warc) and its usage error, TXTSIEVE_MAIN and txtsieve_stream_main_whole,
// Options::main, the WARC record's main field; and a page past the bound
// written whole, said so, byte for byte as without --main.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"
#include "warc/warc_test_support.h"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using warc::testing::html_response;

// Tests the extraction of a page's main content by feeding one small page to the command, the C
// calls, the stream, the C++ options and the WARC reader, and expecting the same text from them.
// The page puts an article between a nav bar and a footer, so a word such as "Home" in the output
// tells that nothing was dropped. A second page, built past the size bound from the same opening,
// must come out whole and be reported as such. The reports differ by interface: a message on
// standard error, a field in the record's JSON line, or a value asked of the stream after its page
// is finished.
const std::string kPage =
    "<title>The story</title><nav><a href=\"/home\">Home</a> <a href=\"/news\">News</a></nav>"
    "<article><p>The first paragraph of the story, which goes on for a while, with commas, and words.</p>"
    "<p>The second paragraph, with a <a href=\"/in\">link inside</a>, and enough text to count.</p></article>"
    "<footer><a href=\"/legal\">Legal notice</a></footer>";
// The title stays although it stands outside the article. The link inside the article leaves only
// its words here, as its target goes to the links output.
const std::string kMain =
    "The story\n\nThe first paragraph of the story, which goes on for a while, with commas, and words.\n\n"
    "The second paragraph, with a link inside, and enough text to count.\n";

// As Markdown: the link inside written as one.
const std::string kMainMarkdown =
    "The story\n\nThe first paragraph of the story, which goes on for a while, with commas, and words.\n\n"
    "The second paragraph, with a [link inside](/in), and enough text to count.\n";

// A page past the bound of 64 MiB, with a nav bar that --main would drop.
std::string large_page() {
    // Keeps the title and the nav bar of the small page and leaves out its footer, so /home and
    // /news are the only links of the large one.
    std::string page = kPage.substr(0, kPage.find("<article>")) + "<article>";
    const std::string paragraph = "<p>Some words, and more words, in a paragraph of the long page.</p>\n";
    while (page.size() <= (std::size_t{64} << 20)) page += paragraph;
    return page + "</article>";
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory
// holding just p.htm.
class MainCli : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir.path("p.htm"), kPage); }
    // Only describes the command; nothing runs until a test passes the result to run().
    Launch launch(std::vector<std::string> args, std::string input = {}) const {
        return launch_in(dir.path(), std::move(args), std::move(input), 60s);
    }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    TempDir dir;
};

TEST_F(MainCli, WritesTheMainContentOfPagesAndOfTheFilter) {
    Exit r = run(launch({"--main", "p.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("p.htm.txt"), kMain);
    // The links are cut down with the text: those of the nav bar and the footer are gone.
    EXPECT_EQ(file("p.htm.url"), "/in\n");

    // With "-" the page comes from standard input and the text goes to standard output. The base
    // URL must leave plain text untouched, since no link target is printed in it.
    r = run(launch({"--main", "--crlf", "--base-url=http://example.com/", "-"}, kPage));
    EXPECT_EQ(r.status, 0);
    std::string crlf;
    for (char c : kMain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(r.out, crlf);

    // Guards the checks above: the footer does reach the text when --main is absent, so its
    // absence there is the option's doing.
    r = run(launch({"p.htm"}));
    EXPECT_NE(file("p.htm.txt").find("Legal notice"), std::string::npos) << "without --main, the whole page";
}

// As Markdown, in NAME.md, the filter and --warc's text field; the
// library's flags give the same bytes.
TEST_F(MainCli, WritesTheMainContentAsMarkdown) {
    Exit r = run(launch({"--main", "--format=markdown", "p.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("p.htm.md"), kMainMarkdown);
    EXPECT_EQ(file("p.htm.url"), "/in\n");
    // The options are swapped on purpose; their order must not change the bytes.
    r = run(launch({"--format=markdown", "--main", "-"}, kPage));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMainMarkdown);

    txtsieve_output out;
    ASSERT_EQ(txtsieve_convert(kPage.data(), kPage.size(), 437, TXTSIEVE_LAYOUT | TXTSIEVE_MAIN | TXTSIEVE_MARKDOWN, &out),
              0);
    EXPECT_EQ(std::string(out.text, out.text_size), kMainMarkdown);
    EXPECT_EQ(std::string(out.links, out.links_size), "/in\n");
    txtsieve_output_free(&out);

    r = run(launch({"--warc", "--main", "--format=markdown", "-"}, html_response("http://a.example/", kPage, 1)));
    EXPECT_EQ(r.status, 0);
    // The text sits inside a JSON string, so its newlines appear as a backslash followed by an n.
    EXPECT_NE(r.out.find("\"text\":\"The story\\n\\nThe first paragraph"), std::string::npos) << r.out;
    // The record's own address serves as the base, so "/in" is written as a full URL, unlike in
    // the runs above.
    EXPECT_NE(r.out.find("[link inside](http://a.example/in)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Home"), std::string::npos) << r.out;
}

// A usage error exits with status 2 before any page is touched, so no output file may appear.
TEST_F(MainCli, WithClassicIsAUsageError) {
    const Exit r = run(launch({"--classic", "--main", "p.htm"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "txtsieve: --main needs the layout, not --classic\nTry 'txtsieve --help'.\n");
    EXPECT_FALSE(fs::exists(dir.path("p.htm.txt")));
}

TEST_F(MainCli, APagePastTheBoundIsWrittenWholeAndSaidSo) {
    write_file(dir.path("big.htm"), large_page());
    // This run without --main supplies the reference bytes. It has to be read back before the next
    // run, which writes the same file names.
    Exit r = run(launch({"big.htm"}));
    ASSERT_EQ(r.status, 0);
    const std::string whole = file("big.htm.txt"), whole_links = file("big.htm.url");
    ASSERT_NE(whole.find("Home"), std::string::npos);

    // The small page goes first in the same command, so the message must name only the large one,
    // and the exit status stays 0.
    r = run(launch({"--main", "p.htm", "big.htm"}));
    EXPECT_EQ(r.status, 0) << "no failure";
    EXPECT_EQ(r.err, "txtsieve: big.htm: too large for --main: written whole\n");
    // EXPECT_TRUE keeps a failure from printing two texts of tens of megabytes.
    EXPECT_TRUE(file("big.htm.txt") == whole) << "byte for byte as without --main";
    EXPECT_EQ(file("big.htm.url"), whole_links);
    EXPECT_EQ(file("p.htm.txt"), kMain) << "the other page is not affected";

    // Under --warc: the record's line says "main":false, and the command says which record.
    const std::string file_bytes = html_response("http://a.example/", kPage, 1) +
                                   html_response("http://b.example/", large_page(), 2) +
                                   html_response("http://c.example/", kPage, 3);
    // The second record starts where the first ends, so its offset is the length of the first
    // record's bytes.
    const std::size_t offset = html_response("http://a.example/", kPage, 1).size();
    // With three jobs the small third record may be done before the large second one; the lines
    // must still come in the order of the input.
    for (const char* jobs : {"-j1", "-j3"}) {
        SCOPED_TRACE(jobs);
        r = run(launch({"--warc", "--main", jobs, "-"}, file_bytes));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "txtsieve: standard input: offset " + std::to_string(offset) + ": too large for --main: written whole\n");
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < r.out.size();) {
            const std::size_t end = r.out.find('\n', at);
            lines.push_back(r.out.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(lines[0].ends_with(",\"links\":[\"http://a.example/in\"]}")) << lines[0];
        // Only the record written whole carries the main field, at the end of its line; the other
        // two end with their links. The failure message shows just the last 200 characters because
        // the line holds the whole page's text.
        EXPECT_TRUE(lines[1].ends_with("\"http://b.example/news\"],\"main\":false}")) << lines[1].substr(lines[1].size() - 200);
        EXPECT_NE(lines[1].find("Home"), std::string::npos);
        EXPECT_TRUE(lines[2].ends_with(",\"links\":[\"http://c.example/in\"]}")) << lines[2];
    }
}

// --- The library ---

struct Got {
    std::string text, links;
};

// Also serves as the text callback in the refused txtsieve_warc_new call at the end, where it is
// never run.
int append(void* user, const char* data, size_t size) {
    static_cast<Got*>(user)->text.append(data, size);
    return 0;
}
int append_links(void* user, const char* data, size_t size) {
    static_cast<Got*>(user)->links.append(data, size);
    return 0;
}

TEST(MainLibrary, TheFlagInConvertAndStream) {
    txtsieve_output out;
    ASSERT_EQ(txtsieve_convert(kPage.data(), kPage.size(), 437, TXTSIEVE_LAYOUT | TXTSIEVE_MAIN, &out), 0);
    EXPECT_EQ(std::string(out.text, out.text_size), kMain);
    EXPECT_EQ(std::string(out.links, out.links_size), "/in\n");
    txtsieve_output_free(&out);

    errno = 0;
    // DECODE does not stand in for the layout flag, so MAIN is refused with it just as it is
    // alone.
    EXPECT_EQ(txtsieve_convert(kPage.data(), kPage.size(), 437, TXTSIEVE_MAIN | TXTSIEVE_DECODE, &out), -1);
    EXPECT_EQ(errno, EINVAL) << "the main content needs the layout";
    // A null stream gives -1, which keeps it apart from the two real answers, 0 and 1.
    EXPECT_EQ(txtsieve_stream_main_whole(nullptr), -1);

    // A stream: any split gives the same bytes, and it tells which page was written whole.
    Got got;
    txtsieve_stream* s = txtsieve_stream_new(437, TXTSIEVE_LAYOUT | TXTSIEVE_MAIN, append, append_links, &got);
    ASSERT_NE(s, nullptr);
    // The cuts at 0 and at the page's full size make one of the two writes empty, which must
    // neither end the page nor change its bytes.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, kPage.size() / 2, kPage.size()}) {
        SCOPED_TRACE(cut);
        // The stream keeps the address of got, so the struct is emptied in place between pages and
        // not replaced by another.
        got = {};
        ASSERT_EQ(txtsieve_stream_write(s, kPage.data(), cut), 0);
        ASSERT_EQ(txtsieve_stream_write(s, kPage.data() + cut, kPage.size() - cut), 0);
        ASSERT_EQ(txtsieve_stream_finish(s), 0);
        EXPECT_EQ(got.text, kMain);
        EXPECT_EQ(got.links, "/in\n");
        EXPECT_EQ(txtsieve_stream_main_whole(s), 0);
    }
    const std::string large = large_page();
    got = {};
    ASSERT_EQ(txtsieve_stream_write(s, large.data(), large.size()), 0);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_EQ(txtsieve_stream_main_whole(s), 1);
    // The first 20 characters are enough: "The story", two newlines and "Home News" come to 9 + 2
    // + 9.
    EXPECT_EQ(got.text.substr(0, 20), "The story\n\nHome News") << "the nav bar is there: written whole";
    txtsieve_stream_free(s);

    // As Markdown, past the bound as well: the page's whole Markdown.
    s = txtsieve_stream_new(437, TXTSIEVE_LAYOUT | TXTSIEVE_MAIN | TXTSIEVE_MARKDOWN, append, append_links, &got);
    ASSERT_NE(s, nullptr);
    got = {};
    ASSERT_EQ(txtsieve_stream_write(s, large.data(), large.size()), 0);
    ASSERT_EQ(txtsieve_stream_finish(s), 0);
    EXPECT_EQ(txtsieve_stream_main_whole(s), 1);
    EXPECT_EQ(got.text.substr(0, 30), "The story\n\n[Home](/home) [News") << "the nav bar is there: written whole";
    txtsieve_stream_free(s);

    Options o;
    o.layout = o.main = true;
    EXPECT_EQ(convert(kPage, o).text, kMain);
    // The same Options object goes on with main still set, so this is the main content as
    // Markdown.
    o.markdown = true;
    EXPECT_EQ(convert(kPage, o).text, kMainMarkdown);
}

TEST(MainLibrary, TheWarcRecordTellsAPageWrittenWhole) {
    const std::string file = html_response("http://a.example/", kPage, 1) + html_response("http://b.example/", large_page(), 2);
    std::string told;
    // The text callback throws its data away, since only the records matter here. The lambdas
    // capture nothing, as they must to become C function pointers, so the result is collected
    // through the user pointer.
    txtsieve_warc* w = txtsieve_warc_new(
        TXTSIEVE_LAYOUT | TXTSIEVE_MAIN, nullptr, [](void*, const char*, size_t) { return 0; }, nullptr,
        [](void* u, const txtsieve_warc_record* r) {
            *static_cast<std::string*>(u) += std::string(r->uri, r->uri_size) + " main " + std::to_string(r->main) + "\n";
            return 0;
        },
        nullptr, &told);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(txtsieve_warc_write(w, file.data(), file.size()), 0);
    ASSERT_EQ(txtsieve_warc_finish(w), 0);
    txtsieve_warc_free(w);
    // The record's main field has the opposite sense to txtsieve_stream_main_whole: 1 means the
    // main content was taken, and 0 that the page was written whole.
    EXPECT_EQ(told, "http://a.example/ main 1\nhttp://b.example/ main 0\n");

    errno = 0;
    EXPECT_EQ(txtsieve_warc_new(TXTSIEVE_MAIN, nullptr, append, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace txtsieve::testing
