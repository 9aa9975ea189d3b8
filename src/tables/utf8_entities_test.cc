/*
 * Holds utf8_entity against three independent sources: tables written by hand, the system's iconv
 * and a plain walk over the generated rows. Numeric texts are tried for the whole code space,
 * names for each row and for near misses made from it. The tests go through lookup, which supplies
 * the scratch buffer and copies the result out. They share no state, and the comparison with the
 * generator needs python3.
 */
#include "tables/utf8_entities.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tables/generator_check.h"

namespace txtsieve {
namespace {

// The generated rows, read again here to hold the lookup against them.
struct Row {
    std::string_view name;
    std::string_view utf8;
};
// Only the HTML rows are here. The lookup also knows "&tab" and "&TAB", which this list lacks, so
// a test that walks it has to add those two itself.
constexpr Row kRows[] = {
#include "tables/html_entities.inc"
};

// Returns a copy because the view for a numeric text points into scratch, which is gone once this
// function returns.
std::string lookup(std::string_view text, bool cut_short = false) {
    char scratch[kUtf8Max];
    return std::string(utf8_entity(text, cut_short, scratch));
}

// What the system's converter makes of `bytes` in `from` as UTF-8, or nothing
// when it refuses them.
class ToUtf8 {
public:
    // The descriptor stays open for the object's life. iconv_open reports failure as -1 cast to
    // iconv_t, not as null, so ok() compares with that value and the destructor closes nothing
    // after a failed open.
    explicit ToUtf8(const char* from) : cd_(iconv_open("UTF-8", from)) {}
    ~ToUtf8() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    std::optional<std::string> operator()(std::string in) {
        // Each call in these tests converts a single character, at most four bytes in UTF-8, so
        // the buffer cannot fill up and a failure means that the input was refused.
        char out[16];
        char* pin = in.data();
        char* pout = out;
        size_t in_left = in.size(), out_left = sizeof out;
        // Null buffers put the descriptor back into its initial state, so that nothing left from
        // an earlier, refused input affects this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &pin, &in_left, &pout, &out_left) == static_cast<size_t>(-1)) return std::nullopt;
        return std::string(out, static_cast<size_t>(pout - out));
    }

private:
    iconv_t cd_;
};

std::string decimal(std::uint32_t n) { return "&#" + std::to_string(n); }
// Both the 'X' and the digits are upper case, since the parser refuses "&#x41" and "&#Xe9". 233
// becomes "&#XE9".
std::string hex(std::uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#X%X", static_cast<unsigned>(n));
    return buf;
}

TEST(Utf8Entities, GeneratedRowsMatchTheGenerator) {
    if (!testing::have_python3()) GTEST_SKIP() << "no python3 on PATH";
    testing::expect_generated_as_committed("make_html_entities.py", "html_entities.inc");
}

TEST(Utf8Entities, Numbers) {
    struct Case {
        const char* text;
        const char* utf8;  // "" for not known
    };
    // The rows lie on both sides of each limit. 0x7FF is the last number of two bytes, DF BF, and
    // 0x800 the first of three: E0, then 0x80 | 0x20 = A0, then 80. For 4294967361 the parser
    // gives up at the seventh digit, where 4294967 is already past 0x10FFFF.
    const Case cases[] = {
        {"&#1", "\x01"},
        {"&#9", "\t"},
        {"&#38", "&"},
        {"&#127", "\x7F"},
        {"&#X7F", "\x7F"},
        {"&#128", "\xE2\x82\xAC"},  // Windows-1252 from here
        {"&#X80", "\xE2\x82\xAC"},
        {"&#X82", "\xE2\x80\x9A"},
        {"&#X91", "\xE2\x80\x98"},
        {"&#X95", "\xE2\x80\xA2"},
        {"&#151", "\xE2\x80\x94"},
        {"&#X9F", "\xC5\xB8"},
        {"&#X81", "\xC2\x81"},  // the five that Windows-1252 leaves undefined
        {"&#X8D", "\xC2\x8D"},
        {"&#X8F", "\xC2\x8F"},
        {"&#X90", "\xC2\x90"},
        {"&#157", "\xC2\x9D"},
        {"&#160", "\xC2\xA0"},
        {"&#XA0", "\xC2\xA0"},
        {"&#X7FF", "\xDF\xBF"},
        {"&#X800", "\xE0\xA0\x80"},
        {"&#XD7FF", "\xED\x9F\xBF"},
        {"&#XD800", ""},
        {"&#57343", ""},  // 0xDFFF
        {"&#XE000", "\xEE\x80\x80"},
        {"&#XFFFF", "\xEF\xBF\xBF"},
        {"&#65536", "\xF0\x90\x80\x80"},
        {"&#X10FFFF", "\xF4\x8F\xBF\xBF"},
        {"&#1114111", "\xF4\x8F\xBF\xBF"},
        {"&#X110000", ""},
        {"&#1114112", ""},
        {"&#99999999", ""},    // the longest decimal the reader keeps
        {"&#XFFFFFFF", ""},    // and hexadecimal
        {"&#4294967361", ""},  // 2^32 + 'A': must not wrap round to 'A'
        {"&#X100000041", ""},
        {"&#", ""},  // "&#0;" once its zeros are dropped
        {"&#X", ""},
        {"&#0", ""},
        {"&#12a", ""},
        {"&#X1G", ""},
        {"&#X-1", ""},
        {"&#x41", ""},  // the reader writes 'X' only
        {"&#Xe9", ""},  // and upper-case digits
        {"#65", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lookup(c.text), c.utf8);
        // With cut_short set even a valid number gives nothing, since the flag is tested before
        // the text is read.
        EXPECT_EQ(lookup(c.text, true), "");
    }
}

// Every code point through decimal and hexadecimal texts, against the
// system's converter; 0x80 to 0x9F against its Windows-1252.
TEST(Utf8Entities, NumbersAgreeWithTheSystemConverter) {
    ToUtf8 from_utf32("UTF-32BE"), from_1252("CP1252");
    ASSERT_TRUE(from_utf32.ok() && from_1252.ok());
    std::set<std::uint32_t> undefined_1252;
    std::uint32_t wrong = 0, first_wrong = 0;
    // Starts at 1 because 0 counts as not known, although the converter would turn it into a NUL
    // byte.
    for (std::uint32_t n = 1; n <= 0x10FFFF; ++n) {
        std::optional<std::string> expected;
        if (n >= 0x80 && n <= 0x9F) {
            expected = from_1252(std::string(1, static_cast<char>(n)));
            if (!expected) {
                undefined_1252.insert(n);
                // A byte with no character in Windows-1252 keeps its own number: 0x81 is expected
                // as U+0081, which is C2 81.
                expected = from_utf32(std::string{0, 0, 0, static_cast<char>(n)});
            }
        } else if (n < 0xD800 || n > 0xDFFF) {
            // Four bytes, highest first: U+20AC goes in as 00 00 20 AC. The braces build the
            // string from single characters, so the zero bytes are kept and do not end it. n >> 16
            // is at most 0x10 and fits its byte.
            expected = from_utf32(std::string{0, static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)});
        }
        ASSERT_TRUE(expected.has_value() || (n >= 0xD800 && n <= 0xDFFF)) << n;
        // Surrogates were given no expected value, and the empty string that stands in for it is
        // also what lookup returns for "not known".
        const std::string want = expected.value_or("");
        if (lookup(decimal(n)) != want || lookup(hex(n)) != want) {
            // Failures are counted and only the first is kept, so a broken encoder gives one
            // message and not up to a million.
            if (wrong++ == 0) first_wrong = n;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first at U+" << std::hex << first_wrong;
    // Pins the set exactly: a converter that maps one of these five to something else would
    // otherwise change the expectation unnoticed.
    EXPECT_EQ(undefined_1252, (std::set<std::uint32_t>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
}

TEST(Utf8Entities, Names) {
    struct Case {
        const char* text;
        bool cut_short;
        const char* utf8;
    };
    // "&LeftArrow" is listed with and without the flag: whole it is a name, but as the cut start
    // of "&LeftArrowBar" it must not turn into the shorter name's arrow.
    const Case cases[] = {
        {"&amp", false, "&"},
        {"&AMP", false, "&"},
        {"&Amp", false, ""},  // case counts
        {"&aMP", false, ""},
        {"&eacute", false, "\xC3\xA9"},
        {"&Eacute", false, "\xC3\x89"},
        {"&EAcute", false, ""},
        {"&mdash", false, "\xE2\x80\x94"},
        {"&nbsp", false, "\xC2\xA0"},
        {"&nvlt", false, "<\xE2\x83\x92"},
        {"&fjlig", false, "fj"},
        {"&Afr", false, "\xF0\x9D\x94\x84"},
        {"&tab", false, "\t"},  // the code pages' own names
        {"&TAB", false, "\t"},
        {"&Tab", false, "\t"},
        {"&NewLine", false, "\n"},
        {"&GT", false, ">"},
        {"&thetasym", false, "\xCF\x91"},   // 9 characters
        {"&Backslash", false, "\xE2\x88\x96"},  // 10, the most a code page's reader keeps
        {"&Backslash", true, ""},
        {"&LeftArrow", false, "\xE2\x86\x90"},
        {"&LeftArrow", true, ""},  // a longer name cut by a limit
        {"&LeftArrowBar", false, "\xE2\x87\xA4"},
        {"&amp", true, ""},
        {"&", false, ""},
        {"", false, ""},
        {"&a", false, ""},
        {"&ampx", false, ""},  // no matching of a leading part
        {"&am", false, ""},
        {"&foo", false, ""},
        {"amp", false, ""},
        {"&amp;", false, ""},
        {"&\xC3\xA9", false, ""},
        {"&zwnj", false, "\xE2\x80\x8C"},
        {"&zwnjx", false, ""},
        {"&AElig", false, "\xC3\x86"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(c.cut_short ? " cut short" : ""));
        EXPECT_EQ(lookup(c.text, c.cut_short), c.utf8);
    }
}

// The filtered search must find every row and nothing a walk would not.
TEST(Utf8Entities, LookupEqualsTheWalk) {
    // Compares each row in full and uses no index, so an error in the index cannot hide here as
    // well.
    const auto walk = [](std::string_view text) -> std::string {
        if (text == "&tab" || text == "&TAB") return "\t";
        for (const Row& row : kRows)
            if (row.name == text) return std::string(row.utf8);
        return "";
    };
    ASSERT_EQ(std::size(kRows), 2125u);
    // The last text has 71 bytes, more than any name, and tries the lookup past its longest row.
    std::vector<std::string> texts = {"&", "&#", "&tab", "&TAB", "&" + std::string(70, 'a')};
    for (const Row& row : kRows) {
        const std::string name(row.name);
        texts.push_back(name);
        texts.push_back(name + "x");
        texts.push_back(name.substr(0, name.size() - 1));
        // Keeps the length and the start of the name and changes only its last byte, so that just
        // a full comparison can tell the two apart.
        texts.push_back(name.substr(0, name.size() - 1) + "z");
        // Flipping 0x20 changes the case of the first letter. "&amp" gives "&Amp", which is
        // unknown, while "&gt" gives "&Gt", a different entity, so the walk decides what is right.
        texts.push_back("&" + std::string(1, static_cast<char>(name[1] ^ 0x20)) + name.substr(2));
    }
    for (const std::string& text : texts) EXPECT_EQ(lookup(text), walk(text)) << text;
}

}  // namespace
}  // namespace txtsieve
