#pragma once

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

static_assert(std::size(break_tags) == 21);
static_assert(has_end_row(break_tags));
static_assert(kLongestBreakTag == 5);

}  // namespace txtsieve
