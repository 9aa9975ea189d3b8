#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace txtsieve {

/// One of the HTML named character references as the tokenizer matches them.
struct NamedReference {
    std::string_view name;   // after the '&': "amp;", and the legacy "amp"
    std::string_view value;  // UTF-8, one or two code points
};

inline constexpr std::size_t kNamedReferenceCount = 2231;
/// The longest name, "CounterClockwiseContourIntegral;".
inline constexpr std::size_t kNamedReferenceMaxName = 32;
/// The longest of the legacy names, those without a ';' ("eacute").
inline constexpr std::size_t kLegacyReferenceMaxName = 6;

/// Every named reference, sorted by name in byte order.
std::span<const NamedReference> named_references();

/// The row whose name is `name` exactly, or nullptr.
const NamedReference* find_named_reference(std::string_view name);

/// Narrows [low, high), the rows whose names begin with some `size` bytes, to
/// those whose next byte is `c`: they form one run of the sorted table.
void narrow_named_references(std::size_t& low, std::size_t& high, std::size_t size, char c);

}  // namespace txtsieve
