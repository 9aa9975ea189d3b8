#pragma once

#include "command_line/options.h"
#include "process/context.h"
#include "process/failure.h"
#include "process/page_options.h"

namespace txtsieve {

/// The filter: one page from standard input, its text to standard output,
/// its links dropped or written to the file --links names. Gives the exit
/// status.
int run_filter(const CommandLine& line, const ConvertOptions& options);

}  // namespace txtsieve
