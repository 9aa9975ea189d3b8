// --references in the command: pages, the filter and --warc numbered, the
// .url file as without it, and its usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"
#include "streams/test_support.h"
#include "warc/warc_test_support.h"

namespace txtsieve::testing {
namespace {

using namespace std::chrono_literals;

// The links mix a root-relative, an absolute and a path-relative address, and /guide appears
// twice, so the expected text shows that a repeated target gets a number of its own (1 and 4)
// rather than sharing one.
const std::string kPage =
    "<title>Links</title><p>Read <a href=/guide>the guide</a> or <a href=https://example.org/>ask</a>."
    "<ul><li><a href=faq>FAQ</a><li><a href=/guide>the guide again</a></ul>";

Launch launch(const TempDir& dir, std::vector<std::string> args, std::string input = {}) {
    return launch_in(dir.path(), std::move(args), std::move(input), 60s);
}

TEST(ReferencesCli, NumbersPagesTheFilterAndRecords) {
    TempDir dir;
    write_file(dir.path("p.htm"), kPage);
    Exit r = run(launch(dir, {"p.htm", "--base-url=https://example.com/docs/"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Both files are read into strings now because the second run writes to the same names.
    const std::string links = read_file(dir.path("p.htm.url"));
    const std::string plain = read_file(dir.path("p.htm.txt"));
    r = run(launch(dir, {"--references", "p.htm", "--base-url=https://example.com/docs/"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The base's folder matters only for faq, which lands under docs/, while /guide starts again
    // from the host.
    EXPECT_EQ(read_file(dir.path("p.htm.txt")),
              "Links\n\nRead the guide[1] or ask[2].\n\n\xE2\x80\xA2 FAQ[3]\n\xE2\x80\xA2 the guide again[4]\n\n"
              "1. https://example.com/guide\n2. https://example.org/\n3. https://example.com/docs/faq\n"
              "4. https://example.com/guide\n");
    EXPECT_EQ(read_file(dir.path("p.htm.url")), links) << "the link list stays as it is";
    EXPECT_EQ(plain, "Links\n\nRead the guide or ask.\n\n\xE2\x80\xA2 FAQ\n\xE2\x80\xA2 the guide again\n")
        << "without --references, no number";
    // At a width of 12 the marker counts: three[1] takes 8 columns and four would make it 13, so
    // it wraps, while "three four" alone would fit in 10.
    r = run(launch(dir, {"--references", "--width=12", "--crlf", "-"}, "<p>one two <a href=http://x/>three</a> four"));
    EXPECT_EQ(r.out, "one two\r\nthree[1]\r\nfour\r\n\r\n1. http://x/\r\n");
    // No base URL is given here, so e resolves against the record's own address. The needle holds
    // a backslash and an n, because the text sits quoted and escaped in the output.
    r = run(launch(dir, {"--warc", "--references", "-"},
                   warc::testing::html_response("http://a.example/d/", "<a href=e>x</a>", 1)));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"x[1]\\n\\n1. http://a.example/d/e\\n\""), std::string::npos) << r.out;
}

TEST(ReferencesCli, UsageErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--classic", "--references", "-"}, "txtsieve: --references needs the layout, not --classic\n"},
        {{"--references", "--format=markdown", "-"}, "txtsieve: --references does not apply to --format=markdown\n"},
        {{"--references", "--main", "-"}, "txtsieve: --references does not apply to --main\n"},
        {{"--warc", "--classic", "--references", "-"}, "txtsieve: --references needs the layout, not --classic\n"},
        {{"--references=1", "-"}, "txtsieve: option '--references' doesn't allow an argument\n"},
        {{"--re", "-"}, "txtsieve: option '--re' is ambiguous\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Exit r = run(launch(dir, c.args, "<a href=x>x</a>"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err + "Try 'txtsieve --help'.\n");
        // The page waits on standard input, yet a usage error must leave standard output empty.
        EXPECT_EQ(r.out, "");
    }
    // Without a base URL the address is listed as it was written, so x stays x.
    const Exit r = run(launch(dir, {"--ref", "-"}, "<a href=x>x</a>"));
    EXPECT_EQ(r.status, 0) << "a longer prefix names it";
    EXPECT_EQ(r.out, "x[1]\n\n1. x\n");
}

}  // namespace
}  // namespace txtsieve::testing
