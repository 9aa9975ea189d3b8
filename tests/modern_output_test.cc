// Text for today's tools: UTF-8, LF line ends and no scripts, the same
// through the command and both library interfaces, and valid UTF-8 out for
// every valid UTF-8 page.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <random>

#include "reference.h"
#include "run_binary.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

// True when the system converter takes `bytes` as UTF-8 whole.
bool valid_utf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // iconv wants a writable input pointer, hence the copy. UTF-8 to UTF-8 does not grow, so twice
    // the size plus 16 leaves room and a failure means bad input, not a full buffer. An incomplete
    // character at the end also fails.
    std::string in = bytes, out(bytes.size() * 2 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    const bool ok = iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1) && left == 0;
    iconv_close(cd);
    return ok;
}

// The script holds a "<p>" inside a string, which would add a break to the text if the element
// were not dropped as a whole.
const std::string kPage =
    "<html><head><style>p { color: red }</style><script>var a = '<p>';</script></head>\r\n"
    "<body><p>Caf&eacute; &mdash; &ldquo;quoted&rdquo; &#8364;5 \xc3\xa9t\xc3\xa9 <a href=\"x.htm\">x</a>\r\n"
    "</body></html>";
// The literal is split before the 5 because a hex escape takes in every hex digit that follows it.
const std::string kText = "Caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac" "5 \xc3\xa9t\xc3\xa9 x\n\n";

TEST(ModernOutput, TheThreeOptionsAgreeThroughTheCommandAndBothInterfaces) {
    TempDir dir;
    write_file(dir.path("page.htm"), kPage);
    const std::string command = "cd '" + dir.path() + "' && " TXTSIEVE_BINARY " --classic -e utf-8 --lf --drop-scripts page.htm";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir.path("page.htm.txt")), kText);
    // The links file under these rules holds the whole tag as written, not just the address.
    EXPECT_EQ(read_file(dir.path("page.htm.url")), "<a href=\"x.htm\">\n");

    Options cpp;
    cpp.utf8 = cpp.lf = cpp.drop_scripts = true;
    const Output out = convert(kPage, cpp);
    EXPECT_EQ(out.text, kText);
    EXPECT_EQ(out.links, "<a href=\"x.htm\">\n");

    txtsieve_output c;
    ASSERT_EQ(txtsieve_convert(kPage.data(), kPage.size(), 437, TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS, &c), 0);
    EXPECT_EQ(std::string(c.text, c.text_size), kText);
    txtsieve_output_free(&c);

    // Each alone changes only its own part.
    Options lf_only;
    lf_only.lf = true;
    // The reference works with LF throughout, so its bare result is what lf gives; the default in
    // the next line is the same text with CR before each LF.
    EXPECT_EQ(convert(kPage, lf_only).text, reference::convert(reference::text_mode(kPage, false), 437).txt);
    EXPECT_EQ(convert(kPage).text, reference::crlf(reference::convert(reference::text_mode(kPage, false), 437).txt));
}

TEST(ModernOutput, ValidUtf8PagesGiveValidUtf8Text) {
    // Pages of ASCII markup and multi-byte characters, with lines far over the cut length.
    static const char* const pieces[] = {"<p>", "&mdash;", "&#x1F600;", "&#150;", "&nbsp;", "\xc3\xa9", "\xe2\x80\x94",
                                         "\xf0\x9f\x98\x80", "a", " ", "\r\n", "<script>x</script>", "&amp;", "&bogus",
                                         "&LeftArrow;", "&LeftArrowBar;"};
    // A fixed seed gives the same pages on each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 16; ++round) {
        std::string page;
        const int count = static_cast<int>(rng() % 4000);
        for (int i = 0; i < count; ++i) page += pieces[rng() % std::size(pieces)];
        // Odd rounds end in a line of more than 20,000 bytes, closed by 5000 characters of two,
        // three or four bytes (pieces 5 to 7). The 0 to 6 extra x's shift where the length cuts
        // fall inside those characters.
        if (round % 2) {
            page += std::string(20000 + rng() % 7, 'x');
            for (int i = 0; i < 5000; ++i) page += pieces[5 + rng() % 3];
        }
        ASSERT_TRUE(valid_utf8(page));
        Options options;
        options.utf8 = true;
        // Rounds 3, 9 and 15 have both the long line and dropped scripts.
        options.drop_scripts = round % 3 == 0;
        const Output out = convert(page, options);
        SCOPED_TRACE(round);
        EXPECT_TRUE(valid_utf8(out.text));
        const reference::Converted expected =
            reference::convert(reference::text_mode(page, false), 437, {true, options.drop_scripts});
        EXPECT_EQ(out.text, reference::crlf(expected.txt));
    }
    // The sample pages that are UTF-8 stay UTF-8.
    for (const char* name : {"page.htm", "entities.htm"}) {
        const std::string page = read_file(fixture(name));
        // A sample in another encoding promises nothing about its output, so it is passed over.
        if (!valid_utf8(page)) continue;
        Options options;
        options.utf8 = true;
        EXPECT_TRUE(valid_utf8(convert(page, options).text)) << name;
    }
}

}  // namespace
}  // namespace txtsieve::testing
