/*
 * Turns the text of an HTML entity into the byte that shows its character under code page 437 or
 * 850. The named rows and the two Latin-1 arrays are the source, from which the compiler builds
 * six public tables, each closed by a blank name with byte 0. From those tables it derives arrays
 * indexed by number and sorted name lists behind a first-byte filter. At run time entity_tables
 * hands out views of the public tables, while entity_byte reads only the derived forms. All of it
 * is constant data, so no setup call is needed and no state changes between calls.
 */
#include "tables/entity_tables.h"

#include <cstddef>

#include "tables/first_byte_index.h"

namespace txtsieve {
namespace {

// The named entities in table order, with their bytes under code page 437 and
// 850. Where a code page lacks the character the byte is the nearest shape or
// a blank. Two rows exist only under 850; repeated names carry the same byte,
// so the later row is never reached.
struct NamedRow {
    const char* name;
    unsigned char cp437;
    unsigned char cp850;
    // Keeps the row out of the 437 table. The 0x00 in the cp437 column of such a row is filler and
    // must not reach a table, because the index builders below take byte 0 for the end row and
    // would drop the rows after it.
    bool only_850;
};

// Adding or removing a row changes lengths written out elsewhere: the 126 rows give 127 entries
// for 850 and, less the two only_850 rows, 125 for 437, each with its end row. The extern
// declarations, the definitions and the assertions on sizes and positions have to move along.
constexpr NamedRow kNamedRows[] = {
    {"&tab", 0x09, 0x09, false},
    {"&TAB", 0x09, 0x09, false},
    {"&amp", 0x26, 0x26, false},
    {"&AMP", 0x26, 0x26, false},
    {"&apos", 0x27, 0x27, false},
    {"&lt", 0x3C, 0x3C, false},
    {"&LT", 0x3C, 0x3C, false},
    {"&gt", 0x3E, 0x3E, false},
    {"&GT", 0x3E, 0x3E, false},
    {"&copy", 0x20, 0xB8, false},
    {"&emsp", 0x20, 0x20, false},
    {"&ensp", 0x20, 0x20, false},
    {"&nbsp", 0x20, 0x20, false},
    {"&quot", 0x22, 0x22, false},
    {"&QUOT", 0x22, 0x22, false},
    {"&ouml", 0x94, 0x94, false},
    {"&Ouml", 0x99, 0x99, false},
    {"&uuml", 0x81, 0x81, false},
    {"&Uuml", 0x9A, 0x9A, false},
    {"&auml", 0x84, 0x84, false},
    {"&Auml", 0x8E, 0x8E, false},
    {"&agrave", 0x85, 0x85, false},
    {"&Agrave", 0x85, 0xB7, false},
    {"&aacute", 0xA0, 0xA0, false},
    {"&Aacute", 0xA0, 0xB5, false},
    {"&AElig", 0x92, 0x92, false},
    {"&aelig", 0x91, 0x91, false},
    {"&Acirc", 0x83, 0xB6, false},
    {"&acirc", 0x83, 0x83, false},
    {"&Aring", 0x8F, 0x8F, false},
    {"&aring", 0x86, 0x86, false},
    {"&Atilde", 0x41, 0xC7, false},
    {"&atilde", 0x61, 0xC6, false},
    {"&Ecirc", 0x88, 0xD2, false},
    {"&ecirc", 0x88, 0x88, false},
    {"&eacute", 0x82, 0x82, false},
    {"&Eacute", 0x90, 0x90, false},
    {"&Egrave", 0x8A, 0xD4, false},
    {"&egrave", 0x8A, 0x8A, false},
    {"&euml", 0x89, 0x89, false},
    {"&Euml", 0x89, 0xD3, false},
    {"&Iacute", 0xA1, 0xD6, false},
    {"&iacute", 0xA1, 0xA1, false},
    {"&Icirc", 0x8C, 0xD7, false},
    {"&icirc", 0x8C, 0x8C, false},
    {"&Igrave", 0x8D, 0xDE, false},
    {"&igrave", 0x8D, 0x8D, false},
    {"&Iuml", 0x8B, 0xD8, false},
    {"&iuml", 0x8B, 0x8B, false},
    {"&middot", 0xFA, 0xFA, false},  // again further down under 850
    {"&Ntilde", 0xA5, 0xA5, false},
    {"&ntilde", 0xA4, 0xA4, false},
    {"&Oacute", 0xA2, 0xE0, false},
    {"&oacute", 0xA2, 0xA2, false},
    {"&Ocirc", 0x93, 0xE2, false},
    {"&ocirc", 0x93, 0x93, false},
    {"&Ograve", 0x95, 0xE3, false},
    {"&ograve", 0x95, 0x95, false},
    {"&Oslash", 0x4F, 0x9D, false},
    {"&oslash", 0xED, 0x9B, false},
    {"&Otilde", 0x4F, 0xE5, false},
    {"&otilde", 0x6F, 0xE4, false},
    {"&reg", 0x20, 0xA9, false},  // again further down
    {"&szlig", 0xE1, 0xE1, false},
    {"&THORN", 0x54, 0xE8, false},  // a plain T, where &#222; gives a blank
    {"&thorn", 0x74, 0xE7, false},  // a plain t, where &#254; gives a blank
    {"&Uacute", 0xA3, 0xE9, false},
    {"&uacute", 0xA3, 0xA3, false},
    {"&Ucirc", 0x96, 0xEA, false},
    {"&ucirc", 0x96, 0x96, false},
    {"&Ugrave", 0x97, 0xEB, false},
    {"&ugrave", 0x97, 0x97, false},
    {"&Yacute", 0x59, 0xED, false},
    {"&yacute", 0x79, 0xEC, false},
    {"&Yuml", 0x98, 0x59, false},
    {"&yuml", 0x98, 0x98, false},
    {"&shy", 0xFE, 0xFE, false},  // where &#173; gives '-'
    {"&iquest", 0xA8, 0xA8, false},
    {"&plusmn", 0xF1, 0xF1, false},
    {"&cent", 0x9B, 0xBD, false},
    {"&pound", 0x9C, 0x9C, false},
    {"&yen", 0x9D, 0xBE, false},
    {"&brvbar", 0x7C, 0x7C, false},  // where &#166; gives 0xDD under 850
    {"&verbar", 0x7C, 0x7C, false},
    {"&Ccedil", 0x80, 0x80, false},
    {"&ccedil", 0x87, 0x87, false},
    {"&dollar", 0x24, 0x24, false},
    {"&deg", 0xF8, 0xF8, false},
    {"&ETH", 0x44, 0xD1, false},
    {"&eth", 0xEB, 0xD0, false},
    {"&half", 0xAB, 0xAB, false},
    {"&frac12", 0xAB, 0xAB, false},
    {"&frac14", 0xAC, 0xAC, false},
    {"&iexcl", 0xAD, 0xAD, false},
    {"&colon", 0x3A, 0x3A, false},
    {"&comma", 0x2C, 0x2C, false},
    {"&commat", 0x40, 0x40, false},
    {"&equals", 0x3D, 0x3D, false},
    {"&excl", 0x21, 0x21, false},
    {"&frac34", 0x00, 0xF3, true},
    {"&hyphen", 0x2D, 0x2D, false},
    {"&laquo", 0xAE, 0xAE, false},
    {"&lpar", 0x28, 0x28, false},
    {"&lsqb", 0x5B, 0x5B, false},
    {"&mdash", 0xC4, 0xC4, false},
    {"&micro", 0xE6, 0xE6, false},
    {"&middot", 0x00, 0xFA, true},  // a repeat, never reached
    {"&ndash", 0x2D, 0x2D, false},
    {"&not", 0xAA, 0xAA, false},
    {"&para", 0x14, 0x14, false},
    {"&percnt", 0x25, 0x25, false},
    {"&period", 0x2E, 0x2E, false},
    {"&plus", 0x2B, 0x2B, false},
    {"&quest", 0x3F, 0x3F, false},
    {"&raquo", 0xAF, 0xAF, false},
    {"&reg", 0x20, 0xA9, false},  // a repeat, never reached
    {"&rpar", 0x29, 0x29, false},
    {"&rsqb", 0x5D, 0x5D, false},
    {"&sect", 0x15, 0x15, false},
    {"&semi", 0x3B, 0x3B, false},
    {"&sup1", 0x20, 0xFB, false},
    {"&sup2", 0xFD, 0xFD, false},
    {"&sup3", 0x20, 0xFC, false},
    {"&tilde", 0x7E, 0x7E, false},
    {"&trade", 0x20, 0x20, false},
    {"&ast", 0x2A, 0x2A, false},
};

// Bytes for the numbers 160 to 255 (Latin-1), sixteen a line. Under 437 the
// 43 characters it lacks take a look-alike: the small letter with the same
// accent, the plain letter, 0x15/0x14 for section and pilcrow, or a blank.
constexpr unsigned char kLatin1In437[96] = {
    0x20, 0xAD, 0x9B, 0x9C, 0x20, 0x9D, 0x7C, 0x15, 0x20, 0x20, 0xA6, 0xAE, 0xAA, 0x2D, 0x20, 0x20,  // 160
    0xF8, 0xF1, 0xFD, 0x20, 0x27, 0xE6, 0x14, 0xFA, 0x20, 0x20, 0xA7, 0xAF, 0xAC, 0xAB, 0x20, 0xA8,  // 176
    0x85, 0xA0, 0x83, 0x41, 0x8E, 0x8F, 0x92, 0x80, 0x8A, 0x90, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // 192
    0x44, 0xA5, 0x95, 0xA2, 0x93, 0x4F, 0x99, 0x78, 0x4F, 0x97, 0xA3, 0x96, 0x9A, 0x59, 0x20, 0xE1,  // 208
    0x85, 0xA0, 0x83, 0x61, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // 224
    0xEB, 0xA4, 0x95, 0xA2, 0x93, 0x6F, 0x94, 0xF6, 0xED, 0x97, 0xA3, 0x96, 0x81, 0x79, 0x20, 0x98,  // 240
};

// Under 850: the character's byte, except no-break space and cedilla (blank),
// section and pilcrow (0x15, 0x14, the console's low positions) and soft
// hyphen ('-').
constexpr unsigned char kLatin1In850[96] = {
    0x20, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0x15, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0x2D, 0xA9, 0xEE,  // 160
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0x14, 0xFA, 0x20, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,  // 176
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,  // 192
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,  // 208
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // 224
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,  // 240
};

// The numbers every numeric table holds, in table order: 9, 10, 32-126, 149, 160-255.
constexpr std::size_t kNumberCount = 194;

// 2 + 95 + 1 + 96 numbers fill the 194 places exactly. One more would write past the array, which
// is an error in a constant expression; one fewer would leave a 0 in the last place and fail the
// assertion that the last decimal name is "&#255".
constexpr std::array<int, kNumberCount> kNumbers = [] {
    std::array<int, kNumberCount> numbers{};
    std::size_t i = 0;
    numbers[i++] = 9;
    numbers[i++] = 10;
    for (int n = 32; n <= 126; ++n) numbers[i++] = n;
    numbers[i++] = 149;
    for (int n = 160; n <= 255; ++n) numbers[i++] = n;
    return numbers;
}();

// Numbers up to 126 are ASCII and keep their value in both code pages. From 160 on, the number
// less 160 picks the place in the code page's array: 192 gives place 32, which holds 0x85 under
// 437 and 0xB7 under 850. The arguments come from kNumbers; a number above 255 would lie past the
// arrays.
constexpr unsigned char number_byte(int n, bool cp850) {
    if (n >= 160) return (cp850 ? kLatin1In850 : kLatin1In437)[n - 160];
    if (n == 149) return 0xFE;  // bullet
    return static_cast<unsigned char>(n);
}

// The name texts "&#N" and "&#XH" of every number, shared by both code pages.
struct NumberNames {
    // Six bytes just hold the longest texts, "&#255" and "&#XFF", with their closing NUL.
    char decimal[kNumberCount][6];
    char hex[kNumberCount][6];
};

constexpr NumberNames kNumberNames = [] {
    // The braces zero every byte, so each text is NUL-terminated wherever its writing stops.
    NumberNames names{};
    for (std::size_t i = 0; i < kNumberCount; ++i) {
        char digits[4] = {};
        int len = 0;
        // Division yields the digits from the right, so they are stored backwards and copied out
        // from the end: 160 is collected as '0', '6', '1' and written as "&#160".
        for (int n = kNumbers[i]; n > 0; n /= 10) digits[len++] = static_cast<char>('0' + n % 10);
        char* d = names.decimal[i];
        *d++ = '&';
        *d++ = '#';
        while (len > 0) *d++ = digits[--len];
        char* h = names.hex[i];
        *h++ = '&';
        *h++ = '#';
        *h++ = 'X';
        const int n = kNumbers[i];
        // Leaves out a high digit of zero: 10 becomes "&#XA" and 160 becomes "&#XA0". A padded
        // "&#X0A" would be refused by parse_number and stop the compilation in number_index.
        if (n >= 16) *h++ = "0123456789ABCDEF"[n / 16];
        *h++ = "0123456789ABCDEF"[n % 16];
    }
    return names;
}();

// N has to be the number of rows kept plus one for the end row. If it is too small, the writes run
// past the array and the constant does not compile; if it is too large, blank entries are left
// behind the end row.
template <std::size_t N>
constexpr std::array<LookupEntry, N> named_table(bool cp850) {
    std::array<LookupEntry, N> table{};
    std::size_t i = 0;
    for (const NamedRow& row : kNamedRows)
        if (cp850 || !row.only_850) table[i++] = {row.name, cp850 ? row.cp850 : row.cp437};
    table[i] = {" ", 0};
    return table;
}

// The names point into kNumberNames, whose static storage lets the finished tables keep the
// pointers. Entry i pairs the name and the byte of kNumbers[i], so the decimal and the hex table
// of one code page differ in their names alone.
constexpr std::array<LookupEntry, kNumberCount + 1> numeric_table(bool hex, bool cp850) {
    std::array<LookupEntry, kNumberCount + 1> table{};
    for (std::size_t i = 0; i < kNumberCount; ++i)
        table[i] = {hex ? kNumberNames.hex[i] : kNumberNames.decimal[i], number_byte(kNumbers[i], cp850)};
    table[kNumberCount] = {" ", 0};
    return table;
}

}  // namespace

// The extern declarations in the header give these six constants external linkage; constexpr alone
// would make them local to this translation unit. For the same reason they stand outside the
// unnamed namespaces.
constexpr std::array<LookupEntry, 125> named_entities_437 = named_table<125>(false);
constexpr std::array<LookupEntry, 195> decimal_entities_437 = numeric_table(false, false);
constexpr std::array<LookupEntry, 195> hex_entities_437 = numeric_table(true, false);
constexpr std::array<LookupEntry, 127> named_entities_850 = named_table<127>(true);
constexpr std::array<LookupEntry, 195> decimal_entities_850 = numeric_table(false, true);
constexpr std::array<LookupEntry, 195> hex_entities_850 = numeric_table(true, true);

static_assert(std::size(kNamedRows) == 126);
static_assert(has_end_row(named_entities_437) && has_end_row(named_entities_850));
static_assert(has_end_row(decimal_entities_437) && has_end_row(hex_entities_437));
static_assert(has_end_row(decimal_entities_850) && has_end_row(hex_entities_850));
static_assert(std::string_view(named_entities_437[123].name) == "&ast");
// From place 99 on, the two named tables are out of step, because 437 has no "&frac34" row. A
// position in one must not be used in the other.
static_assert(std::string_view(named_entities_850[99].name) == "&frac34");
static_assert(std::string_view(decimal_entities_850[193].name) == "&#255");
static_assert(std::string_view(hex_entities_437[2].name) == "&#X20");

namespace {

// --- Fast lookup, derived from the tables above at compile time -------------

// The value of a canonical number text (digits of `base`, upper-case, no
// leading zero, below 256), or -1. Only such texts equal a table name.
constexpr int parse_number(std::string_view digits, int base) {
    // Refusing a leading zero also refuses the lone "0", which no table holds. The length limit
    // keeps the sum below 1000, so it cannot overflow, and the final test sorts out 256 to 999.
    if (digits.empty() || digits.size() > (base == 10 ? 3u : 2u) || digits[0] == '0') return -1;
    int value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        // Hexadecimal "41" gives 4 and then 4 * 16 + 1 = 65.
        value = value * base + d;
    }
    return value < 256 ? value : -1;
}

// Byte per number (0: none), the first row of each number winning.
constexpr std::array<unsigned char, 256> number_index(std::span<const LookupEntry> table, bool hex) {
    std::array<unsigned char, 256> index{};
    for (const LookupEntry& row : table) {
        // The end row has to stop the loop before its name is taken apart: " " is one byte long,
        // and substr(2) on it would throw.
        if (row.byte == 0) break;
        const std::string_view name(row.name);
        const int n = parse_number(name.substr(hex ? 3 : 2), hex ? 16 : 10);
        // Reached during constant evaluation, the throw turns into a compile error, so a misspelt
        // numeric name cannot get into a build.
        if (n < 0 || name.substr(0, hex ? 3 : 2) != (hex ? "&#X" : "&#")) throw "malformed numeric row";
        if (index[static_cast<std::size_t>(n)] == 0) index[static_cast<std::size_t>(n)] = row.byte;
    }
    return index;
}

// Carries the name with its length, so that comparing needs no search for the NUL. The member has
// to be called name, since the templates of the first-byte index read it.
struct IndexedName {
    std::string_view name;
    unsigned char byte;
};

// The named rows sorted by name, each name once with its first row's byte.
template <std::size_t N>
struct NameIndex {
    // Has room for every table entry. The slots from count on stay empty, so readers have to stop
    // at count.
    std::array<IndexedName, N> rows{};
    std::size_t count = 0;
};

// An insertion sort: each name is placed among those already taken. The comparison goes by byte
// value, so "&AMP" comes before "&amp", and find_indexed depends on this same order for its binary
// search. The quadratic cost falls on the compiler only.
template <std::size_t N>
constexpr NameIndex<N> name_index(const std::array<LookupEntry, N>& table) {
    NameIndex<N> index;
    for (const LookupEntry& row : table) {
        if (row.byte == 0) break;
        const std::string_view name(row.name);
        std::size_t at = 0;
        while (at < index.count && index.rows[at].name < name) ++at;
        if (at < index.count && index.rows[at].name == name) continue;  // first row wins
        // Runs from the end downwards, so that each row is copied before it is overwritten.
        for (std::size_t i = index.count; i > at; --i) index.rows[i] = index.rows[i - 1];
        index.rows[at] = {name, row.byte};
        ++index.count;
    }
    return index;
}

// What entity_byte reads for one code page. The two number arrays are indexed by the number
// itself, so a numeric lookup is a single access.
struct FastTables {
    std::array<unsigned char, 256> decimal;
    std::array<unsigned char, 256> hex;
    std::span<const IndexedName> names;  // sorted, unique
    // Holds positions within `names`, so the two have to be built from the same list and exchanged
    // together.
    FirstByteIndex filter;               // over `names`
};

constexpr auto kNames437 = name_index(named_entities_437);
constexpr auto kNames850 = name_index(named_entities_850);
// Cut to count because first_byte_index rejects names shorter than two bytes, and the unused slots
// hold empty ones. Under 437, 123 of the 125 slots are in use.
constexpr std::span<const IndexedName> kSorted437(kNames437.rows.data(), kNames437.count);
constexpr std::span<const IndexedName> kSorted850(kNames850.rows.data(), kNames850.count);
constexpr FastTables kFast437 = {number_index(decimal_entities_437, false), number_index(hex_entities_437, true),
                                 kSorted437, first_byte_index(kSorted437)};
constexpr FastTables kFast850 = {number_index(decimal_entities_850, false), number_index(hex_entities_850, true),
                                 kSorted850, first_byte_index(kSorted850)};

static_assert(kNames437.count == 123 && kNames850.count == 124);  // "&reg" twice, and "&middot" under 850

// The byte widens to an int from 0 to 255, which leaves -1 free to mean that there is no such
// name.
int find_name(const FastTables& fast, std::string_view text) {
    const IndexedName* row = find_indexed(fast.filter, fast.names, text);
    return row ? row->byte : -1;
}

}  // namespace

// The spans view arrays with static storage, so the result may be kept for the whole run.
EntityTables entity_tables(std::uint32_t code_page) {
    if (code_page == 850) return {named_entities_850, decimal_entities_850, hex_entities_850};
    return {named_entities_437, decimal_entities_437, hex_entities_437};
}

// "&#65" parses to 65 and finds 0x41 in the decimal array; "&#X41" takes the hex array to the same
// byte. "&#128" parses too, but its place holds 0, so it goes on to the named lookup, where no
// name starts with "&#", and ends as -1.
int entity_byte(std::string_view text, std::uint32_t code_page) {
    const FastTables& fast = code_page == 850 ? kFast850 : kFast437;
    if (text.size() >= 2 && text[1] == '#') {
        // The 'X' has to be upper case. "&#x41" is treated as decimal, fails at the 'x' and finds
        // no byte.
        const bool hex = text.size() >= 3 && text[2] == 'X';
        const int n = parse_number(text.substr(hex ? 3 : 2), hex ? 16 : 10);
        if (n >= 0) {
            const unsigned char byte = (hex ? fast.hex : fast.decimal)[static_cast<std::size_t>(n)];
            if (byte != 0) return byte;
        }
    }
    return find_name(fast, text);
}

}  // namespace txtsieve
