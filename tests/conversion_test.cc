// Whole conversions through the built binary, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_binary.h"
#include "streams/test_support.h"

namespace txtsieve::testing {
namespace {

class Conversion : public ::testing::Test {
protected:
    // Converts `html` as page.htm and gives {page.htm.txt, page.htm.url}.
    std::pair<std::string, std::string> convert(std::string_view html, const RunOptions& options = {}) {
        write_file(dir.path("page.htm"), html);
        const Outcome r = run_txtsieve(dir.path(), "page.htm\n", options);
        EXPECT_EQ(r.console, "Stripping page.htm\r\n");
        EXPECT_EQ(r.status, 0);
        return {read_file(dir.path("page.htm.txt")), read_file(dir.path("page.htm.url"))};
    }
    TempDir dir;
};

TEST_F(Conversion, SmallDocuments) {
    const struct {
        std::string html, txt, url;
    } cases[] = {
        {"", "", ""},
        {"abc", "abc\r\n\r\n", ""},
        {" \t\r\n<p>\r\n&nbsp;", "", ""},  // nothing but white space gives an empty file
        {"\r\n\r\n<br>x", "x\r\n\r\n", ""},
        {"a<p>b", "a\r\n\r\nb\r\n\r\n", ""},
        {"a\rb", "a\r\nb\r\n\r\n", ""},
        {"<a\r\nhref=u>x</a>", "x\r\n\r\n", "<a\r\nhref=u>\r\n"},
        {"<!-- open", "!! EOF found - HTML comment may not be terminated !!\r\n\r\n", ""},
        {std::string("a\0b\x1a", 4), "a b\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const auto [txt, url] = convert(c.html);
        EXPECT_EQ(txt, c.txt);
        EXPECT_EQ(url, c.url);
    }
}

TEST_F(Conversion, ARealLookingPage) {
    const auto [txt, url] = convert(read_file(fixture("page.htm")));
    EXPECT_EQ(txt, read_file(fixture("page.htm.txt")));
    EXPECT_EQ(url, read_file(fixture("page.htm.url")));
}

TEST_F(Conversion, EntitiesUnderBothCodePages) {
    RunOptions cp850, utf8;
    cp850.env["LANG"] = "x.CP850";
    utf8.env["LANG"] = "C.UTF-8";
    EXPECT_EQ(convert(read_file(fixture("entities.htm")), cp850).first, read_file(fixture("entities.htm.txt.850")));
    EXPECT_EQ(convert(read_file(fixture("entities.htm")), utf8).first, read_file(fixture("entities.htm.txt.437")));
}

TEST_F(Conversion, LongLinesAndTagsAtTheLimits) {
    // A line of 10237 characters is cut after them and leaves an empty line.
    const std::string line(10237, 'w');
    EXPECT_EQ(convert(line + "\r\nend").first, line + "\r\n\r\nend\r\n\r\n");
    // An overlong tag comes out as text, cut into lines like any other.
    const std::string tag = "<" + std::string(10237, 't');
    EXPECT_EQ(convert(tag + ">after").first, tag.substr(0, 10237) + "\r\nt" + "after\r\n\r\n");
}

}  // namespace
}  // namespace txtsieve::testing
