#include "render/find_below.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve::render {
namespace {

// Both searches from every start to every end of each input, copied to
// memory that ends with it so that a read past the end is caught: the words
// and the last word's overlap meet every alignment and every byte value at
// the bound, below it and above it.
TEST(FindBelow, TheWordSearchFindsWhatThePlainOneFinds) {
    std::string every_byte;
    for (int b = 255; b >= 0; --b) every_byte.push_back(static_cast<char>(b));
    const std::string inputs[] = {
        "",
        "a",
        "abcdefgh",
        "abcdefghijklmnopqrstuvwxyz",
        "line one\nline two\r\nthree\rfour",
        std::string(17, 'x') + '\r',
        '\n' + std::string(17, 'x'),
        std::string("\x0d\x0e\x0c\x7f\x80\xff\x8d\x8e", 8) + "0123456789",
        std::string("ab\0cd", 5) + std::string(9, '\x8d') + '\x0d',
        every_byte,
    };
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        const std::vector<char> bytes(in.begin(), in.end());
        const char* const begin = bytes.data();
        for (std::size_t from = 0; from <= bytes.size(); ++from)
            for (std::size_t to = from; to <= bytes.size(); ++to) {
                const char* const p = begin + from;
                const char* const end = begin + to;
                const char* const plain = plain_find_below<'\r' + 1>(p, end);
                ASSERT_EQ(word_find_below<'\r' + 1>(begin, p, end) - begin, plain - begin) << from << ".." << to;
                ASSERT_EQ(word_find_below<0x21>(begin, p, end), plain_find_below<0x21>(p, end)) << from << ".." << to;
                // The plain one by its definition.
                for (const char* q = p; q < plain; ++q) ASSERT_GE(static_cast<unsigned char>(*q), '\r' + 1);
                ASSERT_TRUE(plain == end || static_cast<unsigned char>(*plain) <= '\r');
            }
    }
}

}  // namespace
}  // namespace txtsieve::render
