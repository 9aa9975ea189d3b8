#pragma once

// The C interface's flags, read in one place for every call that takes them.

#include "engine/conversion.h"
#include "txtsieve/txtsieve.h"

namespace txtsieve {

/// A flag that sets one switch of the conversion. A new switch is a row
/// here (and its bit in txtsieve.h).
struct FlagField {
    unsigned bit;
    bool Conversion::*field;
};
inline constexpr FlagField kFlagFields[] = {
    {TXTSIEVE_UTF8, &Conversion::utf8},
    {TXTSIEVE_LF, &Conversion::lf},
    {TXTSIEVE_DROP_SCRIPTS, &Conversion::drop_scripts},
    {TXTSIEVE_DECODE, &Conversion::decode},
    {TXTSIEVE_CRLF, &Conversion::crlf},
};

/// Every flag of txtsieve_convert and txtsieve_stream_new: the switches and
/// TXTSIEVE_LAYOUT, the pipeline.
inline constexpr unsigned kConversionFlags = [] {
    unsigned all = TXTSIEVE_LAYOUT;
    for (const FlagField& f : kFlagFields) all |= f.bit;
    return all;
}();
static_assert(kConversionFlags == (TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS | TXTSIEVE_DECODE |
                                   TXTSIEVE_LAYOUT | TXTSIEVE_CRLF));

/// The conversion `flags` stand for, with the old rules' `code_page`; false
/// (EINVAL to the caller) for a bit outside `known` or a conversion that
/// validate() refuses.
bool conversion_of_flags(unsigned code_page, unsigned flags, unsigned known, Conversion& out);

}  // namespace txtsieve
