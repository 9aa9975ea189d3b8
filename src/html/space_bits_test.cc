#include "html/space_bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve::html {
namespace {

// Every byte value at every place of every length up to sixteen, among
// letters, blanks or line feeds: the plain loop's bits say what the byte is,
// and the SSE2 bits, of sixteen bytes or of fewer read within them, are the
// plain ones.
TEST(SpaceBits, EveryByteAtEveryPlaceGivesThePlainBits) {
    for (int c = 0; c < 256; ++c)
        for (std::size_t n = 0; n <= 16; ++n)
            for (std::size_t at = 0; at < n || (n == 0 && at == 0); ++at)
                for (const char around : {'a', ' ', '\n'}) {
                    // Exactly n bytes on the heap, so that a read past them is caught.
                    std::vector<char> bytes(n, around);
                    if (at < n) bytes[at] = static_cast<char>(c);
                    const SpaceBits plain = plain_space_bits(bytes.data(), n);
                    SCOPED_TRACE(std::to_string(c) + " at " + std::to_string(at) + " of " + std::to_string(n));
                    if (at < n) {
                        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
                        ASSERT_EQ((plain.space >> at) & 1, space ? 1u : 0u);
                        ASSERT_EQ((plain.blank >> at) & 1, c == ' ' ? 1u : 0u);
                    }
                    ASSERT_EQ(plain.space >> n, 0u);
#if TXTSIEVE_HAVE_SSE2
                    if (n == 16) {
                        ASSERT_TRUE(sse2_space_bits(bytes.data()) == plain);
                    }
#endif
#if TXTSIEVE_HAVE_SHORT_TEXT
                    if (n < 16) {
                        ASSERT_TRUE(sse2_space_bits_short(bytes.data(), n) == plain);
                        const bool line_end = std::string(bytes.begin(), bytes.end()).find_first_of("\r\n") != std::string::npos;
                        ASSERT_EQ(has_line_end(load_short(bytes.data(), n)), line_end);
                    }
#endif
                }
}

}  // namespace
}  // namespace txtsieve::html
