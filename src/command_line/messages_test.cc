/*
 * Checks the lines built for failed pages, byte for byte, from the "txtsieve: " prefix to the
 * closing newline. Rows of a table go through failure_line, and single calls cover one_file_line
 * and standard_output_failure_line. Nothing is opened or written: error numbers are passed in as
 * plain arguments, and the reasons expected are the C library's own wording.
 */
#include "command_line/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace txtsieve {
namespace {

// Error 0 leaves out the last ": REASON", as the two cannot_open rows show. The output_not_regular
// row passes 0 too, since "Not a regular file" is part of what_text's own string.
TEST(FailureLine, EveryKindOfFailure) {
    const struct {
        Problem what;
        const char* output;
        int error;
        std::string line;
    } cases[] = {
        {Problem::cannot_open, "", ENOENT, "txtsieve: d/a.htm: cannot open: No such file or directory\n"},
        {Problem::cannot_open, "", 0, "txtsieve: d/a.htm: cannot open\n"},
        {Problem::cannot_read, "", EIO, "txtsieve: d/a.htm: cannot read: Input/output error\n"},
        {Problem::cannot_create, "out/d/a.htm.txt", EACCES,
         "txtsieve: d/a.htm: cannot create out/d/a.htm.txt: Permission denied\n"},
        {Problem::cannot_create, "out/d/a.htm.url", ELOOP,
         "txtsieve: d/a.htm: cannot create out/d/a.htm.url: Too many levels of symbolic links\n"},
        {Problem::cannot_write, "d/a.htm.txt", ENOSPC, "txtsieve: d/a.htm: cannot write d/a.htm.txt: No space left on device\n"},
        {Problem::output_is_page, "d/a.htm", 0, "txtsieve: d/a.htm: output is the page itself: d/a.htm\n"},
        {Problem::output_not_regular, "out/d/a.htm.txt", 0,
         "txtsieve: d/a.htm: cannot create out/d/a.htm.txt: Not a regular file\n"},
        {Problem::links_are_output, "", 0, "txtsieve: d/a.htm: refused: the link list is the standard output\n"},
        {Problem::outside_output_folder, "", 0, "txtsieve: d/a.htm: refused: the name leads outside the output folder\n"},
        {Problem::out_of_memory, "", 0, "txtsieve: d/a.htm: out of memory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(failure_line("d/a.htm", c.what, c.output, c.error), c.line);
    }
}

TEST(FailureLine, TwoOutputsThatAreOneFile) {
    EXPECT_EQ(one_file_line("d/a.htm", "out/d/a.htm.txt", "out/d/a.htm.url"),
              "txtsieve: d/a.htm: refused: out/d/a.htm.txt and out/d/a.htm.url are one file\n");
}

// A name with control characters could drive the terminal the line reaches:
// it is shown in $'...' form, every other name as it is.
TEST(FailureLine, NamesWithControlCharactersAreEscaped) {
    // A quote or backslash alone leaves a name plain; both are escaped once a control character
    // forces the quoted form. Octal takes three digits, so DEL before "1" gives \177 then 1. C2 9B
    // is a C1 character and becomes \302\233, while a final C2 has no second byte to test and
    // stays as it is. The split literals keep the compiler from reading the next digit into the
    // hex escape.
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"d/a b's.htm", "d/a b's.htm"},
        {"caf\xC3\xA9.htm", "caf\xC3\xA9.htm"},
        {"\x1B]0;owned\x07x.htm", "$'\\033]0;owned\\007x.htm'"},
        {"a\nb\tc\rd.htm", "$'a\\nb\\tc\\rd.htm'"},
        {"\x7F" "1.htm", "$'\\1771.htm'"},
        {"it's\n\\.htm", "$'it\\'s\\n\\\\.htm'"},
        {"c1\xC2\x9B" "2J.htm", "$'c1\\302\\2332J.htm'"},
        {"\xC2", "\xC2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_line(c.name, Problem::cannot_open), std::string("txtsieve: ") + c.shown + ": cannot open\n");
    }
    // Page and output names are escaped separately, each in quotes of its own.
    EXPECT_EQ(failure_line("a\n.htm", Problem::cannot_create, "out/a\n.htm.txt", EACCES),
              "txtsieve: $'a\\n.htm': cannot create $'out/a\\n.htm.txt': Permission denied\n");
    EXPECT_EQ(one_file_line("\x1B.htm", "\x1B.htm.txt", "\x1B.htm.url"),
              "txtsieve: $'\\033.htm': refused: $'\\033.htm.txt' and $'\\033.htm.url' are one file\n");
}

TEST(FailureLine, StandardOutput) {
    EXPECT_EQ(standard_output_failure_line(EPIPE), "txtsieve: standard output: cannot write: Broken pipe\n");
    // A number without a message still yields a reason, because strerror_r supplies text for it.
    EXPECT_EQ(standard_output_failure_line(12345), "txtsieve: standard output: cannot write: Unknown error 12345\n");
}

}  // namespace
}  // namespace txtsieve
