#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "tables/lookup_entry.h"

namespace txtsieve {

// Entity texts as the entity pass collects them: "&amp" (named), "&#65"
// (decimal, no leading zeros), "&#X41" (hexadecimal, upper case, no leading
// zeros); never a ';'. Each table ends with the row " " / 0.
extern const std::array<LookupEntry, 125> named_entities_437;
extern const std::array<LookupEntry, 195> decimal_entities_437;
extern const std::array<LookupEntry, 195> hex_entities_437;
extern const std::array<LookupEntry, 127> named_entities_850;
extern const std::array<LookupEntry, 195> decimal_entities_850;
extern const std::array<LookupEntry, 195> hex_entities_850;

struct EntityTables {
    std::span<const LookupEntry> named;
    std::span<const LookupEntry> decimal;
    std::span<const LookupEntry> hex;
};

/// The code pages that have tables of their own.
inline constexpr std::uint32_t kCodePagesWithTables[] = {437, 850};

/// The tables of code page 850 for 850, those of 437 for every other number.
EntityTables entity_tables(std::uint32_t code_page);

/// The byte for an entity text, or -1: a numeric text is looked up in its
/// numeric table and then, like every other text, in the named one. Gives
/// exactly what walking those tables in order would, only faster.
int entity_byte(std::string_view text, std::uint32_t code_page);

}  // namespace txtsieve
