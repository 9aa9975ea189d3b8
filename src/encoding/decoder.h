#pragma once

// Decoders from every encoding a label names into UTF-8, each the Charset
// Standard's algorithm with U+FFFD for every error. They are resumable: a
// decoder keeps its whole position in its struct, takes its input in pieces
// of any size and gives the same bytes however the input is split, a
// character cut between two pieces coming out whole.

#include <cstdint>
#include <span>
#include <string>

#include "streams/byte_buffer.h"
#include "tables/encoding_tables.h"

namespace txtsieve {

struct Decoder {
    Charset encoding = Charset::utf_8;

    // The state of the encoding's algorithm; the fields a decoder has no use
    // for stay at their starting values.
    std::uint32_t code_point = 0;  // UTF-8: the bits so far
    std::uint8_t needed = 0;       // UTF-8: continuation bytes of the character
    std::uint8_t seen = 0;         // UTF-8: continuation bytes read
    std::uint8_t lower = 0x80;     // UTF-8: the next byte's range
    std::uint8_t upper = 0xBF;
    std::uint8_t leading = 0;      // the lead byte held; gb18030's first
    std::uint8_t second = 0;       // gb18030
    std::uint8_t third = 0;        // gb18030
    bool jis0212 = false;          // EUC-JP: 0x8F came before the lead
    bool has_leading = false;      // UTF-16: a byte of the code unit is held (it may be 0)
    std::uint16_t surrogate = 0;   // UTF-16: a leading surrogate waits for its pair
    std::uint8_t state = 0;        // ISO-2022-JP: its state
    std::uint8_t output_state = 0; // ISO-2022-JP: the state that escapes fall back to
    bool output = false;           // ISO-2022-JP: an escape sequence came last
    bool done = false;             // replacement: its one U+FFFD is out

    // Bytes an error gave back to the input, read before the next new byte.
    std::uint8_t queue[6] = {};
    std::uint8_t queued = 0;
};

/// A decoder at the start of a text in `encoding`.
inline Decoder make_decoder(Charset encoding) {
    Decoder d;
    d.encoding = encoding;
    return d;
}

/// Decodes `in` and appends the UTF-8 to `out`; what ends `in` without
/// ending a character is kept for the next call. `last` says `in` ends the
/// text: what is still held becomes U+FFFD and the decoder starts over, ready
/// for a new text in the same encoding. A byte order mark is not looked for
/// here (the sniffer takes it off).
void decode(Decoder& d, std::span<const unsigned char> in, bool last, std::string& out);
void decode(Decoder& d, std::span<const unsigned char> in, bool last, ByteBuffer& out);

/// True when the decoder holds no part of a character: its next output
/// depends on the next bytes alone.
bool holds_nothing(const Decoder& d);

/// How many bytes at the start of `in` are their own UTF-8 and leave the
/// decoder as it is, so that a caller may take them as they are and decode
/// only the rest: whole valid characters in UTF-8, ASCII in the encodings
/// that keep it; none while the decoder holds part of a character, and none
/// in ISO-2022-JP, UTF-16 and replacement.
std::size_t passthrough_prefix(const Decoder& d, std::span<const unsigned char> in);

}  // namespace txtsieve
