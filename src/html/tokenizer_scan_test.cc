#include "html/tokenizer_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace txtsieve::html {
namespace {

// Both scans against a plain one, with the byte sought at every offset of
// every length up to 80 and at none, so that each loop and tail is crossed.
TEST(TokenizerScan, FindsTheFirstOfFourBytesAtEveryOffset) {
    for (std::size_t size = 0; size <= 80; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (const unsigned char stop : {'<', '&', '\0', '\r'}) {
                std::string s(size, 'x');
                for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(0x80 | (i & 0x7F));  // no stop byte
                if (at < size) s[at] = static_cast<char>(stop);
                if (at + 1 < size) s[at + 1] = '<';  // a later stop changes nothing
                const auto* p = reinterpret_cast<const unsigned char*>(s.data());
                const auto* want = p + at;
                ASSERT_EQ(find_any_of(p, p + size, '<', '&', 0, '\r'), want) << size << " " << at;
                ASSERT_EQ(find_any_of_words(p, p + size, '<', '&', 0, '\r'), want) << size << " " << at;
            }
        }
    }
}

}  // namespace
}  // namespace txtsieve::html
