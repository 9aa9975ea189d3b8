/*
 * Runs normalise_name over a table of list lines and compares the outcome with the name expected
 * for each.
 */
#include "old_console/normalise_name.h"

#include <gtest/gtest.h>

namespace txtsieve {
namespace {

TEST(OldConsoleNames, TrailingWhiteSpaceGoesAndACommaIsRefused) {
    const struct {
        std::string_view line, name;  // "" for refused
    } cases[] = {
        {"a.htm", "a.htm"},
        {"a.htm \t\r\v\f\n", "a.htm"},
        {"  lead and inner blanks stay ", "  lead and inner blanks stay"},
        {"a.htm\xa0", "a.htm\xa0"},  // no byte from 0x80 on is white space
        {"a,b.htm", "a,b.htm"},
        {",a.htm", ""},
        {", ", ""},
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The table shares one EXPECT_EQ, so the trace is what tells which line failed.
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(normalise_name(c.line), c.name);
    }
}

}  // namespace
}  // namespace txtsieve
