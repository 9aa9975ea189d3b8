// The Unix interface under UTF-8 output decodes each page from its own
// encoding; --input-encoding names it or turns decoding off; the code-page
// outputs and the old console keep the page's bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_binary.h"
#include "streams/test_support.h"

namespace txtsieve::testing {
namespace {

// Runs the program over three small pages in different encodings and compares the text files byte
// for byte. The pages differ in how they tell their encoding: one declares it, one says nothing,
// and one opens with a UTF-8 mark that contradicts its declaration. A test runs the program with
// arguments, environment and standard input, then reads the text written beside the page. gtest
// builds the fixture anew for each test, so no output passes from one test to another, but runs
// within a test overwrite each other's.
class InputEncoding : public ::testing::Test {
protected:
    InputEncoding() {
        write_file(dir.path("korean.htm"), "<META http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-KR\">"
                                           "<p>\xC7\xD1\xB1\xB9\xBE\xEE &amp; caf&eacute;</p>\n");
        // Byte 80 is the euro sign in windows-1252 but a control character in strict ISO 8859-1,
        // so this page shows which of the two is used.
        write_file(dir.path("latin.htm"), "<p>caf\xE9 \x80</p>\n");
        write_file(dir.path("mark.htm"), "\xEF\xBB\xBF<meta charset=euc-kr><p>caf\xC3\xA9</p>\n");
    }

    Exit txtsieve(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
                  std::string input = {}) {
        Launch l;
        l.dir = dir.path();
        l.args = std::move(args);
        // These runs hold the old rules' decoding; no argument stays the old console.
        if (!l.args.empty()) l.args.insert(l.args.begin(), "--classic");
        l.env = std::move(env);
        l.input = std::move(input);
        return run(l);
    }

    std::string text_of(const std::string& page) {
        // A file that cannot be opened reads as an empty string, which the usage error test relies
        // on.
        std::ifstream f(dir.path(page + ".txt"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    TempDir dir;
};

// Three syllables of two bytes each in EUC-KR become three bytes each in UTF-8.
constexpr const char* kKorean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 & caf\xC3\xA9\n\n";
constexpr const char* kLatin = "caf\xC3\xA9 \xE2\x82\xAC\n\n";

TEST_F(InputEncoding, UnderUtf8EachPageIsDecoded) {
    // By -e, and by the locale.
    ASSERT_EQ(txtsieve({"-e", "utf-8", "--lf", "korean.htm", "latin.htm", "mark.htm"}).status, 0);
    EXPECT_EQ(text_of("korean.htm"), kKorean);
    EXPECT_EQ(text_of("latin.htm"), kLatin);
    EXPECT_EQ(text_of("mark.htm"), "caf\xC3\xA9\n\n");
    ASSERT_EQ(txtsieve({"--lf", "korean.htm"}, {{"LC_ALL", "C.UTF-8"}}).status, 0);
    EXPECT_EQ(text_of("korean.htm"), kKorean);
    // The filter too.
    const Exit e = txtsieve({"-e", "utf8", "--lf", "-"}, {}, "<p>caf\xE9</p>");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "caf\xC3\xA9\n\n");
}

TEST_F(InputEncoding, TheUsersLabelBeatsTheDeclarationButNotAMark) {
    ASSERT_EQ(txtsieve({"-e", "utf-8", "--lf", "--input-encoding=KOI8-R", "korean.htm", "latin.htm", "mark.htm"}).status, 0);
    // In KOI8-R, E9 is U+0418 (D0 98 in UTF-8) and 80 is U+2500 (E2 94 80).
    EXPECT_EQ(text_of("latin.htm"), "caf\xD0\x98 \xE2\x94\x80\n\n");
    EXPECT_EQ(text_of("mark.htm"), "caf\xC3\xA9\n\n");
    EXPECT_NE(text_of("korean.htm"), kKorean);
    // Given twice, the last one holds.
    ASSERT_EQ(txtsieve({"-e", "utf-8", "--lf", "--input-encoding", "koi8-r", "--input-encoding= latin1 ", "latin.htm"}).status, 0);
    // The spaces around the label are ignored, and latin1 means windows-1252: byte 80 comes out as
    // the euro sign, E2 82 AC.
    EXPECT_EQ(text_of("latin.htm"), kLatin);
}

TEST_F(InputEncoding, NoneKeepsThePagesBytes) {
    ASSERT_EQ(txtsieve({"-e", "utf-8", "--lf", "--input-encoding=None", "korean.htm", "latin.htm"}).status, 0);
    // Only the page's own bytes pass unchanged. The entity is still written in the output's
    // encoding, so EUC-KR and UTF-8 bytes stand in one line.
    EXPECT_EQ(text_of("korean.htm"), "\xC7\xD1\xB1\xB9\xBE\xEE & caf\xC3\xA9\n\n");
    EXPECT_EQ(text_of("latin.htm"), "caf\xE9 \x80\n\n");
}

TEST_F(InputEncoding, CodePagesAndTheOldConsoleKeepThePagesBytes) {
    ASSERT_EQ(txtsieve({"-e", "850", "latin.htm"}).status, 0);
    EXPECT_EQ(text_of("latin.htm"), "caf\xE9 \x80\r\n\r\n");
    ASSERT_EQ(txtsieve({}, {}, "latin.htm\n").status, 0);
    EXPECT_EQ(text_of("latin.htm"), "caf\xE9 \x80\r\n\r\n");
    ASSERT_EQ(txtsieve({}, {{"LC_ALL", "C.UTF-8"}}, "korean.htm\n").status, 0);
    // A UTF-8 locale does not reach the old console: the entity becomes 82, its code page byte,
    // and the Korean bytes stay.
    EXPECT_EQ(text_of("korean.htm"), "\xC7\xD1\xB1\xB9\xBE\xEE & caf\x82\r\n\r\n");
}

TEST_F(InputEncoding, AnUnknownLabelIsAUsageError) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-e", "utf-8", "--input-encoding=latin-9", "latin.htm"},
         "txtsieve: unknown input encoding: 'latin-9' (a label such as utf-8, latin1 or euc-kr, or none)\n"},
        {{"-e", "utf-8", "--input-encoding=", "latin.htm"},
         "txtsieve: unknown input encoding: '' (a label such as utf-8, latin1 or euc-kr, or none)\n"},
        {{"-e", "437", "--input-encoding=latin1", "latin.htm"},
         "txtsieve: --input-encoding decodes into UTF-8: -e names a code page\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Exit e = txtsieve(c.args);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.err, c.message + "Try 'txtsieve --help'.\n");
        // No run in this test succeeds, so the text must still be absent after each case.
        EXPECT_EQ(text_of("latin.htm"), "");
    }
}

}  // namespace
}  // namespace txtsieve::testing
