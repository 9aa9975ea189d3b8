#pragma once

// The C interface's flags, read in one place for every call that takes them.

#include "engine/conversion.h"
#include "txtsieve/txtsieve.h"

namespace txtsieve {

/// Every flag of txtsieve_convert and txtsieve_stream_new.
inline constexpr unsigned kConversionFlags =
    TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS | TXTSIEVE_DECODE | TXTSIEVE_LAYOUT | TXTSIEVE_CRLF |
    TXTSIEVE_MAIN;

/// The conversion `flags` stand for, with the old rules' `code_page`; false
/// (EINVAL to the caller) for a bit outside `known` or a conversion that
/// validate() refuses.
bool conversion_of_flags(unsigned code_page, unsigned flags, unsigned known, Conversion& out);

}  // namespace txtsieve
