#include "common/byte_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve {
namespace {

TEST(FindByte, AgreesWithAPlainSearch) {
    // Every pair of sought and present byte, in every place of a word.
    for (int c = 0; c < 256; ++c) {
        for (int b = 0; b < 256; ++b) {
            unsigned char word[8] = {};
            for (auto& x : word) x = static_cast<unsigned char>(c ^ 1);
            word[static_cast<std::size_t>(b) % 8] = static_cast<unsigned char>(b);
            const auto mask = bytes_equal_to(load_word(word), static_cast<unsigned char>(c));
            const std::size_t want = b == c ? static_cast<std::size_t>(b) % 8 : 8;
            ASSERT_EQ(mask == 0 ? 8 : first_marked(mask), want) << c << " " << b;
        }
    }
    // Every length around the blocks and words tested inline and every place
    // of the byte sought, in each search: the one this build uses, the plain
    // one and the SSE2 one.
    for (std::size_t size = 0; size <= 80; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            std::vector<unsigned char> bytes(size, 'x');
            if (at < size) bytes[at] = '<';
            if (at + 3 < size) bytes[at + 3] = '<';  // a later one must not win
            const std::span<const unsigned char> view(bytes.data(), bytes.size());
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at));
            EXPECT_EQ(find_byte(view, '<'), at);
            EXPECT_EQ(plain_find_byte(view, '<'), at);
#if TXTSIEVE_HAVE_SSE2
            EXPECT_EQ(sse2_find_byte(view, '<'), at);
#endif
        }
    }
}

}  // namespace
}  // namespace txtsieve
