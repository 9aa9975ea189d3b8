#include "tables/utf8_entities.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "tables/first_byte_index.h"

namespace txtsieve {
namespace {

struct HtmlEntity {
    std::string_view name;  // as the entity pass collects it
    std::string_view utf8;
};

// The HTML named character references, sorted by name.
constexpr HtmlEntity kHtmlEntities[] = {
#include "tables/html_entities.inc"
};

// Names the code-page tables know and HTML does not, sorted; "&Tab" is HTML's.
constexpr HtmlEntity kOwnEntities[] = {
    {"&TAB", "\t"},
    {"&tab", "\t"},
};

constexpr bool by_name(const HtmlEntity& a, const HtmlEntity& b) { return a.name < b.name; }

constexpr auto kEntities = [] {
    std::array<HtmlEntity, std::size(kHtmlEntities) + std::size(kOwnEntities)> all{};
    std::merge(std::begin(kHtmlEntities), std::end(kHtmlEntities), std::begin(kOwnEntities), std::end(kOwnEntities),
               all.begin(), by_name);
    return all;
}();

// Fails to compile should either list be unsorted or one of our own names
// turn up in the HTML list.
constexpr FirstByteIndex kIndex = first_byte_index(std::span<const HtmlEntity>(kEntities));

constexpr std::string_view named(std::string_view text) {
    const HtmlEntity* row = find_indexed(kIndex, std::span<const HtmlEntity>(kEntities), text);
    return row ? row->utf8 : std::string_view();
}

static_assert(std::size(kHtmlEntities) == 2125);
static_assert(kHtmlEntities[0].name == "&AElig" && kHtmlEntities[0].utf8 == "\xC3\x86");
static_assert(kHtmlEntities[2124].name == "&zwnj" && kHtmlEntities[2124].utf8 == "\xE2\x80\x8C");
static_assert(std::adjacent_find(std::begin(kHtmlEntities), std::end(kHtmlEntities),
                                 [](const HtmlEntity& a, const HtmlEntity& b) { return !by_name(a, b); }) ==
              std::end(kHtmlEntities));
static_assert(std::max_element(std::begin(kEntities), std::end(kEntities), [](const HtmlEntity& a, const HtmlEntity& b) {
                  return a.name.size() < b.name.size();
              })->name.size() == 1 + kLongestHtmlName);
// An empty result would read as "not known".
static_assert(std::none_of(std::begin(kEntities), std::end(kEntities), [](const HtmlEntity& e) { return e.utf8.empty(); }));
static_assert(named("&amp") == "&" && named("&AMP") == "&" && named("&lt") == "<");
static_assert(named("&mdash") == "\xE2\x80\x94");
static_assert(named("&nbsp") == "\xC2\xA0" && named("&shy") == "\xC2\xAD");
static_assert(named("&nvlt") == "<\xE2\x83\x92");  // two code points
static_assert(named("&Tab") == "\t" && named("&tab") == "\t" && named("&TAB") == "\t");

// What pages mean by the numbers 0x80 to 0x9F: the Windows-1252 character
// there, or the number itself (0) where that code page has none.
constexpr std::uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

constexpr std::uint32_t kNoCodePoint = 0x110000;

// The number in `digits` (upper case), or kNoCodePoint when there are no
// digits, a byte is no digit of `base`, or the number exceeds the code space.
constexpr std::uint32_t parse_code_point(std::string_view digits, std::uint32_t base) {
    if (digits.empty()) return kNoCodePoint;
    std::uint32_t n = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return kNoCodePoint;
        n = n * base + d;
        if (n >= kNoCodePoint) return kNoCodePoint;  // stop before it can wrap
    }
    return n;
}

std::string_view encode_utf8(std::uint32_t n, char (&out)[kUtf8Max]) {
    const auto byte = [](std::uint32_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
    if (n < 0x80) {
        out[0] = byte(n);
        return {out, 1};
    }
    if (n < 0x800) {
        out[0] = byte(0xC0 | n >> 6);
        out[1] = byte(0x80 | (n & 0x3F));
        return {out, 2};
    }
    if (n < 0x10000) {
        out[0] = byte(0xE0 | n >> 12);
        out[1] = byte(0x80 | (n >> 6 & 0x3F));
        out[2] = byte(0x80 | (n & 0x3F));
        return {out, 3};
    }
    out[0] = byte(0xF0 | n >> 18);
    out[1] = byte(0x80 | (n >> 12 & 0x3F));
    out[2] = byte(0x80 | (n >> 6 & 0x3F));
    out[3] = byte(0x80 | (n & 0x3F));
    return {out, 4};
}

}  // namespace

std::string_view utf8_entity(std::string_view text, bool cut_short, char (&scratch)[kUtf8Max]) {
    if (cut_short) return {};
    if (text.size() < 2 || text[1] != '#') return named(text);
    if (text[0] != '&') return {};
    const bool hex = text.size() >= 3 && text[2] == 'X';
    std::uint32_t n = parse_code_point(text.substr(hex ? 3 : 2), hex ? 16 : 10);
    if (n >= 0x80 && n <= 0x9F && kWindows1252[n - 0x80] != 0) n = kWindows1252[n - 0x80];
    if (n == 0 || n >= kNoCodePoint || (n >= 0xD800 && n <= 0xDFFF)) return {};
    return encode_utf8(n, scratch);
}

}  // namespace txtsieve
