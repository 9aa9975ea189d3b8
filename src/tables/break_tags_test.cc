#include "tables/break_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve {
namespace {

// The packed lookup must give exactly the row the walk gives for the text
// upper-cased: every text of up to four bytes from the letters of the table's
// names in both cases, and the names themselves with a byte more or less.
TEST(BreakTags, PackedLookupEqualsTheWalk) {
    const std::string alphabet = "<>/PHRBLIDTEphrbl16 \xff";
    std::vector<std::string> texts = {""};
    for (std::size_t len = 0, begin = 0; len < 4; ++len) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (char c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    for (const LookupEntry& row : break_tags) {
        texts.push_back(row.name);
        texts.push_back(std::string(row.name) + "X");
        texts.push_back(std::string(row.name).substr(1));
    }
    for (const std::string& text : texts) {
        std::string upper = text;
        for (char& c : upper) c = static_cast<char>(to_upper(static_cast<unsigned char>(c)));
        EXPECT_EQ(find_break_tag(text), find_entry(break_tags, upper)) << text;
    }
    EXPECT_EQ(find_break_tag("<P"), &break_tags[0]);
    EXPECT_EQ(find_break_tag("</pRe"), &break_tags[19]);
    EXPECT_EQ(find_break_tag("</PRE"), &break_tags[19]);
    EXPECT_EQ(find_break_tag(" "), nullptr) << "the end row is never a match";
}

}  // namespace
}  // namespace txtsieve
