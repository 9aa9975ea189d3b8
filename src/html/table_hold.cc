#include "html/table_hold.h"

#include <algorithm>

#include "html/tree_stage.h"

namespace txtsieve::html {
namespace {

// Each record is written through one cursor into room grown once: held
// tables are common (a page's layout), so their cost is kept to a copy.
char* put_u32(char* p, std::size_t v) {
    const auto n = static_cast<std::uint32_t>(v);
    std::memcpy(p, &n, 4);
    return p + 4;
}

char* put_bytes(char* p, std::string_view v) {
    p = put_u32(p, v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
}

std::size_t tag_size(const Token& t) {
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

// Room for `bytes` more at the end of `level`, counted in; null when past the bound.
char* room(TableHold& h, std::size_t level, std::size_t bytes) {
    if (h.held + bytes > kMaxHeldTable) return nullptr;
    h.held += bytes;
    std::string& out = h.levels[level];
    const std::size_t at = out.size();
    // Grown by doubling, written over at once: no byte is filled twice but the first time.
    if (at + bytes > out.capacity()) out.reserve(std::max(2 * out.capacity(), at + bytes));
    out.resize(at + bytes);
    return out.data() + at;
}

}  // namespace

void hold_clear(TableHold& h) {
    for (std::string& level : h.levels) level.clear();
    h.held = 0;
}

bool hold_open(TableHold& h, std::size_t level, const OpenElement& e, const Token& t) {
    char* p = room(h, level, 1 + sizeof e + tag_size(t));
    if (p == nullptr) return false;
    *p++ = static_cast<char>(HeldKind::open);
    std::memcpy(p, &e, sizeof e);
    put_tag(p + sizeof e, t);
    return true;
}

bool hold_close(TableHold& h, std::size_t level, const OpenElement& e) {
    char* p = room(h, level, 1 + sizeof e);
    if (p == nullptr) return false;
    *p = static_cast<char>(HeldKind::close);
    std::memcpy(p + 1, &e, sizeof e);
    return true;
}

bool hold_text(TableHold& h, std::size_t level, HeldKind kind, std::string_view data) {
    char* p = room(h, level, 1 + 4 + data.size());
    if (p == nullptr) return false;
    *p = static_cast<char>(kind);
    put_bytes(p + 1, data);
    return true;
}

bool hold_void(TableHold& h, std::size_t level, El id, const Token& t) {
    char* p = room(h, level, 2 + tag_size(t));
    if (p == nullptr) return false;
    p[0] = static_cast<char>(HeldKind::void_element);
    p[1] = static_cast<char>(id);
    put_tag(p + 2, t);
    return true;
}

bool hold_untracked(TableHold& h, std::size_t level, std::uint32_t flags) {
    char* p = room(h, level, 5);
    if (p == nullptr) return false;
    *p = static_cast<char>(HeldKind::untracked);
    put_u32(p + 1, flags);
    return true;
}

void hold_move(TableHold& h, std::size_t from, std::size_t to) {
    h.levels[to].append(h.levels[from]);  // the bytes were counted when held
    h.levels[from].clear();
}

namespace detail {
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
    t.attributes = attributes;
    return p;
}
}  // namespace detail

}  // namespace txtsieve::html
