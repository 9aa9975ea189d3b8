// --width in the command: pages, the filter, --main and --warc wrapped, the
// usage error with --classic, and without it the text byte for byte as ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"
#include "streams/test_support.h"
#include "warc/warc_test_support.h"

namespace txtsieve::testing {
namespace {

using namespace std::chrono_literals;

// One element for each rule of wrapping: a title, a paragraph, an indented quote, a rule and
// preformatted text.
const std::string kPage =
    "<title>A title of some words</title><p>The quick brown fox jumps over the lazy dog.</p>"
    "<blockquote>Quoted words, wrapped too.</blockquote><hr><pre>pre text is never wrapped at all</pre>";
// At 20 columns "A title of some words" is one too long, so its last word moves down. The quote's
// indent of four counts towards the width, the rule fills all 20 columns, and the preformatted
// line runs over.
const std::string kWrapped =
    "A title of some\nwords\n\nThe quick brown fox\njumps over the lazy\ndog.\n\n    Quoted words,\n"
    "    wrapped too.\n\n--------------------\n\npre text is never wrapped at all\n";
// Without a width the quote has no indent and the rule leaves no line.
const std::string kUnwrapped =
    "A title of some words\n\nThe quick brown fox jumps over the lazy dog.\n\nQuoted words, wrapped too.\n\n"
    "pre text is never wrapped at all\n";

Launch launch(const TempDir& dir, std::vector<std::string> args, std::string input = {}) {
    return launch_in(dir.path(), std::move(args), std::move(input), 60s);
}

TEST(WidthCli, WrapsPagesTheFilterAndRecords) {
    TempDir dir;
    write_file(dir.path("p.htm"), kPage);
    Exit r = run(launch(dir, {"--width=20", "p.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path("p.htm.txt")), kWrapped);
    // Writes over the wrapped output of the run before.
    r = run(launch(dir, {"p.htm"}));
    EXPECT_EQ(read_file(dir.path("p.htm.txt")), kUnwrapped) << "no width: as ever";
    r = run(launch(dir, {"--width", "20", "-"}, kPage));
    EXPECT_EQ(r.out, kWrapped);
    // The break made by wrapping is CRLF too, not just the one that ends the paragraph.
    r = run(launch(dir, {"--width=20", "--crlf", "-"}, "<p>The quick brown fox jumps"));
    EXPECT_EQ(r.out, "The quick brown fox\r\njumps\r\n");
    r = run(launch(dir, {"--width=20", "--main", "-"}, "<article><p>The quick brown fox jumps over the lazy dog.</p></article>"));
    EXPECT_EQ(r.out, "The quick brown fox\njumps over the lazy\ndog.\n");
    r = run(launch(dir, {"--warc", "--width=20", "-"}, warc::testing::html_response("http://a.example/", "<p>The quick brown fox jumps", 1)));
    EXPECT_EQ(r.status, 0);
    // Wrapping happens before the text is put into JSON, so the break shows as an escaped newline.
    EXPECT_NE(r.out.find("\"The quick brown fox\\njumps\\n\""), std::string::npos) << r.out;
}

TEST(WidthCli, UsageErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // 0 lies just below the allowed range, and --w could be short for --width or --warc.
    const Case cases[] = {
        {{"--classic", "--width=20", "-"}, "txtsieve: --width needs the layout, not --classic\nTry 'txtsieve --help'.\n"},
        {{"--width=0", "-"}, "txtsieve: invalid width: '0' (a number of columns, 1 to 10000)\nTry 'txtsieve --help'.\n"},
        {{"--w=3", "-"}, "txtsieve: option '--w=3' is ambiguous\nTry 'txtsieve --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Input is supplied, so the empty output shows that the command refused before converting
        // anything.
        const Exit r = run(launch(dir, c.args, "<p>x"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace txtsieve::testing
