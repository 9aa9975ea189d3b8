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

TEST(CharClass, HighBytesBelongToNoClass) {
    for (int c = 0x80; c <= 0xFF; ++c) {
        EXPECT_FALSE(is_alnum(c) || is_hex_digit(c) || is_space(c)) << c;
        EXPECT_EQ(to_upper(c), c);
    }
    EXPECT_FALSE(is_space(0xA0));  // a code-page non-breaking space is data
}

}  // namespace
}  // namespace txtsieve
