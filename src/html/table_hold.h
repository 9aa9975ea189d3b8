#pragma once

// A table's events held until it closes. The parser moves what stands in a
// table but outside its cells (text, and any element a table may not hold)
// before the table, so a table's events cannot reach the renderer until its
// end tag: what is moved out of it goes on meanwhile. The events are
// recorded as bytes, whatever the renderer (an open without its start tag
// where the renderer says it reads none), and replayed to it once the
// table is whole. A table inside a held one is held at a level of its own,
// so that what is moved out of it lands in its parent's events, just before it.
//
// Held tables are common (a page's layout), so recording one is a copy into
// room kept from table to table: the inline functions below write a record
// where the level has room, and only growing it, or the bound, goes out of line.
//
// Bounded: all levels together hold at most kMaxHeldTable bytes; past that,
// everything held is handed on as it stands and the tables open go on in
// source order. The buffers keep their room from table to table and page to
// page, so holding allocates nothing once warm.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "html/elements.h"
#include "html/token.h"

namespace txtsieve::html {

struct OpenElement;

/// Bytes of held events over all levels: a table's text as it is, and about
/// 30 bytes a tag, so at least 4 MiB of a table's markup.
inline constexpr std::size_t kMaxHeldTable = std::size_t{8} << 20;
/// Tables held inside one another; deeper ones go on in source order.
inline constexpr std::size_t kMaxHeldLevels = 16;

enum class HeldKind : std::uint8_t { open, bare_open, close, text, void_element, untracked, link };

/// One level's events, in room that is only ever grown.
struct HeldEvents {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

struct TableHold {
    std::array<HeldEvents, kMaxHeldLevels> levels;  // outermost first
    std::size_t held = 0;               // bytes over all levels, at most kMaxHeldTable
    std::vector<Attribute> attributes;  // a replayed tag's, room kept
};

/// Forgets all that is held; keeps the room.
void hold_clear(TableHold& h);

/// Room for `bytes` more at the end of `level` when the level must grow
/// or the bound is near: null, with nothing counted, past the bound.
char* hold_room_slow(TableHold& h, std::size_t level, std::size_t bytes);

/// Room for `bytes` more at the end of `level`, counted in; null past the bound.
inline char* hold_room(TableHold& h, std::size_t level, std::size_t bytes) {
    HeldEvents& l = h.levels[level];
    if (bytes > l.capacity - l.size || bytes > kMaxHeldTable - h.held) [[unlikely]]
        return hold_room_slow(h, level, bytes);
    char* const p = l.data.get() + l.size;
    l.size += bytes;
    h.held += bytes;
    return p;
}

namespace detail {
inline char* put_u32(char* p, std::size_t v) {
    const auto n = static_cast<std::uint32_t>(v);
    std::memcpy(p, &n, 4);
    return p + 4;
}
inline std::uint32_t read_u32(const char*& p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
}
inline std::string_view read_bytes(const char*& p) {
    const std::uint32_t n = read_u32(p);
    const std::string_view v(p, n);
    p += n;
    return v;
}
// The bytes a start tag takes, and its record written at p; the end of it.
std::size_t tag_size(const Token& t);
char* put_tag(char* p, const Token& t);
// A recorded start tag, its views into the events.
const char* read_tag(const char* p, Token& t, std::vector<Attribute>& attributes);
}  // namespace detail

/// Appends an event to `level` (0 the outermost); false, with nothing
/// appended, when it would take the hold past its bound.
template <typename E>
bool hold_open(TableHold& h, std::size_t level, const E& e, const Token& t) {
    char* p = hold_room(h, level, 1 + sizeof e + detail::tag_size(t));
    if (p == nullptr) return false;
    *p++ = static_cast<char>(HeldKind::open);
    std::memcpy(p, &e, sizeof e);
    detail::put_tag(p + sizeof e, t);
    return true;
}

/// An open whose start tag the renderer does not read: none of it is kept.
template <typename E>
inline bool hold_bare_open(TableHold& h, std::size_t level, const E& e) {
    char* p = hold_room(h, level, 1 + sizeof e);
    if (p == nullptr) return false;
    *p = static_cast<char>(HeldKind::bare_open);
    std::memcpy(p + 1, &e, sizeof e);
    return true;
}

template <typename E>
inline bool hold_close(TableHold& h, std::size_t level, const E& e) {
    char* p = hold_room(h, level, 1 + sizeof e);
    if (p == nullptr) return false;
    *p = static_cast<char>(HeldKind::close);
    std::memcpy(p + 1, &e, sizeof e);
    return true;
}

/// Text or a link.
inline bool hold_text(TableHold& h, std::size_t level, HeldKind kind, std::string_view data) {
    char* p = hold_room(h, level, 1 + 4 + data.size());
    if (p == nullptr) return false;
    *p = static_cast<char>(kind);
    p = detail::put_u32(p + 1, data.size());
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    return true;
}

bool hold_void(TableHold& h, std::size_t level, El id, const Token& t);
bool hold_untracked(TableHold& h, std::size_t level, std::uint32_t flags);

/// Moves level `from`'s events to the end of level `to`'s.
void hold_move(TableHold& h, std::size_t from, std::size_t to);

/// Hands level `level`'s events to the renderer, in order, and empties it.
template <typename R, typename E>
void hold_replay(TableHold& h, std::size_t level, R& renderer) {
    HeldEvents& events = h.levels[level];
    const char* p = events.data.get();
    const char* const end = p + events.size;
    Token t;
    Token bare;
    bare.kind = TokenKind::start_tag;
    while (p < end) {
        const auto kind = static_cast<HeldKind>(*p++);
        switch (kind) {
        case HeldKind::open:
        case HeldKind::bare_open:
        case HeldKind::close: {
            E e;
            std::memcpy(static_cast<void*>(&e), p, sizeof e);
            p += sizeof e;
            if (kind == HeldKind::close) {
                renderer.close(e);
            } else if (kind == HeldKind::bare_open) {
                renderer.open(e, bare);
            } else {
                p = detail::read_tag(p, t, h.attributes);
                renderer.open(e, t);
            }
            break;
        }
        case HeldKind::text: renderer.text(detail::read_bytes(p)); break;
        case HeldKind::link: renderer.link(detail::read_bytes(p)); break;
        case HeldKind::void_element: {
            const auto id = static_cast<El>(*p++);
            p = detail::read_tag(p, t, h.attributes);
            renderer.void_element(id, t);
            break;
        }
        case HeldKind::untracked: renderer.untracked(detail::read_u32(p)); break;
        }
        // As after each token: the renderer bounds what it holds itself.
        if (renderer.settling()) renderer.settled();
    }
    h.held -= events.size;
    events.size = 0;  // its room kept for the next table
}

}  // namespace txtsieve::html
