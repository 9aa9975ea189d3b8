#include "html/table_hold.h"

#include "html/tree_stage.h"

namespace txtsieve::html {
namespace {

void put_u32(std::string& out, std::size_t v) {
    const auto n = static_cast<std::uint32_t>(v);
    char bytes[4];
    std::memcpy(bytes, &n, 4);
    out.append(bytes, 4);
}

void put_bytes(std::string& out, std::string_view v) {
    put_u32(out, v.size());
    out.append(v);
}

std::size_t tag_size(const Token& t) {
    std::size_t n = 1 + 4 + t.name.size() + 4;
    for (const Attribute& a : t.attributes) n += 8 + a.name.size() + a.value.size();
    return n;
}

void put_tag(std::string& out, const Token& t) {
    out += static_cast<char>(t.self_closing);
    put_bytes(out, t.name);
    put_u32(out, t.attributes.size());
    for (const Attribute& a : t.attributes) {
        put_bytes(out, a.name);
        put_bytes(out, a.value);
    }
}

// Whether `bytes` more fit under the bound; counted in when they do.
bool take(TableHold& h, std::size_t bytes) {
    if (h.held + bytes > kMaxHeldTable) return false;
    h.held += bytes;
    return true;
}

}  // namespace

void hold_clear(TableHold& h) {
    for (std::string& level : h.levels) level.clear();
    h.held = 0;
}

bool hold_open(TableHold& h, std::size_t level, const OpenElement& e, const Token& t) {
    const std::size_t bytes = 1 + sizeof e + tag_size(t);
    if (!take(h, bytes)) return false;
    std::string& out = h.levels[level];
    out += static_cast<char>(HeldKind::open);
    out.append(reinterpret_cast<const char*>(&e), sizeof e);
    put_tag(out, t);
    return true;
}

bool hold_close(TableHold& h, std::size_t level, const OpenElement& e) {
    if (!take(h, 1 + sizeof e)) return false;
    std::string& out = h.levels[level];
    out += static_cast<char>(HeldKind::close);
    out.append(reinterpret_cast<const char*>(&e), sizeof e);
    return true;
}

bool hold_text(TableHold& h, std::size_t level, HeldKind kind, std::string_view data) {
    if (!take(h, 1 + 4 + data.size())) return false;
    std::string& out = h.levels[level];
    out += static_cast<char>(kind);
    put_bytes(out, data);
    return true;
}

bool hold_void(TableHold& h, std::size_t level, El id, const Token& t) {
    if (!take(h, 2 + tag_size(t))) return false;
    std::string& out = h.levels[level];
    out += static_cast<char>(HeldKind::void_element);
    out += static_cast<char>(id);
    put_tag(out, t);
    return true;
}

bool hold_untracked(TableHold& h, std::size_t level, std::uint32_t flags) {
    if (!take(h, 5)) return false;
    std::string& out = h.levels[level];
    out += static_cast<char>(HeldKind::untracked);
    put_u32(out, flags);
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
