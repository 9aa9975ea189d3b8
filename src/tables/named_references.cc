#include "tables/named_references.h"

#include <algorithm>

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

}  // namespace

std::span<const NamedReference> named_references() { return kNamedReferences; }

void narrow_named_references(std::size_t& low, std::size_t& high, std::size_t size, char c) {
    const int want = static_cast<unsigned char>(c);
    const NamedReference* first = kNamedReferences + low;
    const NamedReference* last = kNamedReferences + high;
    first = std::partition_point(first, last, [&](const NamedReference& r) { return byte_at(r.name, size) < want; });
    last = std::partition_point(first, last, [&](const NamedReference& r) { return byte_at(r.name, size) == want; });
    low = static_cast<std::size_t>(first - kNamedReferences);
    high = static_cast<std::size_t>(last - kNamedReferences);
}

}  // namespace txtsieve
