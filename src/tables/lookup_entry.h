#pragma once

#include <span>
#include <string_view>

namespace txtsieve {

/// One row of a constant lookup table. Every table ends with the row " " / 0.
struct LookupEntry {
    const char* name;
    unsigned char byte;
};

/// The first row whose whole name equals `text`, or nullptr. The end row (the
/// one whose byte is 0) stops the walk and is never compared.
constexpr const LookupEntry* find_entry(std::span<const LookupEntry> table, std::string_view text) {
    for (const LookupEntry& row : table) {
        if (row.byte == 0) break;
        if (std::string_view(row.name) == text) return &row;
    }
    return nullptr;
}

/// True when the table's last row, and only that one, is the end row.
constexpr bool has_end_row(std::span<const LookupEntry> table) {
    if (table.empty() || std::string_view(table.back().name) != " " || table.back().byte != 0) return false;
    for (std::size_t i = 0; i + 1 < table.size(); ++i)
        if (table[i].byte == 0) return false;
    return true;
}

}  // namespace txtsieve
