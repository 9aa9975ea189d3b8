#pragma once

#include "command_line/convert_file.h"
#include "command_line/name_source.h"
#include "command_line/options.h"
#include "command_line/reporter.h"
#include "process/context.h"
#include "process/failure.h"
#include "process/page_options.h"

namespace txtsieve {

/// A run over the list of pages: where their outputs go, how they convert,
/// where the names come from and where the outcomes go.
struct ListRun {
    const CommandLine& line;
    OutputPlace place;
    ConvertOptions options;
    NameSource& names;
    Reporter& reporter;
};

/// One page at a time, in this thread.
void convert_in_order(ListRun& run);

/// Up to `jobs` pages at a time, each worker with a context of its own; this
/// thread reads the list and queues the names in order. Fewer workers when no
/// more threads or contexts can be had (an address-space limit); false, having
/// done nothing, when not one worker could.
bool convert_in_parallel(ListRun& run, int jobs);

}  // namespace txtsieve
