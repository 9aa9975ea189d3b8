#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "streams/char_class.h"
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

/// A text of up to seven bytes, upper-cased, and its length as one number;
/// texts that differ once upper-cased give different numbers.
constexpr std::uint64_t pack_tag(std::string_view text) {
    std::uint64_t key = text.size();
    for (char c : text) key = (key << 8) | static_cast<unsigned char>(c);
    return to_upper_bytes(key);  // the length, at most 7, is no letter
}

/// The rows' packed names in a table of 64 slots, placed by multiplying the
/// key: a tag is looked up for every tag of a page, and this takes one
/// multiplication and one comparison. An empty slot holds key 0, which no
/// text packs to.
struct PackedBreakTag {
    std::uint64_t key = 0;
    std::uint8_t row = 0;
};
inline constexpr unsigned kBreakTagSlotBits = 6;

constexpr std::size_t break_tag_slot(std::uint64_t key, std::uint64_t multiplier) {
    return static_cast<std::size_t>((key * multiplier) >> (64 - kBreakTagSlotBits));
}

// The first multiplier of a fixed pseudo-random sequence that gives every row
// a slot of its own (the 74th, as the table stands).
inline constexpr std::uint64_t kBreakTagMultiplier = [] {
    for (std::uint64_t m = 0x9E3779B97F4A7C15ull;; m = (m * 6364136223846793005ull + 1442695040888963407ull) | 1) {
        bool taken[std::size_t{1} << kBreakTagSlotBits] = {};
        bool clash = false;
        for (std::size_t i = 0; i + 1 < std::size(break_tags) && !clash; ++i) {
            const std::size_t slot = break_tag_slot(pack_tag(break_tags[i].name), m);
            clash = taken[slot];
            taken[slot] = true;
        }
        if (!clash) return m;
    }
}();

inline constexpr auto kBreakTagSlots = [] {
    std::array<PackedBreakTag, std::size_t{1} << kBreakTagSlotBits> slots{};
    for (std::size_t i = 0; i + 1 < std::size(break_tags); ++i) {
        const std::uint64_t key = pack_tag(break_tags[i].name);
        slots[break_tag_slot(key, kBreakTagMultiplier)] = {key, static_cast<std::uint8_t>(i)};
    }
    return slots;
}();

/// The row find_entry(break_tags, text) gives for `text` upper-cased.
inline const LookupEntry* find_break_tag(std::string_view text) {
    if (text.size() > kLongestBreakTag) return nullptr;
    const std::uint64_t key = pack_tag(text);
    const PackedBreakTag& slot = kBreakTagSlots[break_tag_slot(key, kBreakTagMultiplier)];
    return slot.key == key ? &break_tags[slot.row] : nullptr;
}

static_assert([] {
    for (std::size_t i = 0; i + 1 < std::size(break_tags); ++i) {
        const std::string_view name = break_tags[i].name;
        const PackedBreakTag& slot = kBreakTagSlots[break_tag_slot(pack_tag(name), kBreakTagMultiplier)];
        if (slot.row != i || slot.key != pack_tag(name)) return false;
        for (char c : name)
            if (to_upper(static_cast<unsigned char>(c)) != c) return false;
    }
    return true;
}(), "every row has a slot of its own, and its name is upper case");
static_assert(std::size(break_tags) == 21);
static_assert(has_end_row(break_tags));
static_assert(kLongestBreakTag == 5);

}  // namespace txtsieve
