#include "html/link_url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace txtsieve::html {
namespace {

// The same by the rule itself, a byte at a time.
std::string trimmed_by_rule(std::string_view value) {
    while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
    std::string out;
    for (char c : value)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// Values are scanned sixteen bytes at a time, their last bytes in the
// sixteen that end them: a tab, CR or LF at every place of every length
// must go, other controls within stay, and a view of the value itself is
// given when nothing within goes.
TEST(LinkUrl, TrimRemovesTabsAndLineEndsWhereverTheyFall) {
    const std::string alphabet = {'a', '/', ' ', '\t', '\n', '\r', '\x01', '\x0B', '\x0C', '\x0E', '\xC3', '\xFF'};
    std::mt19937 random(13);
    for (int n = 0; n < 40000; ++n) {
        std::string value(random() % 70, 'x');
        // Mostly plain bytes, so that long clean stretches and late tabs both occur.
        for (char& c : value) c = random() % 4 == 0 ? alphabet[random() % alphabet.size()] : 'x';
        std::string scratch;
        const std::string_view got = trim_url(value, scratch);
        ASSERT_EQ(got, trimmed_by_rule(value)) << '"' << value << '"';
        ASSERT_EQ(trim_url(value), got);
        if (value.find_first_of("\t\n\r") == std::string::npos) {
            const bool within = got.data() >= value.data() && got.data() + got.size() <= value.data() + value.size();
            EXPECT_TRUE(within) << "copied without need: \"" << value << '"';
        }
    }
    for (std::size_t length = 1; length <= 40; ++length)
        for (std::size_t at = 1; at + 1 < length; ++at)
            for (char c : {'\t', '\n', '\r'}) {
                std::string value(length, 'u');
                value[at] = c;
                std::string scratch;
                ASSERT_EQ(trim_url(value, scratch), std::string(length - 1, 'u')) << length << ' ' << at;
            }
}

}  // namespace
}  // namespace txtsieve::html
