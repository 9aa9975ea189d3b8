#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "process/context.h"
#include "process/failure.h"
#include "process/page_options.h"

namespace txtsieve {

/// Where the outputs of a page go: beside it, or beneath an output folder.
struct OutputPlace {
    int root = -1;         // the output folder's descriptor; -1: beside the page
    std::string root_name; // the folder as given, for messages
    int root_error = 0;    // why the output folder could not be opened: then every page fails with it
};

/// What converting one page gave: nothing, or the failure line to print.
struct PageReport {
    bool failed = false;
    // "txtsieve: NAME: WHAT[: REASON]\n" when failed; else empty, or a
    // notice that is no failure (--main's page written whole).
    std::string line;
    std::uint64_t bytes = 0;   // the page's size, where it is a regular file
};

/// Converts the open page into the converter's sinks (a null links sink
/// drops the links). Gives the page's own failure (read, size, memory); what
/// the sinks met, they keep.
PageFailure convert_to_sinks(Context& cx, ByteStream& page, std::string_view page_name, Sink text, Sink links,
                             const ConvertOptions& options);

/// The report of page `name` that failed so.
PageReport report_of_failure(std::string_view name, const PageFailure& f);

/// Converts the open page into its open outputs as the Unix interface does,
/// text handed on as it comes; gives the first failure seen, after which
/// nothing more is read or written. The outputs are closed, the page is not;
/// a null link stream drops the links.
PageFailure convert_streams(Context& cx, const PageStreams& page, const ConvertOptions& options);

/// Converts the page `name` as the Unix interface does: its outputs beside it
/// or beneath the folder, never written through a symbolic link beneath the
/// folder, never the page itself, never two outputs in one file, never a FIFO
/// or a socket. Beneath the folder each output is written in an unnamed file
/// (or under a hidden name) and put in place only when complete, replacing
/// what was there. A page that fails leaves no output of its own (beneath the
/// folder, an earlier run's as they were), nor a folder made for it.
PageReport convert_file(Context& cx, std::string_view name, const OutputPlace& place, const ConvertOptions& options);

}  // namespace txtsieve
