/*
 * Resolves a charset label by trimming it, lowering it into a stack buffer and binary-searching
 * the table. The compile-time checks hold this up: the longest row sizes the buffer, and the
 * sorted order makes the search valid.
 */
#include "encoding/labels.h"

#include <algorithm>
#include <cstddef>

namespace txtsieve {
namespace {

constexpr std::size_t longest_label() {
    std::size_t longest = 0;
    for (const CharsetLabel& row : charset_labels) longest = std::max(longest, row.label.size());
    return longest;
}
constexpr std::size_t kLongestLabel = longest_label();
static_assert(kLongestLabel < 32, "a label fits the lookup's buffer");

// The comparison is strict, so a repeated label fails the build too.
constexpr bool sorted_labels() {
    for (std::size_t i = 1; i < charset_labels.size(); ++i)
        if (!(charset_labels[i - 1].label < charset_labels[i].label)) return false;
    return true;
}
static_assert(sorted_labels(), "the lookup searches the labels by halves");

constexpr bool is_ascii_white(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<Charset> charset_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_white(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_white(label.back())) label.remove_suffix(1);
    // This must come before the copy, since it keeps the writes to lower in bounds; a label longer
    // than the longest row could not match anyway.
    if (label.empty() || label.size() > kLongestLabel) return std::nullopt;
    char lower[kLongestLabel];
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    const std::string_view key(lower, label.size());
    const auto* row = std::lower_bound(charset_labels.begin(), charset_labels.end(), key,
                                       [](const CharsetLabel& r, std::string_view k) { return r.label < k; });
    // lower_bound may stop at a different, greater label, so equality is checked as well.
    if (row == charset_labels.end() || row->label != key) return std::nullopt;
    return row->encoding;
}

}  // namespace txtsieve
