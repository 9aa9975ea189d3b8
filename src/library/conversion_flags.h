#pragma once

// The C interface's flags, read in one place for every call that takes them.

#include "engine/conversion.h"
#include "txtsieve/txtsieve.h"

namespace txtsieve {

/// The conversion `flags` stand for, with the old rules' `code_page`; false
/// (EINVAL to the caller) for a bit it does not know, one in `refused`, or a
/// conversion that validate() refuses.
bool conversion_of_flags(unsigned code_page, unsigned flags, unsigned refused, Conversion& out);

}  // namespace txtsieve
