#include "tables/named_references.h"

#include <algorithm>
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

}  // namespace

std::span<const NamedReference> named_references() { return kNamedReferences; }

const NamedReference* find_named_reference(std::string_view name) {
    if (name.empty()) return nullptr;
    const auto first = static_cast<unsigned char>(name[0]);
    const NamedReference* low = kNamedReferences + kFirst.at[first];
    const NamedReference* high = kNamedReferences + kFirst.at[first + 1];
    const NamedReference* at =
        std::lower_bound(low, high, name, [](const NamedReference& r, std::string_view n) { return r.name < n; });
    return at != high && at->name == name ? at : nullptr;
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
