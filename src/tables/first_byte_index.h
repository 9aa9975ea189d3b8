#pragma once

// A quick filter in front of the binary search of a sorted list of entity
// names. Most texts that reach a named lookup are no name at all (a lone
// '&' in running text is the common case), so the filter turns them away by
// their length and the byte after '&' without touching the list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace txtsieve {

/// For each ASCII byte b: the rows of a sorted name list whose byte after
/// '&' is b, and a mask of the lengths among them (bit n: n bytes).
struct FirstByteIndex {
    std::array<std::uint16_t, 128> begin{};
    std::array<std::uint16_t, 128> end{};
    std::array<std::uint64_t, 128> lengths{};
};

/// Builds the index over `rows` (each with a `name` member). Fails to compile
/// unless the names are sorted, unique, and each is '&' and 1 to 62 ASCII bytes.
template <typename Row>
constexpr FirstByteIndex first_byte_index(std::span<const Row> rows) {
    if (rows.size() > UINT16_MAX) throw "too many rows for the index";
    FirstByteIndex index;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view name = rows[i].name;
        if (name.size() < 2 || name.size() > 63 || name[0] != '&') throw "name outside the index";
        if (i > 0 && !(rows[i - 1].name < name)) throw "names not sorted or not unique";
        const auto b = static_cast<unsigned char>(name[1]);
        if (b >= 128) throw "name outside the index";
        // Sorted names with the same second byte lie together.
        if (index.lengths[b] == 0) index.begin[b] = static_cast<std::uint16_t>(i);
        index.end[b] = static_cast<std::uint16_t>(i + 1);
        index.lengths[b] |= std::uint64_t{1} << name.size();
    }
    return index;
}

/// The row whose name equals `text`, or nullptr; `rows` is the list the
/// index was built over.
template <typename Row>
constexpr const Row* find_indexed(const FirstByteIndex& index, std::span<const Row> rows, std::string_view text) {
    if (text.size() < 2 || text.size() > 63 || text[0] != '&') return nullptr;
    const auto b = static_cast<unsigned char>(text[1]);
    if (b >= 128 || (index.lengths[b] >> text.size() & 1) == 0) return nullptr;
    std::size_t lo = index.begin[b], hi = index.end[b];
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::string_view name = rows[mid].name;
        if (name == text) return &rows[mid];
        if (name < text) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

}  // namespace txtsieve
