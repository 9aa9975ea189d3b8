#pragma once

// String-in, string-out access to the resumable passes for their tests: each
// input is fed whole, then one byte at a time and in pieces of seven, and all
// three must give the same bytes, so that every case also holds across the
// edges of blocks.

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "streams/byte_buffer.h"

namespace txtsieve::testing {

inline std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

inline std::string string_of(const ByteBuffer& b) { return {reinterpret_cast<const char*>(b.data), b.size}; }

/// Feeds `input` to a copy of `fresh` in pieces of `piece` bytes (0: whole)
/// with feed(pass, bytes, out), then finish(pass, out); gives what was written.
template <class Pass, class Feed, class Finish>
std::string run_in_pieces(std::string_view input, std::size_t piece, const Pass& fresh, Feed feed, Finish finish) {
    Pass pass = fresh;
    ByteBuffer out;
    if (piece == 0) piece = input.size() + 1;
    for (std::size_t at = 0; at < input.size(); at += piece) feed(pass, bytes_of(input.substr(at, piece)), out);
    finish(pass, out);
    return string_of(out);
}

/// run_in_pieces whole, checked against one byte at a time and pieces of seven.
template <class Pass, class Feed, class Finish>
std::string run_resumable(std::string_view input, const Pass& fresh, Feed feed, Finish finish) {
    const std::string whole = run_in_pieces(input, 0, fresh, feed, finish);
    for (const std::size_t piece : {1, 7})
        EXPECT_EQ(run_in_pieces(input, piece, fresh, feed, finish), whole) << "fed in pieces of " << piece;
    return whole;
}

}  // namespace txtsieve::testing
