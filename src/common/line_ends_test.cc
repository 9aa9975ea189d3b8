/*
 * Runs join_line_ends over a table of inputs and expected outputs, each input copied into a
 * writable string since the joining works in place.
 */
#include "common/line_ends.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace txtsieve {
namespace {

TEST(JoinLineEnds, JoinsOnlyPairsAndKeepsLoneCarriageReturns) {
    const struct {
        // Views with a given length let a row hold a NUL byte.
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"no returns\n", "no returns\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n\r\n", "\n\n\n"},
        {"a\rb", "a\rb"},
        {"a\r\r\r\nb", "a\r\r\nb"},  // only the CR next to the LF goes
        {"ends in CR\r", "ends in CR\r"},
        {"\n\r", "\n\r"},
        {std::string_view("x\r\0\r\ny", 6), std::string_view("x\r\0\ny", 5)},
    };
    for (const auto& c : cases) {
        std::string bytes(c.in);
        auto* base = reinterpret_cast<unsigned char*>(bytes.data());
        // The returned length cuts off what lies behind the joined text.
        bytes.resize(join_line_ends(base, bytes.size()));
        EXPECT_EQ(bytes, c.out) << ::testing::PrintToString(std::string(c.in));
    }
}

}  // namespace
}  // namespace txtsieve
