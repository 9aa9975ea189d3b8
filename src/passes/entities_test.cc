/*
 * Runs short texts through the entity pass and compares the bytes that come out. run_entities sets
 * up a pass and drives it through feed_entities and finish_entities; convert and the utf8 lambda
 * then take off the final line feed, so the tables hold converted text alone. The cases cover the
 * code pages, the limit on entity text, and UTF-8 output.
 */
#include "passes/entities.h"

#include <gtest/gtest.h>

#include "passes/pass_test_support.h"

namespace txtsieve {
namespace {

// A new pass for each call keeps state from reaching the next case. Even empty input gives a line
// feed, which finish_entities adds.
std::string run_entities(std::string_view input, std::uint32_t code_page, bool utf8) {
    EntityPass fresh;
    fresh.code_page = code_page;
    fresh.utf8 = utf8;
    return testing::run_resumable(input, fresh, feed_entities, finish_entities);
}

// EXPECT_FALSE records a failure but does not leave the function, so emptiness is tested again
// before pop_back, which needs a character.
std::string convert(std::string_view input, std::uint32_t code_page) {
    std::string out = run_entities(input, code_page, false);
    EXPECT_FALSE(out.empty() || out.back() != '\n') << "the pass ends with a line feed";
    if (!out.empty()) out.pop_back();
    return out;
}

struct Case {
    std::string in, out;
};

// An unknown entity comes out as it was collected, without leading zeros and with hexadecimal
// letters raised: "&#xyz;" gives "&#XYZ;" and "&#0;" gives "&#;". A zero before the 'x' goes too,
// so "&#0x41;" is 'A'.
TEST(EntityPass, SameUnderBothCodePages) {
    const Case cases[] = {
        {"", ""},
        {"a&amp;b", "a&b"},
        {"&AMP;", "&"},
        {"&Amp;", "&Amp;"},
        {"&amp", "&"},
        {"&amp x", "& x"},
        {"&ampx;", "&ampx;"},
        {"&&amp;", "&&"},
        {"&", "&"},
        {"& b", "& b"},
        {"&\xe9t\xe9", "&\xe9t\xe9"},
        {"&#065;", "A"},
        {"&#0000000000065;", "A"},
        {"&#x41;", "A"},
        {"&#X41;", "A"},
        {"&#x0041;", "A"},
        {"&#0x41;", "A"},
        {"&#X41 b", "A b"},
        {"&#65;&#66;", "AB"},
        {"&#233;", "\x82"},
        {"&#xe9;", "\x82"},
        {"&eacute;", "\x82"},
        {"&eacute", "\x82"},
        {"&#xyz;", "&#XYZ;"},
        {"&#65abc;", "&#65abc;"},
        {"&#0;", "&#;"},
        {"&#;", "&#;"},
        {"&#x;", "&#X;"},
        {"&#x0;", "&#X;"},
        {"&#", "&#"},
        {"&#13;", "&#13;"},
        {"&#1234;", "&#1234;"},
        {"&x41;", "&x41;"},
        {"&#65;&x41;", "A&x41;"},
        {"&nosuch;", "&nosuch;"},
        {"&abcdefghijklm;", "&abcdefghijklm;"},
        {"&#123456789;", "&#123456789;"},
        {"&#x12345678;", "&#X12345678;"},
        {"&#10;", "\n"},
        {"&#9;", "\t"},
        {"&lt;b&gt;", "<b>"},
        {"&amp;lt;", "&lt;"},
        {"&#x3c;&#X3C;&#60", "<<<"},
        {"&nbsp;&emsp;&trade;", "   "},
        {"&quot;\xff&quot;", "\"\xff\""},
    };
    for (const Case& c : cases)
        for (std::uint32_t code_page : {437u, 850u}) EXPECT_EQ(convert(c.in, code_page), c.out) << c.in << " under " << code_page;
}

// A name and its number can give different bytes, so both forms are listed: "&shy;" gives 0xfe
// where "&#173;" gives '-'.
TEST(EntityPass, CodePagesDiffer) {
    const struct {
        std::string in, cp437, cp850;
    } cases[] = {
        {"&copy;", " ", "\xb8"},   {"&#169;", " ", "\xb8"},  {"&cent;", "\x9b", "\xbd"},
        {"&#162;", "\x9b", "\xbd"}, {"&Yuml;", "\x98", "Y"}, {"&frac34;", "&frac34;", "\xf3"},
        {"&shy;", "\xfe", "\xfe"},  {"&#173;", "-", "-"},     {"&THORN;", "T", "\xe8"},
        {"&#222;", " ", "\xe8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(convert(c.in, 437), c.cp437);
        EXPECT_EQ(convert(c.in, 850), c.cp850);
        EXPECT_EQ(convert(c.in, 852), c.cp437) << "every other code page takes the 437 tables";
    }
}

TEST(EntityPass, NameLimitPushesTheRestBack) {
    // Ten characters of entity text at most; the rest follows as plain text,
    // and an '&' in it starts a new entity.
    EXPECT_EQ(convert("&abcdefghi&amp;", 437), "&abcdefghi&");
    // Zeros are not stored and do not count towards the limit: the text held is "&#X41", five
    // characters.
    EXPECT_EQ(convert("&#x0000000000041", 437), "A");
    EXPECT_EQ(convert("&#x1234567&lt;", 437), "&#X1234567<");
    // '&', '#', 'X' and seven digits make ten, so the last 'b' is read as plain text and keeps its
    // lower case.
    EXPECT_EQ(convert("&#xabcdefab;", 437), "&#XABCDEFAb;");
}

}  // namespace
}  // namespace txtsieve

namespace txtsieve {
namespace {

TEST(EntityPass, Utf8) {
    auto utf8 = [](std::string_view input) {
        // With utf8 set, end_entity does not look at the code page, so 437 has no effect.
        std::string out = run_entities(input, 437, true);
        if (!out.empty()) out.pop_back();
        return out;
    };
    const struct {
        std::string in, out;
    } cases[] = {
        {"&mdash;&rsquo;&ldquo;", "\xe2\x80\x94\xe2\x80\x99\xe2\x80\x9c"},
        {"&#8217;&#x2019;&#128;&#x95;", "\xe2\x80\x99\xe2\x80\x99\xe2\x82\xac\xe2\x80\xa2"},
        {"&nbsp;&shy;&eacute", "\xc2\xa0\xc2\xad\xc3\xa9"},
        {"&tab;&TAB;", "\t\t"},
        {"&LeftArrowBar;&ApplyFunction;", "\xe2\x87\xa4\xe2\x81\xa1"},
        {"&CounterClockwiseContourIntegral;", "\xe2\x88\xb3"},  // the longest, 31 letters
        {"&CounterClockwiseContourIntegralx;", "&CounterClockwiseContourIntegralx;"},  // 32: cut, kept as text
        {"&CounterClockwiseContourIntegral&amp", "\xe2\x88\xb3&"},
        {"&LeftArrow;", "\xe2\x86\x90"},
        {"&#xabcdefab;&#0000000000065;", "&#XABCDEFAb;A"},  // numbers keep their limit
        {"&#x110000;&#xD800;&#0;", "&#X110000;&#XD800;&#;"},  // leading zeros dropped, as before
        {"&Amp;&bogus;\xc3\xa9", "&Amp;&bogus;\xc3\xa9"},   // the page's own bytes pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8(c.in), c.out);
    }
    // Every HTML name, with and without its ';', whatever its length.
    static constexpr struct {
        // A row's name has to carry its own '&', since the loop adds only what follows the name.
        std::string_view name, utf8;
    } kRows[] = {
#include "tables/html_entities.inc"
    };
    // Wrong rows are all counted, but only the first five names are printed, to keep the log
    // short.
    std::size_t wrong = 0;
    for (const auto& row : kRows) {
        const std::string name(row.name), want(row.utf8);
        if (utf8(name + ";") != want || utf8(name + " x") != want + " x") {
            if (wrong++ < 5) ADD_FAILURE() << name;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace txtsieve
