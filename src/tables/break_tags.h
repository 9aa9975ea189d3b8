#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "tables/lookup_entry.h"

namespace txtsieve {

/// Tags that leave a mark in the text: the upper-cased tag text from its '<'
/// up to its '>', and the byte written in its place.
inline constexpr LookupEntry break_tags[] = {
    {"<P", '\n'},  // the two paragraph rows are followed by CR LF as well
    {"</P", '\n'},
    {"<HR", '\n'},
    {"<BR", '\n'},
    {"<LH", '\n'},
    {"<LI", '\n'},
    {"<DT", '\n'},
    {"<DD", '\n'},
    {"<TD", '\n'},
    {"<TR", '\n'},
    {"</TD", ' '},  // closing cells and rows keep neighbours apart on one line
    {"</TR", ' '},
    {"</H1", '\n'},
    {"</H2", '\n'},
    {"</H3", '\n'},
    {"</H4", '\n'},
    {"</H5", '\n'},
    {"</H6", '\n'},
    {"<PRE", '\n'},
    {"</PRE", '\n'},
    {" ", 0},
};

/// Rows before this index are paragraph tags.
inline constexpr std::size_t kParagraphRows = 2;

/// No tag text longer than this can match a row.
inline constexpr std::size_t kLongestBreakTag = [] {
    std::size_t longest = 0;
    for (const LookupEntry& row : break_tags)
        if (std::string_view(row.name).size() > longest) longest = std::string_view(row.name).size();
    return longest;
}();

/// A text of up to seven bytes and its length as one number; different texts
/// give different numbers.
constexpr std::uint64_t pack_tag(std::string_view text) {
    std::uint64_t key = text.size();
    for (char c : text) key = (key << 8) | static_cast<unsigned char>(c);
    return key;
}

/// The rows' packed names in increasing order, each with its row's index.
struct PackedBreakTag {
    std::uint64_t key;
    std::uint8_t row;
};

inline constexpr auto kBreakTagKeys = [] {
    std::array<PackedBreakTag, std::size(break_tags) - 1> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = {pack_tag(break_tags[i].name), static_cast<std::uint8_t>(i)};
    std::sort(keys.begin(), keys.end(), [](const PackedBreakTag& a, const PackedBreakTag& b) { return a.key < b.key; });
    return keys;
}();

/// The row find_entry(break_tags, text) gives, by a binary search over
/// numbers instead of a walk over strings: a tag is looked up for every tag
/// of a page.
inline const LookupEntry* find_break_tag(std::string_view text) {
    if (text.size() > kLongestBreakTag) return nullptr;
    const std::uint64_t key = pack_tag(text);
    const auto at = std::lower_bound(kBreakTagKeys.begin(), kBreakTagKeys.end(), key,
                                     [](const PackedBreakTag& row, std::uint64_t k) { return row.key < k; });
    return at != kBreakTagKeys.end() && at->key == key ? &break_tags[at->row] : nullptr;
}

static_assert([] {
    for (std::size_t i = 1; i < kBreakTagKeys.size(); ++i)
        if (kBreakTagKeys[i - 1].key >= kBreakTagKeys[i].key) return false;
    return true;
}(), "every row's name is a different text");
static_assert(std::size(break_tags) == 21);
static_assert(has_end_row(break_tags));
static_assert(kLongestBreakTag == 5);

}  // namespace txtsieve
