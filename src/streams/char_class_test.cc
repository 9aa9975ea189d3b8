#include "streams/char_class.h"

#include <gtest/gtest.h>

namespace txtsieve {
namespace {

// Walks every value a pass can hand in: the end-of-data -1 and all 256 bytes.
TEST(CharClass, EveryByteAgainstItsDefinition) {
    const char* const alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const char* const hex = "0123456789ABCDEFabcdef";
    const char* const space = "\t\n\v\f\r ";
    auto in = [](const char* set, int c) {
        for (const char* p = set; *p; ++p)
            if (static_cast<unsigned char>(*p) == c) return true;
        return false;
    };
    for (int c = -1; c <= 255; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(is_alnum(c), in(alnum, c));
        EXPECT_EQ(is_hex_digit(c), in(hex, c));
        EXPECT_EQ(is_space(c), in(space, c));
        const int upper = c >= 'a' && c <= 'z' ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[c - 'a'] : c;
        EXPECT_EQ(to_upper(c), upper);
    }
}

// Each byte value in each of the eight places, beside neighbours that would
// show a carry or a borrow between bytes.
TEST(CharClass, UpperBytesIsToUpperInEveryPlace) {
    for (int c = 0; c <= 255; ++c) {
        for (unsigned place = 0; place < 8; ++place) {
            for (const std::uint64_t fill : {0x0000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x7A7A7A7A7A7A7A7Aull, 0x6161616161616161ull}) {
                const std::uint64_t mask = 0xFFull << (8 * place);
                const std::uint64_t word = (fill & ~mask) | (std::uint64_t(c) << (8 * place));
                std::uint64_t expected = 0;
                for (unsigned i = 0; i < 8; ++i) expected |= std::uint64_t(to_upper((word >> (8 * i)) & 0xFF)) << (8 * i);
                ASSERT_EQ(to_upper_bytes(word), expected) << c << " at " << place << " in " << fill;
            }
        }
    }
}

TEST(CharClass, HighBytesBelongToNoClass) {
    for (int c = 0x80; c <= 0xFF; ++c) {
        EXPECT_FALSE(is_alnum(c) || is_hex_digit(c) || is_space(c)) << c;
        EXPECT_EQ(to_upper(c), c);
    }
    EXPECT_FALSE(is_space(0xA0));  // a code-page non-breaking space is data
}

}  // namespace
}  // namespace txtsieve
