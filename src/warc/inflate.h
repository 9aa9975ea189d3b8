#pragma once

// One resumable inflate over two libraries: ISA-L's igzip where the build
// found it (several times zlib's speed), zlib always. Both give the same
// bytes of a whole stream; for a damaged one zlib's verdict is the one
// given, whichever runs: ISA-L's output is held back while the stream's
// bytes are (up to kInflateHeld), and when ISA-L fails they go through zlib
// from the start, and zlib's result and output stand. (ISA-L takes some
// Huffman codes that zlib refuses, and gives the first bytes of their block
// before it meets a code they lack.) A stream past that which ISA-L finds
// damaged keeps ISA-L's verdict, less the output of its failing call.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace txtsieve::warc {

/// Which library inflates: `fast` is ISA-L where this build has it, zlib
/// otherwise; `zlib` is zlib always.
enum class InflateEngine : std::uint8_t { fast, zlib };

/// Whether `fast` means ISA-L in this build: found by CMake, and not a
/// TXTSIEVE_PLAIN build.
bool have_fast_inflate();

/// The stream's framing: a gzip member, zlib's wrapper, or raw deflate.
enum class Wrapper : std::uint8_t { gzip, zlib, raw };

/// How a call went: `more` when the input is used up or the output full,
/// `end` when the stream ended (the input after a gzip member is not taken;
/// zlib's wrapper and raw deflate may take a few bytes past their end), `corrupt`
/// when it is damaged, `no_memory` when zlib could not have its window.
enum class Inflated : std::uint8_t { more, end, corrupt, no_memory };

/// The bytes of a stream kept while ISA-L inflates it, and of its output held
/// back, so that zlib can take it again from the start when ISA-L finds
/// damage: most crawl records' members are far smaller.
inline constexpr std::size_t kInflateHeld = 256 * 1024;

class Inflater {
public:
    explicit Inflater(InflateEngine engine = InflateEngine::fast);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    /// Begins a stream; false when memory ran out.
    bool reset(Wrapper wrapper);

    /// Inflates from in[0..in_size) into out[0..out_size), advancing both
    /// past what it took and gave. Once it gave anything but `more`, the
    /// stream is over until the next reset.
    Inflated run(const unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size);

    /// The input has ended before the stream did: gives the output zlib would
    /// have given of the stream cut there, which ISA-L may still hold back (a
    /// byte or so). `more` while the output is full; call it until it is not.
    /// Nothing may be run after it before the next reset.
    Inflated finish(unsigned char*& out, std::size_t& out_size);

    /// After `end`: bytes that earlier calls took which lie after the
    /// stream's end (zlib, taking a stream again after ISA-L failed on it,
    /// found the end before ISA-L's point); they are the last ones taken.
    std::size_t taken_past_end() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace txtsieve::warc
