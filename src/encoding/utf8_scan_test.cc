#include "encoding/utf8_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace txtsieve {
namespace {

// The longest valid start, one character at a time, as the UTF-8 decoder
// reads: the reference the bulk paths are held to.
std::size_t reference_prefix(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t size = 1;
        unsigned low = 0x80, high = 0xBF;
        if (b < 0x80) size = 1;
        else if (b >= 0xC2 && b <= 0xDF) size = 2;
        else if (b >= 0xE0 && b <= 0xEF) size = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) size = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        else return i;
        if (s.size() - i < size) return i;
        for (std::size_t k = 1; k < size; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) return i;
        }
        i += size;
    }
    return i;
}

// What this build's scan gives, once the plain and SSE2 ones have been
// seen to give the same.
std::size_t prefix(const std::string& s, std::size_t n = std::string::npos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    n = std::min(n, s.size());
    const std::size_t got = valid_utf8_prefix(p, n);
    EXPECT_EQ(plain_valid_utf8_prefix(p, n), got);
#if TXTSIEVE_HAVE_SSE2
    EXPECT_EQ(sse2_valid_utf8_prefix(p, n), got);
#endif
    return got;
}

TEST(Utf8Scan, TheBulkPathsStopWhereOneCharacterAtATimeDoes) {
    // Mostly two-byte text, so that the block path runs, with now and then a
    // longer character or a fault; every start and end offset.
    const std::vector<std::string> pieces = {
        "a", "word ", "\xC3\xA9", "\xD0\x96", "\xDF\xBF", "\xC2\x80", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "0123456789abcdef",
        // Three- and four-byte text, and the edges of their second bytes' ranges.
        "\xE4\xB8\xAD", "\xE6\x96\x87", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF3\xBF\xBF\xBF"};
    const std::vector<std::string> faults = {"\x80", "\xC0\xAF", "\xC1\xBF", "\xC3", "\xC3" "a", "\xE0\x80\x80",
                                             "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80", "\xFF", "\xE2\x82",
                                             "\xC3\xC3\xA9", "\xBF"};
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int count = static_cast<int>(rng() % 90);
        for (int k = 0; k < count; ++k) s += pieces[rng() % (round % 3 == 0 ? pieces.size() : 4)];
        // Or mostly CJK, with ASCII and longer characters between.
        if (round % 7 == 3) {
            s.clear();
            for (int k = 0; k < count; ++k) s += pieces[rng() % 4 == 0 ? rng() % pieces.size() : pieces.size() - 6 + rng() % 6];
        }
        // Or long ASCII, read 64 bytes a step, and another piece now and then.
        if (round % 5 == 1) {
            s.clear();
            for (int k = 0; k < count; ++k) s += pieces[rng() % 8 == 0 ? rng() % pieces.size() : pieces.size() - 7];
        }
        if (round % 2 == 0) s.insert(rng() % (s.size() + 1), faults[rng() % faults.size()]);
        for (std::size_t from = 0; from < 3 && from <= s.size(); ++from) {
            const std::string part = s.substr(from);
            ASSERT_EQ(prefix(part), reference_prefix(part)) << round << " from " << from;
        }
        // Cut short of the whole, the bytes after the cut still there: they
        // must not be read.
        for (std::size_t cut = s.size() > 80 ? s.size() - 80 : 0; cut <= s.size(); ++cut)
            ASSERT_EQ(prefix(s, cut), reference_prefix(s.substr(0, cut))) << round << " cut " << cut;
    }
}

// Long ASCII is read eight blocks a step, and between characters sixteen
// bytes a step: one character or fault at every place of it, and a second
// one after it at every distance, must stop the scan where the reference does.
TEST(Utf8Scan, OneOrTwoCharactersAnywhereInLongAscii) {
    const std::string odd[] = {"\xC3\xA9", "\xE2\x80\x99", "\xF0\x9F\x98\x80", "\x80", "\xE2\x80", "\xED\xA0\x80"};
    for (std::size_t at = 0; at <= 300; ++at) {
        for (const std::string& first : odd) {
            std::string s(300, 'x');
            s.insert(at, first);
            ASSERT_EQ(prefix(s), reference_prefix(s)) << first.size() << " bytes at " << at;
            for (std::size_t gap = 0; gap <= 40 && at + first.size() + gap <= s.size(); ++gap) {
                for (const std::string& second : {odd[1], odd[3]}) {
                    std::string t = s;
                    t.insert(at + first.size() + gap, second);
                    ASSERT_EQ(prefix(t), reference_prefix(t)) << at << ", then " << gap << " bytes on";
                }
            }
        }
    }
}

TEST(Utf8Scan, AsciiPrefixCountsUpToTheFirstHighByte) {
    for (std::size_t size = 0; size <= 150; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            for (const int high : {0x80, 0xFF, 0xC3}) {
                std::vector<unsigned char> s(size, 'x');
                if (at < size) s[at] = static_cast<unsigned char>(high);
                if (at + 1 < size) s[at + 1] = 0x80;  // a later one changes nothing
                SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at));
                ASSERT_EQ(ascii_prefix(s.data(), size), at);
                ASSERT_EQ(plain_ascii_prefix(s.data(), size), at);
#if TXTSIEVE_HAVE_SSE2
                ASSERT_EQ(sse2_ascii_prefix(s.data(), size), at);
#endif
            }
        }
    }
}

}  // namespace
}  // namespace txtsieve
