#pragma once

#include <cstdint>
#include <span>

#include "streams/byte_buffer.h"

namespace txtsieve {

/// The entity pass on a text that arrives in pieces: character entities and
/// numeric references become the byte of the code page (850's tables for 850,
/// 437's for any other number), or with `utf8` the UTF-8 bytes of the
/// character; what is not known is copied as text. An entity cut by the end
/// of a block is kept here until its end comes.
struct EntityPass {
    enum class State : unsigned char { text, amp, zeros, name };
    std::uint32_t code_page = 437;
    bool utf8 = false;
    State state = State::text;
    bool hex = false;
    std::size_t n = 0;      // bytes of entity text, '&' included
    std::size_t limit = 0;  // the most it may hold
    char text[48];
};

/// Takes the next bytes of the text.
void feed_entities(EntityPass& p, std::span<const unsigned char> in, ByteBuffer& out);

/// The end of the text: an entity open there is looked up as it stands, and
/// the text ends with a line feed. Ready for the next page.
void finish_entities(EntityPass& p, ByteBuffer& out);

}  // namespace txtsieve
