#pragma once

#include <cstddef>

namespace txtsieve {

/// Room for the longest text a pass holds at once: 10238 characters (an
/// overlong tag, or a line piece with its line feed) and the NUL. Each pass
/// keeps its own on the stack, so conversions on several threads share none.
inline constexpr std::size_t kWorkBufferSize = 10239;

}  // namespace txtsieve
