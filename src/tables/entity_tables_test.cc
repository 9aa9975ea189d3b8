/*
 * Checks the entity tables in two ways: their bytes against the system's iconv converter, and the
 * fast lookup against a plain search of the same tables. Wherever a table departs from the
 * converter on purpose, the expected byte is written out in a map, so a change to a table usually
 * needs a matching change here. The content tests go through the helper lookup, which reads the
 * public tables; entity_byte is used in the last test alone. That test therefore rests on the
 * others for the bytes being right and itself shows only that both ways agree. The converter has
 * to know CP437 and CP850.
 */
#include "tables/entity_tables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tables/utf8_entities.h"

namespace txtsieve {
namespace {

// The one byte the system's converter gives for `bytes` (in `from`) in `code_page`.
std::optional<unsigned char> iconv_byte(std::string_view bytes, const char* from, const char* code_page) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open(code_page, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // iconv wants a pointer to non-const input and moves it along, so it works on a copy.
    std::string in(bytes);
    char out[8];
    char* pin = in.data();
    char* pout = out;
    size_t in_left = in.size(), out_left = sizeof out;
    const size_t rc = iconv(cd, &pin, &in_left, &pout, &out_left);
    iconv_close(cd);
    // An empty result covers a failed conversion as well as an output of no byte or of several.
    // Callers read it as "the code page lacks this character", which is why they have to notice a
    // missing converter by other means.
    if (rc == static_cast<size_t>(-1) || pout - out != 1) return std::nullopt;
    return static_cast<unsigned char>(out[0]);
}

// The byte the system's converter gives for Latin-1 character n in `code_page`.
std::optional<unsigned char> iconv_byte(int n, const char* code_page) {
    // In ISO-8859-1 the character number is the byte itself, so 233 goes in as the single byte
    // 0xE9.
    return iconv_byte(std::string(1, static_cast<char>(n)), "ISO-8859-1", code_page);
}

// Gives -1 for a missing row, as entity_byte does, so that the results of both can be compared
// directly.
int lookup(std::span<const LookupEntry> table, const std::string& text) {
    const LookupEntry* row = find_entry(table, text);
    return row ? row->byte : -1;
}

std::string decimal(int n) { return "&#" + std::to_string(n); }
// %X writes upper case without padding, the form the hex tables use: 10 gives "&#XA".
std::string hex(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#X%X", n);
    return buf;
}

TEST(EntityTables, SizesAndEndRows) {
    // One is taken off for the end row, so the figures are the numbers of real entries.
    EXPECT_EQ(named_entities_437.size() - 1, 124u);
    EXPECT_EQ(named_entities_850.size() - 1, 126u);
    for (auto table : {std::span<const LookupEntry>(decimal_entities_437), std::span<const LookupEntry>(hex_entities_437),
                       std::span<const LookupEntry>(decimal_entities_850), std::span<const LookupEntry>(hex_entities_850)})
        EXPECT_EQ(table.size() - 1, 194u);
    for (auto table : {std::span<const LookupEntry>(named_entities_437), std::span<const LookupEntry>(named_entities_850)})
        EXPECT_TRUE(has_end_row(table));
}

TEST(EntityTables, Latin1RowsOf850MatchTheSystemConverter) {
    // The converter is not asked about these five; their bytes are compared as written here. Every
    // other number from 160 to 255 has to match it exactly.
    const std::map<int, unsigned char> exceptions = {{160, 0x20}, {184, 0x20}, {167, 0x15}, {182, 0x14}, {173, 0x2D}};
    for (int n = 160; n <= 255; ++n) {
        SCOPED_TRACE(n);
        auto expected = exceptions.count(n) ? std::optional(exceptions.at(n)) : iconv_byte(n, "CP850");
        // Stops the test if the converter does not know CP850, since the value is read right
        // after.
        ASSERT_TRUE(expected.has_value()) << "CP850 holds all of Latin-1";
        EXPECT_EQ(lookup(decimal_entities_850, decimal(n)), *expected);
        EXPECT_EQ(lookup(hex_entities_850, hex(n)), *expected);
    }
}

TEST(EntityTables, Latin1RowsOf437MatchTheSystemConverterOrALookAlike) {
    // Where code page 437 lacks the character among its high bytes.
    const std::map<int, unsigned char> substitutes = {
        {192, 0x85}, {193, 0xA0}, {194, 0x83}, {200, 0x8A}, {202, 0x88}, {203, 0x89}, {204, 0x8D}, {205, 0xA1},
        {206, 0x8C}, {207, 0x8B}, {210, 0x95}, {211, 0xA2}, {212, 0x93}, {217, 0x97}, {218, 0xA3}, {219, 0x96},
        {195, 'A'},  {208, 'D'},  {213, 'O'},  {216, 'O'},  {221, 'Y'},  {227, 'a'},  {245, 'o'},  {253, 'y'},
        {166, '|'},  {167, 0x15}, {182, 0x14}, {173, '-'},  {180, 0x27}, {215, 'x'},  {240, 0xEB}, {248, 0xED},
        {164, ' '},  {168, ' '},  {169, ' '},  {174, ' '},  {175, ' '},  {179, ' '},  {184, ' '},  {185, ' '},
        {190, ' '},  {222, ' '},  {254, ' '},
    };
    // A map silently drops a repeated key, so the count catches a number listed twice as well as
    // one left out.
    ASSERT_EQ(substitutes.size(), 43u);
    for (int n = 160; n <= 255; ++n) {
        SCOPED_TRACE(n);
        const auto converted = iconv_byte(n, "CP437");
        // A result below 0x80 counts as lacking, so a converter that falls back on a plain or
        // control character does not pass for one that found the real thing.
        const bool held = converted && *converted >= 0x80;
        // The no-break space is held (0xFF) but written as a plain blank.
        if (n != 160) {
            // Works in both directions: a listed number that 437 does hold fails, and so does an
            // unlisted one that it lacks. A missing converter makes every unlisted number fail.
            EXPECT_EQ(held, substitutes.count(n) == 0) << "substitute exactly where 437 lacks the character";
        }
        // Three cases: 160 gives the blank, 161 is held and gives the converter's 0xAD, and 192 is
        // lacking and gives 0x85 from the list.
        const unsigned char expected = n == 160 ? 0x20 : held ? *converted : substitutes.at(n);
        EXPECT_EQ(lookup(decimal_entities_437, decimal(n)), expected);
        EXPECT_EQ(lookup(hex_entities_437, hex(n)), expected);
    }
}

TEST(EntityTables, NumbersPresentAndAbsent) {
    // Runs past 255 to show that nothing lies beyond Latin-1, and through the gaps 0 to 8, 11 to
    // 31, 127 to 148 and 150 to 159.
    for (int n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        // Spelled out again instead of taken from the tables, so that a number lost there is
        // noticed.
        const bool present = n == 9 || n == 10 || (n >= 32 && n <= 126) || n == 149 || (n >= 160 && n <= 255);
        for (auto [dec, hx] : {std::pair{std::span<const LookupEntry>(decimal_entities_437), std::span<const LookupEntry>(hex_entities_437)},
                               {std::span<const LookupEntry>(decimal_entities_850), std::span<const LookupEntry>(hex_entities_850)}}) {
            EXPECT_EQ(lookup(dec, decimal(n)) >= 0, present);
            // Holds for absent numbers too, where both sides are -1.
            EXPECT_EQ(lookup(dec, decimal(n)), lookup(hx, hex(n)));
            // Below 127 the numbers are ASCII, so the byte has to equal the number.
            if (n < 127 && present) {
                EXPECT_EQ(lookup(dec, decimal(n)), n);
            }
        }
    }
    EXPECT_EQ(lookup(decimal_entities_437, "&#149"), 0xFE);
    EXPECT_EQ(lookup(hex_entities_850, "&#XA"), 0x0A);
}

TEST(EntityTables, NamedTablesShareNamesInOrder) {
    std::vector<std::string> names850, names437;
    for (const auto& row : named_entities_850) names850.push_back(row.name);
    for (const auto& row : named_entities_437) names437.push_back(row.name);
    // 850 has two more rows: "&frac34" (100th) and a repeated "&middot" (107th).
    EXPECT_EQ(names850[99], "&frac34");
    EXPECT_EQ(names850[106], "&middot");
    // The later row goes first. Erasing place 99 before it would move the repeated "&middot" to
    // place 105.
    names850.erase(names850.begin() + 106);
    names850.erase(names850.begin() + 99);
    EXPECT_EQ(names437, names850);
}

// Latin-1 characters by their entity names, to hold the named rows against
// the numeric ones; the listed names deliberately differ.
TEST(EntityTables, NamedLettersAgreeWithTheirNumbers) {
    // Holds only names whose character lies between 160 and 255; names such as "&mdash" have no
    // row in the numeric tables to compare with.
    const std::map<std::string, int> code_points = {
        {"&Agrave", 192}, {"&Aacute", 193}, {"&Acirc", 194}, {"&Atilde", 195}, {"&Auml", 196}, {"&Aring", 197},
        {"&AElig", 198},  {"&Ccedil", 199}, {"&Egrave", 200}, {"&Eacute", 201}, {"&Ecirc", 202}, {"&Euml", 203},
        {"&Igrave", 204}, {"&Iacute", 205}, {"&Icirc", 206},  {"&Iuml", 207},   {"&ETH", 208},   {"&Ntilde", 209},
        {"&Ograve", 210}, {"&Oacute", 211}, {"&Ocirc", 212},  {"&Otilde", 213}, {"&Ouml", 214},  {"&Oslash", 216},
        {"&Ugrave", 217}, {"&Uacute", 218}, {"&Ucirc", 219},  {"&Uuml", 220},   {"&Yacute", 221}, {"&THORN", 222},
        {"&szlig", 223},  {"&agrave", 224}, {"&aacute", 225}, {"&acirc", 226},  {"&atilde", 227}, {"&auml", 228},
        {"&aring", 229},  {"&aelig", 230},  {"&ccedil", 231}, {"&egrave", 232}, {"&eacute", 233}, {"&ecirc", 234},
        {"&euml", 235},   {"&igrave", 236}, {"&iacute", 237}, {"&icirc", 238},  {"&iuml", 239},   {"&eth", 240},
        {"&ntilde", 241}, {"&ograve", 242}, {"&oacute", 243}, {"&ocirc", 244},  {"&otilde", 245}, {"&ouml", 246},
        {"&oslash", 248}, {"&ugrave", 249}, {"&uacute", 250}, {"&ucirc", 251},  {"&uuml", 252},   {"&yacute", 253},
        {"&thorn", 254},  {"&yuml", 255},   {"&copy", 169},   {"&reg", 174},    {"&nbsp", 160},   {"&iexcl", 161},
        {"&cent", 162},   {"&pound", 163},  {"&yen", 165},    {"&brvbar", 166}, {"&sect", 167},   {"&laquo", 171},
        {"&not", 172},    {"&shy", 173},    {"&deg", 176},    {"&plusmn", 177}, {"&sup2", 178},   {"&sup3", 179},
        {"&micro", 181},  {"&para", 182},   {"&middot", 183}, {"&sup1", 185},   {"&raquo", 187},  {"&frac14", 188},
        {"&frac12", 189}, {"&frac34", 190}, {"&iquest", 191},
    };
    // Gives the byte the named row has where its number has another. "&brvbar" is listed for 850
    // alone, because under 437 number 166 gives '|' as well.
    const std::map<std::string, int> differ437 = {{"&THORN", 'T'}, {"&thorn", 't'}, {"&shy", 0xFE}};
    const std::map<std::string, int> differ850 = {{"&shy", 0xFE}, {"&brvbar", '|'}};
    for (const auto& [name, n] : code_points) {
        SCOPED_TRACE(name);
        const int in437 = differ437.count(name) ? differ437.at(name) : lookup(decimal_entities_437, decimal(n));
        const int in850 = differ850.count(name) ? differ850.at(name) : lookup(decimal_entities_850, decimal(n));
        EXPECT_EQ(lookup(named_entities_850, name), in850);
        // 437 has no row for this name, although its number 190 does have one with a blank, so the
        // two cannot agree.
        if (name != "&frac34") {
            EXPECT_EQ(lookup(named_entities_437, name), in437);
        }
    }
    EXPECT_EQ(lookup(named_entities_437, "&frac34"), -1);
}

// Each named row against the code page's own byte for the character the
// name stands for in HTML ("&tab": the tab). The bytes that deliberately
// differ are all listed: where the code page lacks the character, and where
// it holds it but the row writes something plainer.
TEST(EntityTables, NamedRowsMatchTheSystemConverter) {
    // `lacking` lists names whose character has no byte in the code page, `replaced` those whose
    // character has one that the row does not use. A name in neither map has to carry the
    // converter's byte.
    struct Page {
        const char* code_page;
        std::span<const LookupEntry> named;
        std::map<std::string, unsigned char> lacking;
        std::map<std::string, unsigned char> replaced;
    };
    const Page pages[] = {
        {"CP437",
         named_entities_437,
         {
             // the small letter with the same accent
             {"&Agrave", 0x85}, {"&Aacute", 0xA0}, {"&Acirc", 0x83}, {"&Ecirc", 0x88}, {"&Egrave", 0x8A},
             {"&Euml", 0x89}, {"&Iacute", 0xA1}, {"&Icirc", 0x8C}, {"&Igrave", 0x8D}, {"&Iuml", 0x8B},
             {"&Oacute", 0xA2}, {"&Ocirc", 0x93}, {"&Ograve", 0x95}, {"&Uacute", 0xA3}, {"&Ucirc", 0x96},
             {"&Ugrave", 0x97}, {"&Yuml", 0x98},
             // the plain letter
             {"&Atilde", 'A'}, {"&atilde", 'a'}, {"&ETH", 'D'}, {"&Oslash", 'O'}, {"&Otilde", 'O'},
             {"&otilde", 'o'}, {"&THORN", 'T'}, {"&thorn", 't'}, {"&Yacute", 'Y'}, {"&yacute", 'y'},
             // the nearest shape
             {"&eth", 0xEB}, {"&oslash", 0xED}, {"&shy", 0xFE}, {"&brvbar", '|'}, {"&hyphen", '-'},
             {"&ndash", '-'}, {"&mdash", 0xC4}, {"&para", 0x14}, {"&sect", 0x15}, {"&tilde", '~'},
             // a blank
             {"&copy", ' '}, {"&reg", ' '}, {"&sup1", ' '}, {"&sup3", ' '}, {"&emsp", ' '}, {"&ensp", ' '},
             {"&trade", ' '},
         },
         {{"&nbsp", ' '}}},
        {"CP850",
         named_entities_850,
         {
             {"&Yuml", 'Y'}, {"&hyphen", '-'}, {"&ndash", '-'}, {"&mdash", 0xC4}, {"&tilde", '~'},
             {"&emsp", ' '}, {"&ensp", ' '}, {"&trade", ' '},
         },
         {{"&nbsp", ' '}, {"&shy", 0xFE}, {"&brvbar", '|'}, {"&para", 0x14}, {"&sect", 0x15}}},
    };
    for (const Page& page : pages) {
        // Without this probe an unknown code page would make every conversion fail, and the names
        // under `lacking` would pass for the wrong reason.
        ASSERT_TRUE(iconv_byte("A", "UTF-8", page.code_page).has_value()) << page.code_page;
        std::set<std::string> seen;
        for (const LookupEntry& row : page.named) {
            // The end row stands for no character, so the loop stops before asking for one.
            if (row.byte == 0) break;
            SCOPED_TRACE(std::string(row.name) + " under " + page.code_page);
            char scratch[kUtf8Max];
            const std::string_view character = utf8_entity(row.name, false, scratch);
            ASSERT_FALSE(character.empty()) << "no character for this name";
            // Goes through UTF-8 because some names, such as "&trade" and "&mdash", stand for
            // characters outside Latin-1.
            const auto held = iconv_byte(character, "UTF-8", page.code_page);
            seen.insert(row.name);
            if (page.lacking.count(row.name)) {
                // Fails when a name is listed as lacking although the converter finds a byte,
                // which means it belongs under `replaced` or in neither map.
                EXPECT_FALSE(held.has_value()) << "the code page holds it after all";
                EXPECT_EQ(row.byte, page.lacking.at(row.name));
            } else if (page.replaced.count(row.name)) {
                ASSERT_TRUE(held.has_value());
                // Keeps needless entries out: once the listed byte equals the converter's, the
                // name is no exception any more. "&nbsp" stays because 437 holds it at 0xFF and
                // the row writes 0x20.
                EXPECT_NE(*held, page.replaced.at(row.name));
                EXPECT_EQ(row.byte, page.replaced.at(row.name));
            } else {
                ASSERT_TRUE(held.has_value()) << "the code page lacks it: list its substitute";
                EXPECT_EQ(row.byte, *held);
            }
        }
        // A stale entry would go unnoticed otherwise.
        for (const auto& listed : {page.lacking, page.replaced})
            for (const auto& [name, byte] : listed) EXPECT_TRUE(seen.count(name)) << name << " has no row";
    }
}

// The fast lookup must agree with walking the tables in order, for every
// text the entity pass can collect and then some.
TEST(EntityTables, FastLookupEqualsTheWalk) {
    // Shapes at the edges of the parser and the filter: too short, no digits, the end row's own
    // name, wrong case, leading zeros, a second byte beyond ASCII, no '&', and 71 bytes where the
    // filter stops at 63.
    std::vector<std::string> texts = {"&", "&#", "&#X", " ", "", "&AMP", "&Amp", "&#x41", "&#Xa", "&#0", "&#X0", "&#065",
                                      "&\xE9", "amp", "&" + std::string(70, 'a')};
    // The 850 tables are enough as a source, since their names include those of 437. "&frac34"
    // then also tests a name that is absent under 437.
    for (auto table : {std::span<const LookupEntry>(named_entities_850), std::span<const LookupEntry>(decimal_entities_850),
                       std::span<const LookupEntry>(hex_entities_850)})
        for (const auto& row : table) {
            // Each name goes in as it is, one byte longer and one byte shorter: "&lt", "&ltx" and
            // "&l". Near misses like these share a first byte with real names and so get further
            // into the search.
            texts.push_back(row.name);
            texts.push_back(std::string(row.name) + "x");
            texts.push_back(std::string(row.name).substr(0, std::string(row.name).size() - 1));
        }
    // Numbers of four digits are refused by their length, those from 256 to 999 by their value,
    // and the padded ones by their leading zero.
    for (int n = 0; n < 5000; ++n) {
        texts.push_back(decimal(n));
        texts.push_back(hex(n));
        texts.push_back("&#0" + std::to_string(n));
    }
    // 852 has no tables of its own and has to behave like 437 in both ways of looking up.
    for (std::uint32_t code_page : {437u, 850u, 852u}) {
        const EntityTables t = entity_tables(code_page);
        for (const std::string& text : texts) {
            int walk = -1;
            // The expected value follows the rule stated for entity_byte: the numeric table for
            // texts with '#', then the named table if nothing was found.
            if (text.size() >= 2 && text[1] == '#') walk = lookup(text.size() >= 3 && text[2] == 'X' ? t.hex : t.decimal, text);
            if (walk < 0) walk = lookup(t.named, text);
            EXPECT_EQ(entity_byte(text, code_page), walk) << text << " under " << code_page;
        }
    }
}

}  // namespace
}  // namespace txtsieve
