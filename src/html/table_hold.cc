/*
 * Writes table events as byte records into growing buffers, one per nesting level, and reads tags
 * back out of them. A hold function reserves its record's exact size first and then fills it, so
 * tag_size, put_tag and read_tag must agree on the layout byte for byte. The total in held is kept
 * equal to the sum of the levels' sizes.
 */
#include "html/table_hold.h"

#include <algorithm>

namespace txtsieve::html {
namespace {

char* put_bytes(char* p, std::string_view v) {
    p = detail::put_u32(p, v.size());
    // An empty view may have a null pointer, which memcpy must not be given.
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
}

// Grows `l` to hold at least `capacity` bytes, by doubling, keeping what it holds.
void grow(HeldEvents& l, std::size_t capacity) {
    // Going from 4096 to a need of 4100 gives 8192; a need of 10000 gives exactly that.
    const std::size_t to = std::max({capacity, 2 * l.capacity, std::size_t{4096}});
    std::unique_ptr<char[]> data(new char[to]);  // not filled: every byte is written before it is read
    if (l.size != 0) std::memcpy(data.get(), l.data.get(), l.size);
    l.data = std::move(data);
    l.capacity = to;
}

}  // namespace

char* hold_room_slow(TableHold& h, std::size_t level, std::size_t bytes) {
    // Tested before anything grows, so a refusal changes nothing; held never exceeds the bound, so
    // the subtraction cannot wrap.
    if (bytes > kMaxHeldTable - h.held) return nullptr;
    HeldEvents& l = h.levels[level];
    if (bytes > l.capacity - l.size) grow(l, l.size + bytes);
    char* const p = l.data.get() + l.size;
    l.size += bytes;
    h.held += bytes;
    return p;
}

void hold_clear(TableHold& h) {
    for (HeldEvents& level : h.levels) level.size = 0;
    h.held = 0;
}

bool hold_void(TableHold& h, std::size_t level, El id, const Token& t) {
    // Two bytes go before the tag: the kind and the element id.
    char* p = hold_room(h, level, 2 + detail::tag_size(t));
    if (p == nullptr) return false;
    p[0] = static_cast<char>(HeldKind::void_element);
    p[1] = static_cast<char>(id);
    detail::put_tag(p + 2, t);
    return true;
}

bool hold_untracked(TableHold& h, std::size_t level, std::uint32_t flags) {
    char* p = hold_room(h, level, 5);
    if (p == nullptr) return false;
    *p = static_cast<char>(HeldKind::untracked);
    detail::put_u32(p + 1, flags);
    return true;
}

// The levels must differ, since the source is emptied last.
void hold_move(TableHold& h, std::size_t from, std::size_t to) {
    // The bytes were counted when held.
    HeldEvents& source = h.levels[from];
    HeldEvents& target = h.levels[to];
    if (source.size > target.capacity - target.size) grow(target, target.size + source.size);
    if (source.size != 0) std::memcpy(target.data.get() + target.size, source.data.get(), source.size);
    target.size += source.size;
    source.size = 0;
}

namespace detail {
std::size_t tag_size(const Token& t) {
    // A td with one attribute a="b" takes 1 + 4 + 2 + 4 = 11 bytes, plus 8 + 1 + 1 = 10 for the
    // attribute.
    std::size_t n = 1 + 4 + t.name.size() + 4;
    for (const Attribute& a : t.attributes) n += 8 + a.name.size() + a.value.size();
    return n;
}

char* put_tag(char* p, const Token& t) {
    *p++ = static_cast<char>(t.self_closing);
    p = put_bytes(p, t.name);
    p = put_u32(p, t.attributes.size());
    for (const Attribute& a : t.attributes) {
        p = put_bytes(p, a.name);
        p = put_bytes(p, a.value);
    }
    return p;
}

const char* read_tag(const char* p, Token& t, std::vector<Attribute>& attributes) {
    t.kind = TokenKind::start_tag;
    t.self_closing = *p++ != 0;
    t.name = read_bytes(p);
    const std::uint32_t count = read_u32(p);
    attributes.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        Attribute a;
        a.name = read_bytes(p);
        a.value = read_bytes(p);
        attributes.push_back(a);
    }
    // Set after the loop, as push_back may move the elements.
    t.attributes = attributes;
    return p;
}
}  // namespace detail

}  // namespace txtsieve::html
