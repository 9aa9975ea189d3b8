// html_tokens as a test runs it: a page on standard input, one JSON array out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "streams/test_support.h"

namespace txtsieve::html {
namespace {

struct Result {
    std::string out;
    // The exit code of the tool, or -1 if it could not be started or did not exit normally.
    int status;
};

// The page goes through a temporary file because popen connects only one direction. The shell
// splits args, so an option with a space in it must bring its own single quotes, as the state
// names below do.
Result html_tokens(std::string_view page, const std::string& args = "") {
    testing::TempDir dir;
    const std::string in = dir.path("page.html");
    testing::write_file(in, page);
    const std::string command = std::string(TXTSIEVE_HTML_TOKENS) + " " + args + " < '" + in + "' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose waits for the tool and returns a wait status, which has to be unpacked to get the
    // exit code. Reading to the end first keeps the tool from writing into a closed pipe.
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The reference &#x80; gives the euro sign, bytes E2 82 AC, since HTML maps that number as
// windows-1252 does. The text "caf" and the reference after it come out joined in one token.
TEST(HtmlTokens, PrintsTheTokensAsOneJsonArray) {
    const Result r = html_tokens("<!DOCTYPE html><p class=a>caf&eacute;<br/>x<!--c-->&#x80;</p>");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[[\"DOCTYPE\",\"html\",null,null,true],[\"StartTag\",\"p\",{\"class\":\"a\"}],"
              "[\"Character\",\"caf\xC3\xA9\"],[\"StartTag\",\"br\",{},true],[\"Character\",\"x\"],"
              "[\"Comment\",\"c\"],[\"Character\",\"\xE2\x82\xAC\"],[\"EndTag\",\"p\"]]\n");
}

TEST(HtmlTokens, StartsInTheStateAndWithTheLastStartTagGiven) {
    EXPECT_EQ(html_tokens("a<b>&amp;</title>", "'--state=RCDATA state' --last-start-tag=title").out,
              R"([["Character","a<b>&"],["EndTag","title"]])" "\n");
    // With no last start tag, </title> matches nothing that is open, so RCDATA keeps it as text,
    // while &amp; is still decoded.
    EXPECT_EQ(html_tokens("a<b>&amp;</title>", "'--state=RCDATA state'").out,
              R"([["Character","a<b>&</title>"]])" "\n");
    EXPECT_EQ(html_tokens("<b>&amp;", "'--state=PLAINTEXT state'").out, R"([["Character","<b>&amp;"]])" "\n");
    EXPECT_EQ(html_tokens("<b>&amp;</style>", "'--state=RAWTEXT state' --last-start-tag=style").out,
              R"([["Character","<b>&amp;"],["EndTag","style"]])" "\n");
    EXPECT_EQ(html_tokens("<!--</script>", "'--state=Script data state' --last-start-tag=script").out,
              R"([["Character","<!--"],["EndTag","script"]])" "\n");
    // The ]]> closes the section and yields no text; the b after it is ordinary data and joins the
    // same token.
    EXPECT_EQ(html_tokens("a]]>b", "'--state=CDATA section state'").out, R"([["Character","ab"]])" "\n");
    EXPECT_EQ(html_tokens("x", "'--state=Data state'").out, R"([["Character","x"]])" "\n");
}

TEST(HtmlTokens, AnUnknownStateOrOptionIsAUsageError) {
    EXPECT_EQ(html_tokens("x", "'--state=Bogus state'").status, 2);
    EXPECT_EQ(html_tokens("x", "--frobnicate").status, 2);
}

TEST(HtmlTokens, ReadsAPageLargerThanItsBuffer) {
    // A tag across the 64 KiB reads, and CR LF at the boundary.
    std::string page(65535, 'a');
    // The 65535 letters and the CR fill the first 65536 bytes, so the LF opens the second read,
    // yet a single newline is expected. The title value starts at offset 65547 and ends past
    // 131072, so the tag also runs into a third read.
    page += "\r\n<p title=\"" + std::string(70000, 't') + "\">";
    const Result r = html_tokens(page);
    EXPECT_EQ(r.out, "[[\"Character\",\"" + std::string(65535, 'a') + "\\n\"],[\"StartTag\",\"p\",{\"title\":\"" +
                         std::string(70000, 't') + "\"}]]\n");
}

}  // namespace
}  // namespace txtsieve::html
