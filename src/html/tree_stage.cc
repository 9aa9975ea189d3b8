#include "html/tree_stage.h"

namespace txtsieve::html {
namespace {

// Names are short: a byte loop after the length test beats a call to memcmp.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

const Attribute* find_attribute(const Token& t, std::string_view name) {
    for (const Attribute& a : t.attributes)
        if (same_name(a.name, name)) return &a;
    return nullptr;
}

void set_page_base(TreeState& s, std::string_view href) {
    s.base_seen = true;
    const std::string url = trim_url(href);
    s.url_resolved.clear();
    if (resolve_url(s.base_url, url, s.url_resolved)) {
        set_url_base(s.page_base, s.url_resolved);
    } else {
        set_url_base(s.page_base, url);  // taken only when absolute
    }
}

void tree_reset(TreeState& s, std::string_view base_url, Tokenizer* tokenizer) {
    s.tokenizer = tokenizer;
    // Parsed again only when it changes, not for every page.
    if (url_base_text(s.base_url) != base_url) set_url_base(s.base_url, base_url);
    clear_url_base(s.page_base);
    s.base_seen = false;
    s.stack.count = 0;
    s.foreign = s.told_foreign = false;
    s.stack.at[0].size = 0xFF;  // the sentinel's, which no key has
    s.left_out = s.open_p = s.templates = 0;
    s.raw = TreeState::Raw::none;
    s.title_seen = false;
    s.switch_state = false;
    s.skip_line_feed = false;
    s.finished = false;
    s.invisible = s.styled = s.flex_items = false;
    s.dest = 0;
    s.table_mode = s.table_route = s.plain_off = false;
    s.redirect_count = s.held_levels = 0;
    s.table_space.clear();
    hold_clear(s.hold);
    s.rules.clear();
    s.sheet.clear();
    s.html_names = {};
    s.body_names = {};
}

void read_names(const Token& t, ElementNames& names) {
    names.tag.assign(t.name);
    names.id.clear();
    names.classes.clear();
    for (const Attribute& a : t.attributes) {
        if (a.name == "id") {
            names.id.assign(a.value.substr(0, kMaxNameBytes));
        } else if (a.name == "class") {
            names.classes.assign(a.value.substr(0, kMaxNameBytes));
        }
    }
    names.bits = names_bits(names);
}

StyleEffect sheet_effect(TreeState& s) {
    const std::size_t depth = s.stack.size();
    // The element's bits are its ancestors' too, once it is on the stack.
    const std::uint64_t above = depth > 0 ? s.names[depth - 1].bits : 0;
    const StyleEffect effect = s.rules.match(
        s.tag_names, depth + 2,
        [&s, depth](std::size_t i) -> const ElementNames& {
            if (i < depth) return s.names[depth - 1 - i];
            return i == depth ? s.body_names : s.html_names;
        },
        above | s.body_names.bits | s.html_names.bits);
    s.tag_names.bits |= above;
    return effect;
}

void end_sheet(TreeState& s) {
    s.rules.add_sheet(s.sheet);
    s.sheet.clear();
    if (!s.styled && !s.rules.empty()) {
        s.styled = s.plain_off = true;
        // The elements open now were read before: their names are not known.
        if (s.names.size() < kMaxTreeDepth + 1) s.names.resize(kMaxTreeDepth + 1);
        for (std::size_t i = 0; i < s.stack.size(); ++i) s.names[i] = {};
    }
}

}  // namespace txtsieve::html
