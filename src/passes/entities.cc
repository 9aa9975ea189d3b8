#include "passes/entities.h"

#include <string_view>

#include "common/byte_search.h"
#include "streams/char_class.h"
#include "tables/entity_tables.h"
#include "tables/utf8_entities.h"

namespace txtsieve {

namespace {

constexpr std::size_t kEntityLimit = 10;  // characters of entity text, '&' included
// A name under UTF-8 may be as long as HTML's longest; numbers keep the
// limit, which every code point fits in.
constexpr std::size_t kUtf8NameLimit = 1 + kLongestHtmlName;
static_assert(kUtf8NameLimit >= kEntityLimit);

static_assert(kUtf8NameLimit < sizeof(EntityPass::text));

// Writes the entity collected, ended by `c` (-1 at the end of the text).
void end_entity(EntityPass& p, int c, ByteBuffer& out) {
    // The limit cut the text short when the byte after it would have gone on.
    const bool cut_short = p.n == p.limit && is_alnum(c);
    const std::string_view text(p.text, p.n);
    p.state = EntityPass::State::text;
    if (p.utf8) {
        char scratch[kUtf8Max];
        const std::string_view bytes = utf8_entity(text, cut_short, scratch);
        if (!bytes.empty()) return put(out, bytes);
    } else if (const int byte = entity_byte(text, p.code_page); byte >= 0) {
        return put(out, static_cast<unsigned char>(byte));
    }
    put(out, text);
    if (c == ';') put(out, ';');
}

}  // namespace

void feed_entities(EntityPass& p, std::span<const unsigned char> in, ByteBuffer& out) {
    using State = EntityPass::State;
    const unsigned char* r = in.data();
    const unsigned char* const end = r + in.size();
    while (r != end) {
        const unsigned char c = *r;
        switch (p.state) {
            case State::text: {
                const std::size_t run = find_byte({r, static_cast<std::size_t>(end - r)}, '&');
                put(out, r, run);
                r += run;
                if (r == end) break;
                ++r;
                p.text[0] = '&';
                p.n = 1;
                p.hex = false;
                p.state = State::amp;
                break;
            }
            case State::amp:
                if (c == '#') {
                    p.text[p.n++] = '#';
                    p.state = State::zeros;
                    ++r;
                } else {
                    p.limit = p.utf8 ? kUtf8NameLimit : kEntityLimit;
                    p.state = State::name;
                }
                break;
            case State::zeros:
                // Leading zeros are dropped, before and after an 'x'.
                if (c == '0') {
                    ++r;
                } else if ((c == 'x' || c == 'X') && !p.hex) {
                    p.text[p.n++] = 'X';
                    p.hex = true;
                    ++r;
                } else {
                    p.limit = kEntityLimit;
                    p.state = State::name;
                }
                break;
            case State::name:
                // Every hexadecimal digit is alphanumeric, so one test serves both modes.
                if (is_alnum(c) && p.n < p.limit) {
                    p.text[p.n++] = static_cast<char>(p.hex ? to_upper(c) : c);
                    ++r;
                    break;
                }
                end_entity(p, c, out);
                // The byte that ended it is text, unless it was ';'; the
                // replacement is not read again: "&amp;lt;" gives "&lt;".
                if (c == ';') ++r;
                break;
        }
    }
}

void finish_entities(EntityPass& p, ByteBuffer& out) {
    if (p.state != EntityPass::State::text) end_entity(p, -1, out);
    put(out, '\n');
}

}  // namespace txtsieve
