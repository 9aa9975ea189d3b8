#pragma once

#include <cstddef>

namespace txtsieve {

/// Room for the longest text a pass keeps in work_buffer: 10238 characters
/// (an overlong tag, or a line piece with its line feed) and the NUL.
inline constexpr std::size_t kWorkBufferSize = 10239;

/// The one buffer the markup, entity and trim passes share, one after
/// another, for a tag, an entity or a line piece.
extern char work_buffer[kWorkBufferSize];

}  // namespace txtsieve
