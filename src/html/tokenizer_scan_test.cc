#include "html/tokenizer_scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace txtsieve::html {
namespace {

// The scan this build uses, the plain one and the SSE2 one, with the byte
// sought at every offset of every length up to 80 and at none, so that each
// loop and tail is crossed.
TEST(TokenizerScan, FindsTheFirstOfFourBytesAtEveryOffset) {
    for (std::size_t size = 0; size <= 80; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (const unsigned char stop : {'<', '&', '\0', '\r'}) {
                // Exactly `size` bytes on the heap, so that a read past them is caught.
                std::vector<unsigned char> s(size);
                for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<unsigned char>(0x80 | (i & 0x7F));  // no stop byte
                if (at < size) s[at] = stop;
                if (at + 1 < size) s[at + 1] = '<';  // a later stop changes nothing
                const unsigned char* const p = s.data();
                const auto* want = p + at;
                ASSERT_EQ(find_any_of(p, p + size, '<', '&', 0, '\r'), want) << size << " " << at;
                ASSERT_EQ(plain_find_any_of(p, p + size, '<', '&', 0, '\r'), want) << size << " " << at;
#if TXTSIEVE_HAVE_SSE2
                ASSERT_EQ(sse2_find_any_of(p, p + size, '<', '&', 0, '\r'), want) << size << " " << at;
#endif
            }
        }
    }
}

}  // namespace
}  // namespace txtsieve::html
