#pragma once

#include <cstddef>
#include <string>

#include "streams/byte_stream.h"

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

/// Where a list stands between two names.
struct NameList {
    ByteStream& in;
    char delimiter;           // '\n' for lines, '\0' for a NUL-separated list
    bool skip_rest = false;   // the rest of an over-long line is still to be read past
};

/// Reads the next name of a batch list, up to the delimiter or the end of the
/// input. A name ends at its first NUL. A line longer than kMaxNameBytes (or
/// one that memory cannot hold) gives too_long, with its first
/// kShownNameBytes followed by "...". The rest of such a line is read past,
/// storing nothing, only when the next name is asked for: so an endless line
/// is told at once, and a caller that stops there never waits for its end.
/// A failed read gives read_error, never the partial line; end comes only
/// when no byte is left.
NameLine read_name(NameList& list);

}  // namespace txtsieve
