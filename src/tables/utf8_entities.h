#pragma once

#include <cstddef>
#include <string_view>

namespace txtsieve {

/// Room for the UTF-8 bytes of one code point.
inline constexpr std::size_t kUtf8Max = 4;

/// Letters in the longest HTML name ("CounterClockwiseContourIntegral").
inline constexpr std::size_t kLongestHtmlName = 31;

/// The UTF-8 bytes for an entity text, or an empty view when it is not known.
/// The text is as the entity pass collects it: "&name" (case counts), "&#233"
/// or "&#XE9" (hexadecimal digits in upper case), never a ';'. `cut_short`
/// says the length limit ended the text while the name went on, so no name
/// was read whole: not known. A named result points into constant data, a
/// numeric one into `scratch`.
std::string_view utf8_entity(std::string_view text, bool cut_short, char (&scratch)[kUtf8Max]);

}  // namespace txtsieve
