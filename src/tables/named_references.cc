#include "tables/named_references.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace txtsieve {
namespace {

constexpr NamedReference kNamedReferences[] = {
#include "tables/named_references.inc"
};

constexpr bool sorted_and_whole() {
    for (std::size_t i = 1; i < std::size(kNamedReferences); ++i)
        if (!(kNamedReferences[i - 1].name < kNamedReferences[i].name)) return false;
    for (const NamedReference& row : kNamedReferences)
        if (row.name.empty() || row.name.size() > kNamedReferenceMaxName || row.value.empty()) return false;
    return true;
}
static_assert(std::size(kNamedReferences) == kNamedReferenceCount);
static_assert([] {
    std::size_t longest = 0;
    for (const NamedReference& row : kNamedReferences)
        if (row.name.back() != ';') longest = std::max(longest, row.name.size());
    return longest == kLegacyReferenceMaxName;
}());
static_assert(sorted_and_whole(), "the rows must be sorted by name, none empty or too long");

// The byte at `size`, or -1 past the name's end: a name that ends there sorts first.
constexpr int byte_at(std::string_view name, std::size_t size) {
    return size < name.size() ? static_cast<unsigned char>(name[size]) : -1;
}

// Where the names beginning with each byte start: the rows before kFirst[b]
// all begin with a byte below b.
struct FirstIndex {
    std::uint16_t at[257];
};
constexpr FirstIndex kFirst = [] {
    FirstIndex f{};
    std::size_t row = 0;
    for (int b = 0; b <= 256; ++b) {
        while (row < std::size(kNamedReferences) && static_cast<unsigned char>(kNamedReferences[row].name[0]) < b) ++row;
        f.at[b] = static_cast<std::uint16_t>(row);
    }
    return f;
}();

// Whole names are found by hashing: a page's references are nearly all
// whole ("&gt;", "&nbsp;"), and one probe with one comparison costs less than
// a binary search's string comparisons. Open addressing, linear probing.
// The hash of a name mixes its first and last eight bytes and its length
// with one multiplication: no chain of one step a byte.
constexpr std::uint64_t packed(std::string_view name, std::size_t from, std::size_t size) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) word |= std::uint64_t{static_cast<unsigned char>(name[from + i])} << (8 * i);
    return word;
}
constexpr std::uint32_t name_hash(std::string_view name) {
    const std::size_t n = name.size();
    const std::uint64_t first = packed(name, 0, std::min<std::size_t>(n, 8));
    const std::uint64_t last = n > 8 ? packed(name, n - 8, 8) : 0;
    return static_cast<std::uint32_t>(((first ^ std::rotl(last, 29) ^ n) * 0x9E3779B97F4A7C15ull) >> 51);
}
constexpr std::size_t kSlots = 8192;  // a power of two, under half full
constexpr std::uint16_t kEmpty = 0xFFFF;
static_assert(kNamedReferenceCount * 2 <= kSlots && kNamedReferenceCount < kEmpty);
struct HashIndex {
    std::uint16_t row[kSlots];
    std::size_t longest_probe;  // slots looked at past the first, at most
};
constexpr HashIndex kHashed = [] {
    HashIndex index{};
    for (std::uint16_t& r : index.row) r = kEmpty;
    index.longest_probe = 0;
    for (std::size_t i = 0; i < std::size(kNamedReferences); ++i) {
        std::size_t at = name_hash(kNamedReferences[i].name) & (kSlots - 1), probe = 0;
        for (; index.row[at] != kEmpty; at = (at + 1) & (kSlots - 1)) ++probe;
        index.row[at] = static_cast<std::uint16_t>(i);
        index.longest_probe = std::max(index.longest_probe, probe);
    }
    return index;
}();
static_assert(kHashed.longest_probe <= 8, "the hash spreads the names badly");

// Equal names; names are short, so a loop beats a call.
constexpr bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

std::span<const NamedReference> named_references() { return kNamedReferences; }

const NamedReference* find_named_reference(std::string_view name) {
    if (name.empty() || name.size() > kNamedReferenceMaxName) return nullptr;
    for (std::size_t at = name_hash(name) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
        const std::uint16_t row = kHashed.row[at];
        if (row == kEmpty) return nullptr;
        if (same_name(kNamedReferences[row].name, name)) return kNamedReferences + row;
    }
}

void narrow_named_references(std::size_t& low, std::size_t& high, std::size_t size, char c) {
    const int want = static_cast<unsigned char>(c);
    if (size == 0 && low == 0 && high == std::size(kNamedReferences)) {
        low = kFirst.at[want];
        high = kFirst.at[want + 1];
        return;
    }
    const NamedReference* first = kNamedReferences + low;
    const NamedReference* last = kNamedReferences + high;
    first = std::partition_point(first, last, [&](const NamedReference& r) { return byte_at(r.name, size) < want; });
    last = std::partition_point(first, last, [&](const NamedReference& r) { return byte_at(r.name, size) == want; });
    low = static_cast<std::size_t>(first - kNamedReferences);
    high = static_cast<std::size_t>(last - kNamedReferences);
}

}  // namespace txtsieve
