/*
 * Runs each input through feed_raw and finish_raw whole, bytewise and in sevens, which must agree,
 * then compares the result with a table of expected bytes. A file's rules and a pipe's share one
 * table, while the last test asks raw_as_is directly, with a fresh pass and with one that holds a
 * CR.
 */
#include "passes/raw.h"

#include <gtest/gtest.h>

#include "passes/pass_test_support.h"

namespace txtsieve {
namespace {

using namespace std::string_literals;

// The pass over `input`, as a regular file's page (or with `pipe_rule` a pipe's).
std::string raw(std::string_view input, bool pipe_rule = false) {
    return testing::run_resumable(input, RawPass{pipe_rule}, feed_raw, finish_raw);
}

TEST(RawPass, TurnsNulIntoBlankAndCopiesTheRest) {
    std::string all;
    // Ascending order lets these bytes pass unchanged: 0x0D is followed by 0x0E, not a line feed,
    // and 0x1A is not the last byte.
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\0b"s, "a b"},
        {"\0\0\0"s, "   "},
        {"x\xffy\xff", "x\xffy\xff"},  // 0xFF does not end the pass
        {"no line feed", "no line feed"},
        {all, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(raw(c.in), c.out);
    }
}

TEST(RawPass, AppliesTheTextRulesOfAFile) {
    // In a file "\x1a\x1a" loses just its last 0x1A; for a pipe the first one ends the page and
    // nothing is left.
    const struct {
        std::string in, file, pipe;
    } cases[] = {
        {"a\0\r\nb\rc\x1a" "d\0\0\0\x1a"s, "a \nb\rc\x1a" "d   ", "a \nb\rc"},
        {"\r\n\r\r\n", "\n\r\n", "\n\r\n"},
        {"ends in CR\r", "ends in CR\r", "ends in CR\r"},
        {"CR then the end\r\x1a", "CR then the end\r", "CR then the end\r"},
        {"\x1a\x1a", "\x1a", ""},
        {"a\r\x1a\nb", "a\r\x1a\nb", "a\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(raw(c.in), c.file);
        EXPECT_EQ(raw(c.in, true), c.pipe) << "a pipe's page ends at its first 0x1A";
    }
}

TEST(RawPass, TellsWhenABlockPassesAsItIs) {
    EXPECT_TRUE(raw_as_is({}, testing::bytes_of("<p>plain\ttext\n\xff</p>")));
    for (const std::string_view block : {"a\rb"s, "a\0b"s, "a\x1a"s})
        EXPECT_FALSE(raw_as_is({}, testing::bytes_of(block))) << block;
    RawPass holding;
    ByteBuffer out;
    feed_raw(holding, testing::bytes_of("x\r"), out);
    EXPECT_FALSE(raw_as_is(holding, testing::bytes_of("plain"))) << "a held CR must meet its successor";
}

}  // namespace
}  // namespace txtsieve
