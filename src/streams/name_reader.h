#pragma once

#include <cstddef>
#include <string>

#include "streams/scratch_stream.h"

namespace txtsieve {

/// Bytes of a line kept as a name; the rest of a longer line is read past.
inline constexpr std::size_t kMaxNameBytes = 65536;
/// Bytes of a too-long line kept to report it by.
inline constexpr std::size_t kShownNameBytes = 4096;

enum class NameStatus { name, end, read_error, too_long };

struct NameLine {
    NameStatus status;
    std::string name;
};

/// Reads the next name of a batch list, up to `delimiter` ('\n' for lines,
/// '\0' for a NUL-separated list) or the end of the input. A name ends at its
/// first NUL. A line longer than kMaxNameBytes (or one that memory cannot
/// hold) is read to its end and gives too_long, with its first
/// kShownNameBytes followed by "...". A failed read gives read_error, never
/// the partial line; end comes only when no byte is left.
NameLine read_name(ScratchStream& in, char delimiter);

}  // namespace txtsieve
