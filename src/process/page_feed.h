#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/converter.h"
#include "streams/byte_stream.h"

namespace txtsieve {

// Reading a page file into the converter and writing its outputs to files:
// what both front ends of the command do, and the library never does.

/// An output file as a converter's sink: its bytes go to `stream` (a disk
/// writer in binary mode, the converter having made the line ends), and
/// the first failure to write them is kept here.
struct OutputSink {
    ByteStream* stream = nullptr;
    bool stop_on_failure = true;  // a failed write stops the page; else later bytes are dropped
    bool failed = false;
    int error = 0;                // errno of the failure, EIO when the system gave none
};

/// The converter's sink for an OutputSink passed as `user`.
int write_output(void* user, const char* data, std::size_t size);

/// Flushes and closes the output's stream; false (and the failure kept)
/// when its bytes did not all go.
bool close_output(OutputSink& out);

/// What reading a page into a converter met.
struct FeedResult {
    bool read_failed = false;  // reading the page failed part-way
    int read_error = 0;
    bool too_large = false;    // the page passed the size limit
    std::uint64_t bytes = 0;   // the page's bytes read
    ConvertStatus status = ConvertStatus::ok;  // the converter's first failure, or ok
};

/// How a page is read in.
struct FeedRules {
    std::uint64_t limit = 0;  // bytes past which the page is refused; 0: no limit
    // After the converter stopped, the page is still read to its end (up to
    // the limit), its bytes dropped, so that a read error or the limit later
    // in the page is seen too.
    bool read_on = false;
};

/// Reads `page` in `buffer`-sized pieces into `c` and finishes the page, or
/// resets it at the first read error or past the limit.
FeedResult feed_page(Converter& c, ByteStream& page, std::span<unsigned char> buffer, const FeedRules& rules);

}  // namespace txtsieve
