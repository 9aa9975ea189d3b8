#pragma once

// The tree stage's rules, on a renderer given as a template parameter: the
// file to include where a renderer is plugged in (tree_stage.h says what a
// renderer has). Each token kind has one path: its commonest case inline,
// the rest in one function out of line that ends with after_token.

#include <utility>

#include "common/fast_paths.h"
#include "html/elements.h"
#include "html/tree_stage.h"

namespace txtsieve::html::tree {

// What an element did when it opened, so that closing it undoes exactly that;
// an element with none is popped without a look at what it is.
inline constexpr std::uint8_t kShown = 1 << 0;     // shown, and the renderer wants its opening and closing
inline constexpr std::uint8_t kLeftOut = 1 << 1;   // it is counted in left_out
inline constexpr std::uint8_t kTemplate = 1 << 2;  // it is counted in templates
inline constexpr std::uint8_t kHtmlIp = 1 << 3;    // foreign, but its content is HTML
inline constexpr std::uint8_t kTextIp = 1 << 4;    // MathML whose text and most tags are HTML
inline constexpr std::uint8_t kMore = 1 << 5;      // its entry's `more` has marks too
inline constexpr std::uint8_t kCountsP = 1 << 6;   // an HTML p, counted in open_p
inline constexpr std::uint8_t kTableMark = 1 << 7;  // a table, or pushed onto a table part: closing it settles the route (with kMore)

// The marks of `more`.
inline constexpr std::uint8_t kHidesVis = 1 << 0;      // it made visibility hidden, counted in left_out
inline constexpr std::uint8_t kShowsVis = 1 << 1;      // it made visibility visible again, one fewer in left_out
inline constexpr std::uint8_t kUnhides = 1 << 2;       // shown in what is left out (summary, svg text): one fewer
inline constexpr std::uint8_t kWantsSummary = 1 << 3;  // a closed details whose summary is yet to come
inline constexpr std::uint8_t kRedirects = 1 << 4;     // a table or an element moved out of one: it has a Redirect
inline constexpr std::uint8_t kBelowFlex = 1 << 5;     // the element below it lays out its children as blocks
inline constexpr std::uint8_t kFlexBox = 1 << 6;       // it lays out its children as blocks (flex, grid)
inline constexpr std::uint8_t kForeignEdge = 1 << 7;   // foreign below HTML, or HTML below foreign: closing it tells the tokenizer

inline constexpr std::uint8_t kHtml = 0, kSvg = 1, kMath = 2;

static_assert(el::kPlain < 1u << 16, "an element keeps the flags in sixteen bits");

// The elements the table calls plain only stand on the stack: the fast path
// of their start tags tells no renderer, and no rule below treats them by their id.
template <typename R>
constexpr bool plain_is_plain() {
    for (const ElementRow& row : kElementRows) {
        const std::uint32_t flags = element_info(row.name).flags;
        if ((flags & el::kPlain) != 0 &&
            (R::wants(row.id, flags) || row.id == El::svg || row.id == El::math || row.id == El::template_ ||
             row.id == El::title || row.id == El::html || row.id == El::head || row.id == El::body || row.id == El::li ||
             row.id == El::dd || row.id == El::dt || row.id == El::p || row.id == El::option || row.id == El::rt))
            return false;
    }
    return true;
}
static_assert((element_info("span").flags & el::kPlain) != 0 && (element_info("a").flags & el::kPlain) != 0 &&
              (element_info("code").flags & el::kPlain) != 0 && (element_info("font").flags & el::kPlain) != 0);

enum class Scope { normal, list_item, button, table };

inline El id_of(const OpenElement& e) { return static_cast<El>(e.id); }

// Whether an end tag of the name with this key closes the element.
inline bool matches(const OpenElement& e, const NameKey& key) {
    return ((e.lo ^ key.lo) | (e.hi ^ key.hi) | (e.size ^ key.size)) == 0;
}

// The three attributes every start tag is asked for, found in one pass.
struct CommonAttributes {
    const Attribute* href = nullptr;
    const Attribute* style = nullptr;
    bool hidden = false;
};

// Which of the three an attribute's name is, by its size and a word or two.
enum class CommonName : std::uint8_t { other, href, style, hidden };

inline CommonName common_name(std::string_view n) {
    constexpr std::uint64_t kHref = detail::load_little<4>("href");
    constexpr std::uint64_t kHidd = detail::load_little<4>("hidd"), kDden = detail::load_little<4>("dden");
    constexpr std::uint64_t kStyl = detail::load_little<4>("styl"), kTyle = detail::load_little<4>("tyle");
    const char* p = n.data();
    switch (n.size()) {
    case 4: return detail::load_little<4>(p) == kHref ? CommonName::href : CommonName::other;
    case 5:
        return detail::load_little<4>(p) == kStyl && detail::load_little<4>(p + 1) == kTyle ? CommonName::style
                                                                                           : CommonName::other;
    case 6:
        return detail::load_little<4>(p) == kHidd && detail::load_little<4>(p + 2) == kDden ? CommonName::hidden
                                                                                           : CommonName::other;
    default: return CommonName::other;
    }
}

inline CommonAttributes common_attributes(const Token& t) {
    CommonAttributes found;
    for (const Attribute& a : t.attributes) {
        switch (common_name(a.name)) {
        case CommonName::href:
            if (found.href == nullptr) found.href = &a;
            break;
        case CommonName::style:
            if (found.style == nullptr) found.style = &a;
            break;
        case CommonName::hidden: found.hidden = true; break;
        case CommonName::other: break;
        }
    }
    return found;
}

// What the plain start tag asks of its attributes: the href, and whether
// a hidden or style attribute sends it to plain_styled, which reads them
// again. Two words, so that it comes back in registers, where
// CommonAttributes comes back in memory and costs the caller a frame.
struct PlainAttributes {
    const Attribute* href = nullptr;
    bool styled = false;
};

inline PlainAttributes plain_attributes(const Token& t) {
    PlainAttributes found;
    for (const Attribute& a : t.attributes) {
        const CommonName kind = common_name(a.name);
        if (kind == CommonName::href) {
            if (found.href == nullptr) found.href = &a;
        } else if (kind != CommonName::other) {
            found.styled = true;
        }
    }
    return found;
}

inline bool is_heading(El id) { return id >= El::h1 && id <= El::h6; }

// What a start tag's style (its own, and the sheets') and hidden attribute say of it.
struct Look {
    bool hidden = false;  // display:none or the hidden attribute
    bool block = false;   // an inline element made a block
    Visibility visibility = Visibility::unset;
    bool rare = false;  // styled, or any of the others: push has more to do
    bool flex = false;  // its children are laid out as blocks
    bool inline_box = false;  // a block made inline
};

// Only inline elements are made blocks (buttons, selects and images among
// them): the others already are, or are told apart by their names (table
// parts, options), and a br or wbr breaks as it does anywhere.
inline bool may_become_block(ElementInfo info) {
    if ((info.flags & (el::kBlock | el::kParagraph | el::kList | el::kPre)) != 0) return false;
    switch (info.id) {
    case El::option:
    case El::optgroup:
    case El::li:
    case El::dd:
    case El::dt:
    case El::frameset:
    case El::colgroup:
    case El::col:
    case El::thead:
    case El::tbody:
    case El::tfoot:
    case El::tr:
    case El::td:
    case El::th:
    case El::br:
    case El::wbr: return false;
    default: return true;
    }
}

// Of the blocks, only those whose one rule is that they begin and end a
// line are made inline: not paragraphs (whose blank lines a browser's text
// keeps whatever their display), lists and their items, pre, table parts.
inline bool may_become_inline(ElementInfo info) {
    return (info.flags & (el::kBlock | el::kParagraph | el::kList | el::kPre)) == el::kBlock && info.id != El::li &&
           info.id != El::dd && info.id != El::dt && info.id != El::summary && info.id != El::details &&
           info.id != El::html && info.id != El::body && info.id != El::caption && info.id != El::plaintext;
}

// `in_flex`: the element is a child of one that lays out its children as
// blocks, which makes a block of it, as of one out of the flow.
inline Look look_of(bool hidden, const StyleEffect& effect, ElementInfo info, bool styled, bool in_flex) {
    const bool block = in_flex || makes_block(effect);
    Look look{hidden || effect.display == Display::none, block && may_become_block(info), effect.visibility, styled,
              makes_blocks_of_children(effect), !block && makes_inline(effect) && may_become_inline(info)};
    look.rare = styled || in_flex || look.block || look.visibility != Visibility::unset || look.flex || look.inline_box;
    return look;
}

// The look of a start tag with a style attribute, or of any once the sheets have rules.
[[gnu::noinline]] inline Look styled_look(TreeState& s, const Token& t, ElementInfo info,
                                          const CommonAttributes& common) {
    StyleEffect effect = common.style ? parse_declarations(common.style->value) : StyleEffect{};
    if (s.styled) {
        read_names(t, s.tag_names);
        effect = cascade(effect, sheet_effect(s));
    }
    return look_of(common.hidden, effect, info, s.styled, s.flex_items);
}

// The first html's and body's names, for the sheets' rules.
[[gnu::noinline]] inline void frame_names(TreeState& s, const Token& t, El id) {
    ElementNames& names = id == El::html ? s.html_names : s.body_names;
    if (names.tag.empty()) read_names(t, names);
}

// Visibility and blocks, as the element opens.
inline void mark_look(TreeState& s, OpenElement& e, Look look) {
    if (look.visibility == Visibility::hidden && !s.invisible) {
        s.invisible = true;
        ++s.left_out;
        e.marks |= kMore;
        e.more |= kHidesVis;
    } else if (look.visibility == Visibility::visible && s.invisible) {
        s.invisible = false;
        --s.left_out;
        e.marks |= kMore;
        e.more |= kShowsVis;
    }
    if (look.block && e.ns == kHtml) e.flags = static_cast<std::uint16_t>(e.flags | el::kBlock);
    if (look.inline_box && e.ns == kHtml) e.flags = static_cast<std::uint16_t>(e.flags & ~el::kBlock);
}

// Whether a start tag may take the plain path, in one flag the plain start tag tests.
inline void settle_plain(TreeState& s) { s.plain_off = s.table_mode || s.styled || s.flex_items; }

// Whether children are laid out as blocks, as the element opens: what it
// was below it, kept for closing it to restore; what it is inside it.
inline void mark_flex(TreeState& s, OpenElement& e, bool flex) {
    if (!s.flex_items && !flex) return;
    e.marks |= kMore;
    e.more = static_cast<std::uint8_t>(e.more | (s.flex_items ? kBelowFlex : 0) | (flex ? kFlexBox : 0));
    s.flex_items = flex;
    settle_plain(s);
}

// Whether a void element with this look is shown where it stands.
inline bool shows_void(const TreeState& s, Look look) {
    if (look.hidden) return false;
    if (s.left_out == 0) return look.visibility != Visibility::hidden;
    return s.left_out == 1 && s.invisible && look.visibility == Visibility::visible;
}

// Whether a <style> sheet is one for the screen: with no media, or all or screen.
inline bool screen_sheet(const Token& t) {
    const Attribute* media = find_attribute(t, "media");
    if (media == nullptr) return true;
    std::string_view m = media->value;
    while (!m.empty() && (m.front() == ' ' || m.front() == '\t' || m.front() == '\n')) m.remove_prefix(1);
    while (!m.empty() && (m.back() == ' ' || m.back() == '\t' || m.back() == '\n')) m.remove_suffix(1);
    return m.empty() || equals_ignoring_case(m, "all") || equals_ignoring_case(m, "screen");
}

inline bool is_boundary(const OpenElement& e, Scope scope) {
    if (e.ns != kHtml) return (e.marks & (kHtmlIp | kTextIp)) != 0 || id_of(e) == El::annotation_xml;
    const El id = id_of(e);
    if (scope == Scope::table) return id == El::html || id == El::table || id == El::template_;
    if ((e.flags & el::kScope) != 0) return true;
    if (scope == Scope::list_item) return id == El::ol || id == El::ul;
    if (scope == Scope::button) return id == El::button;
    return false;
}

// The index of the innermost open HTML element that `match` accepts, if it
// is in scope; -1 otherwise.
template <typename Match>
long find_in_scope(const TreeState& s, Scope scope, Match match) {
    for (std::size_t i = s.stack.size(); i-- > 0;) {
        const OpenElement& e = s.stack[i];
        if (e.ns == kHtml && match(id_of(e))) return static_cast<long>(i);
        if (is_boundary(e, scope)) return -1;
    }
    return -1;
}

inline long find_in_scope(const TreeState& s, Scope scope, El id) {
    return find_in_scope(s, scope, [id](El e) { return e == id; });
}

// --- Where events go ---

inline bool is_table_context(const OpenElement& e) {
    if (e.ns != kHtml) return false;
    const El id = id_of(e);
    if (id == El::table) return true;
    return (e.marks & kTableMark) != 0 &&
           (id == El::tbody || id == El::thead || id == El::tfoot || id == El::tr || id == El::colgroup);
}

inline void settle_route(TreeState& s) {
    s.table_mode = is_table_context(s.stack.back());
    s.table_route = s.table_mode || s.dest != 0;
    settle_plain(s);
}

// Where what the parser moves out of the innermost table goes: where the
// table itself went. Only while table_mode, when the innermost redirect is that table's.
inline std::uint8_t fostered_dest(const TreeState& s) { return s.redirects[s.redirect_count - 1].restore; }

// Whether a start tag met while table_mode is moved out of the table.
inline bool is_fostered(El id, const Token& t) {
    switch (id) {
    case El::caption:
    case El::colgroup:
    case El::col:
    case El::tbody:
    case El::thead:
    case El::tfoot:
    case El::tr:
    case El::td:
    case El::th:
    case El::table:
    case El::template_:
    case El::style:
    case El::script:
    case El::form: return false;
    case El::input: {
        const Attribute* type = find_attribute(t, "type");
        return !(type && equals_ignoring_case(type->value, "hidden"));
    }
    default: return true;
    }
}

// Whether the renderer reads the start tag of an element it is told opened;
// one that says it does not gets an empty tag from a held table.
template <typename R>
constexpr bool reads_tag(El id) {
    if constexpr (requires { R::reads_tag(id); }) {
        return R::reads_tag(id);
    } else {
        return true;
    }
}

// Past the bound, everything held is handed on as it stands, and the
// tables open go on in source order.
template <typename R>
[[gnu::noinline]] void give_up_holding(TreeStage<R>& s) {
    for (std::size_t i = s.redirect_count; i-- > 0;) {
        TreeState::Redirect& r = s.redirects[i];
        if (r.level != 0) {
            if (r.restore == 0) {
                hold_replay<R, OpenElement>(s.hold, r.level - 1u, s.renderer);
            } else {
                hold_move(s.hold, r.level - 1u, r.restore - 1u);
            }
            r.level = 0;
        }
        r.restore = 0;
    }
    s.held_levels = 0;
    s.dest = 0;
    s.table_route = s.table_mode;
}

template <typename R>
[[gnu::noinline]] void emit_open_at(TreeStage<R>& s, std::uint8_t dest, const OpenElement& e, const Token& t) {
    // The plain twin keeps every start tag.
    const bool bare = !TXTSIEVE_PLAIN_PATHS && !reads_tag<R>(id_of(e));
    if (dest != 0 && (bare ? hold_bare_open(s.hold, dest - 1u, e) : hold_open(s.hold, dest - 1u, e, t))) return;
    if (dest != 0) give_up_holding(s);
    s.renderer.open(e, t);
}

template <typename R>
[[gnu::noinline]] void emit_close_at(TreeStage<R>& s, std::uint8_t dest, const OpenElement& e) {
    if (dest != 0 && hold_close(s.hold, dest - 1u, e)) return;
    if (dest != 0) give_up_holding(s);
    s.renderer.close(e);
}

template <typename R>
[[gnu::noinline]] void emit_text_at(TreeStage<R>& s, std::uint8_t dest, HeldKind kind, std::string_view data) {
    if (dest != 0 && hold_text(s.hold, dest - 1u, kind, data)) return;
    if (dest != 0) give_up_holding(s);
    if (kind == HeldKind::link) return s.renderer.link(data);
    s.renderer.text(data);
}

template <typename R>
[[gnu::noinline]] void emit_void_at(TreeStage<R>& s, std::uint8_t dest, El id, const Token& t) {
    if (dest != 0 && hold_void(s.hold, dest - 1u, id, t)) return;
    if (dest != 0) give_up_holding(s);
    s.renderer.void_element(id, t);
}

template <typename R>
[[gnu::noinline]] void emit_untracked_at(TreeStage<R>& s, std::uint8_t dest, std::uint32_t flags) {
    if (dest != 0 && hold_untracked(s.hold, dest - 1u, flags)) return;
    if (dest != 0) give_up_holding(s);
    s.renderer.untracked(flags);
}

template <typename R>
inline void emit_open(TreeStage<R>& s, const OpenElement& e, const Token& t) {
    if (s.dest == 0) [[likely]]
        return s.renderer.open(e, t);
    emit_open_at(s, s.dest, e, t);
}

template <typename R>
[[gnu::always_inline]] inline void emit_close(TreeStage<R>& s, const OpenElement& e) {
    if (s.dest == 0) [[likely]]
        return s.renderer.close(e);
    // Held in place; the call only past the bound.
    if (!hold_close(s.hold, s.dest - 1u, e)) emit_close_at(s, s.dest, e);
}

// Where a tag's own events go: out of the table while table_mode, unless a table may hold it.
inline std::uint8_t dest_of_tag(const TreeState& s, El id, const Token& t) {
    return s.table_mode && is_fostered(id, t) ? fostered_dest(s) : s.dest;
}

// White space held in a table goes into it once anything but text follows.
template <typename R>
[[gnu::noinline]] void flush_table_space(TreeStage<R>& s) {
    if (s.left_out == 0) emit_text_at(s, s.dest, HeldKind::text, s.table_space);
    s.table_space.clear();
}

template <typename R>
inline void end_text_run(TreeStage<R>& s) {
    if (!s.table_space.empty()) [[unlikely]]
        flush_table_space(s);
}

// What the tokenizer must be told once a token's events are through, and
// the renderer's own settling: every path but the commonest ends here.
template <typename R>
void after_token(TreeStage<R>& s) {
    s.renderer.settled();
    if (s.switch_state) tokenizer_set_state(*s.tokenizer, s.switch_to);
    s.switch_state = false;
    if (s.foreign != s.told_foreign) {
        s.told_foreign = s.foreign;
        tokenizer_set_foreign(*s.tokenizer, s.foreign);
    }
}

// --- The stack ---

// What closing an element undoes, for one whose marks say it did anything.
template <typename R>
[[gnu::noinline]] void undo_table_mark(TreeStage<R>& s, const OpenElement& e) {
    if ((e.more & kRedirects) != 0) {
        const TreeState::Redirect r = s.redirects[--s.redirect_count];
        s.dest = r.restore;
        if (r.level != 0) {
            // A held table is whole: it goes where it would have gone, after what was moved out of it.
            --s.held_levels;
            if (r.restore == 0) {
                hold_replay<R, OpenElement>(s.hold, r.level - 1u, s.renderer);
            } else {
                hold_move(s.hold, r.level - 1u, r.restore - 1u);
            }
        }
    }
    settle_route(s);
}

template <typename R>
[[gnu::always_inline]] inline void undo(TreeStage<R>& s, const OpenElement& e) {
    if ((e.marks & kShown) != 0) emit_close(s, e);
    if ((e.marks & kLeftOut) != 0) --s.left_out;
    if ((e.marks & kTemplate) != 0) --s.templates;
    if ((e.marks & kCountsP) != 0) --s.open_p;
    if ((e.marks & kMore) != 0) {
        if ((e.more & kHidesVis) != 0) {
            --s.left_out;
            s.invisible = false;
        }
        if ((e.more & kShowsVis) != 0) {
            ++s.left_out;
            s.invisible = true;
        }
        if ((e.more & kUnhides) != 0) ++s.left_out;
        if ((e.more & (kBelowFlex | kFlexBox)) != 0) {
            s.flex_items = (e.more & kBelowFlex) != 0;
            settle_plain(s);
        }
        // Within kMore, which every table mark comes with: no test outside tables.
        if ((e.marks & kTableMark) != 0) undo_table_mark(s, e);
    }
}

template <typename R>
[[gnu::noinline]] void undo_marks(TreeStage<R>& s, const OpenElement& e) {
    undo(s, e);
}

template <typename R>
void pop(TreeStage<R>& s) {
    const OpenElement e = s.stack.back();
    --s.stack.count;
    s.foreign = e.below_foreign;
    if (e.marks != 0) undo_marks(s, e);
}

template <typename R>
void pop_until(TreeStage<R>& s, long index) {
    while (static_cast<long>(s.stack.size()) > index) pop(s);
}

// The first summary of a closed details, and the text and foreignObject of
// an svg (not those within another), are shown where the rest is left out,
// the svg's as blocks.
inline void unhide(TreeState& s, OpenElement& e, const NameKey& key, ElementInfo info) {
    constexpr NameKey kText = name_key("text");
    bool shown = false;
    if (e.ns == kHtml && info.id == El::option) {
        // An option of a select, not within another option.
        for (std::size_t i = s.stack.size(); i-- > 0;) {
            const OpenElement& a = s.stack[i];
            if ((a.marks & kMore) != 0 && (a.more & kUnhides) != 0) break;
            if (a.ns == kHtml && id_of(a) == El::select) {
                shown = true;
                break;
            }
        }
    } else if (e.ns == kHtml) {
        OpenElement& parent = s.stack.back();  // the sentinel has no marks
        if ((parent.more & kWantsSummary) != 0) {
            parent.more = static_cast<std::uint8_t>(parent.more & ~kWantsSummary);
            shown = true;
        }
    } else if (info.id == El::foreignobject || (key.lo == kText.lo && key.hi == kText.hi && key.size == kText.size)) {
        for (std::size_t i = s.stack.size(); i-- > 0;) {
            const OpenElement& a = s.stack[i];
            if ((a.marks & kMore) != 0 && (a.more & kUnhides) != 0) break;
            if (a.ns == kSvg && id_of(a) == El::svg) {
                shown = true;
                break;
            }
        }
    }
    if (shown) {
        --s.left_out;
        e.marks |= kMore;
        e.more |= kUnhides;
        // Each svg text is laid out on its own, as a block is.
        if (e.ns == kSvg) e.flags = static_cast<std::uint16_t>(e.flags | el::kBlock);
    }
}

// Out of line, so that push stays small: what few elements need as they
// open, before and after whether they are shown is known.
[[gnu::noinline]] inline void open_rare(TreeState& s, OpenElement& e, const Token& t, const NameKey& key,
                                        ElementInfo info, Look look) {
    mark_look(s, e, look);
    if (e.ns == kHtml ? info.id == El::summary || info.id == El::option : e.ns == kSvg) unhide(s, e, key, info);
    if (s.table_mode) {
        e.marks |= kTableMark | kMore;
        // Foreign content met here is its svg or math element.
        if (e.ns != kHtml || is_fostered(info.id, t)) {
            // Moved before the table: it, and what it holds, go where the table went.
            const std::uint8_t to = fostered_dest(s);
            s.redirects[s.redirect_count++] = {s.dest, 0};
            s.dest = to;
            e.marks |= kMore;
            e.more |= kRedirects;
        }
    }
    if (e.ns == kHtml && info.id == El::table) {
        // Held, when a level is free, until it closes.
        e.marks |= kTableMark | kMore;
        e.more |= kRedirects;
        TreeState::Redirect r{s.dest, 0};
        if (s.held_levels < kMaxHeldLevels) {
            r.level = static_cast<std::uint8_t>(++s.held_levels);
            s.dest = r.level;
        }
        s.redirects[s.redirect_count++] = r;
    }
    // The entry is about to be the innermost: the route is settled here,
    // so that push tests nothing of tables.
    if ((e.marks & kTableMark) != 0) {
        s.table_mode = is_table_context(e);
        s.table_route = s.table_mode || s.dest != 0;
        settle_plain(s);
    }
}

[[gnu::noinline]] inline void opened_rare(TreeState& s, OpenElement& e, const Token& t, ElementInfo info) {
    // A closed details shows its summary alone.
    if (e.ns == kHtml && info.id == El::details && (e.marks & kLeftOut) == 0 && find_attribute(t, "open") == nullptr) {
        e.marks |= kLeftOut;
        e.more |= kWantsSummary;
        ++s.left_out;
    }
    if (s.styled) std::swap(s.names[s.stack.count], s.tag_names);
}

// Inline where it is called: for the commonest blocks its own frame cost
// about as much as its work.
template <typename R>
[[gnu::always_inline]] inline void push(TreeStage<R>& s, const Token& t, const NameKey& key, ElementInfo info,
                                        std::uint8_t ns, Look look) {
    if (s.stack.size() >= kMaxTreeDepth) {
        // Too deep to track: the renderer is still told.
        if (s.left_out == 0) emit_untracked_at(s, dest_of_tag(s, info.id, t), info.flags);
        return;
    }
    OpenElement e;
    e.lo = key.lo;
    e.hi = key.hi;
    e.size = static_cast<std::uint8_t>(key.size);
    e.id = static_cast<std::uint8_t>(info.id);
    e.ns = ns;
    e.flags = static_cast<std::uint16_t>(ns == kHtml ? info.flags : (info.id == El::svg ? el::kLeftOut : 0));
    if ((e.flags & el::kLeftOut) != 0 || look.hidden) {
        e.marks |= kLeftOut;
        ++s.left_out;
    }
    // One test for what most elements do not need.
    const bool rare = look.rare || s.table_mode || ns != kHtml || (info.flags & el::kShowsPart) != 0;
    if (rare) [[unlikely]]
        open_rare(s, e, t, key, info, look);
    if (ns == kHtml && info.id == El::template_) {
        e.marks |= kTemplate;
        ++s.templates;
    }
    if (ns == kSvg && (info.id == El::foreignobject || info.id == El::desc || info.id == El::title)) e.marks |= kHtmlIp;
    if (ns == kMath) {
        if (info.id == El::mi || info.id == El::mo || info.id == El::mn || info.id == El::ms || info.id == El::mtext)
            e.marks |= kTextIp;
        if (info.id == El::annotation_xml) {
            const Attribute* encoding = find_attribute(t, "encoding");
            if (encoding && (equals_ignoring_case(encoding->value, "text/html") ||
                             equals_ignoring_case(encoding->value, "application/xhtml+xml")))
                e.marks |= kHtmlIp;
        }
    }
    if (s.left_out == 0 && R::wants(info.id, e.flags)) e.marks |= kShown;
    if (rare) [[unlikely]]
        opened_rare(s, e, t, info);
    if (ns == kHtml && info.id == El::p) {
        e.marks |= kCountsP;
        ++s.open_p;
    }
    if (rare) [[unlikely]]
        mark_flex(s, e, look.flex && ns == kHtml);
    e.below_foreign = s.foreign;
    s.foreign = ns != kHtml;
    if (e.below_foreign != s.foreign) {
        e.marks |= kMore;
        e.more |= kForeignEdge;
    }
    OpenElement& top = s.stack.at[++s.stack.count];
    top = e;
    // The line feed just after the start tag is no text (shown or not, it is dropped).
    if ((e.flags & el::kPre) != 0) s.skip_line_feed = true;
    if ((e.marks & kShown) != 0) emit_open(s, top, t);
}

// --- Links ---

// Out of line: the inline start tag calls it.
template <typename R>
[[gnu::noinline]] void put_link(TreeStage<R>& s, std::string_view href) {
    const std::string_view url = resolve_link(s, href);
    if (url.empty()) return;
    if (s.dest == 0) [[likely]]
        return s.renderer.link(url);
    if (!hold_text(s.hold, s.dest - 1u, HeldKind::link, url)) emit_text_at(s, s.dest, HeldKind::link, url);
}

template <typename R>
void link_of(TreeStage<R>& s, const Token& t, ElementInfo info, const CommonAttributes& common) {
    if (common.href && s.templates == 0) {
        if (s.table_mode && is_fostered(info.id, t)) {
            const std::string_view url = resolve_link(s, common.href->value);
            if (!url.empty()) emit_text_at(s, fostered_dest(s), HeldKind::link, url);
        } else if (info.id != El::base) {
            put_link(s, common.href->value);
        } else if (!s.base_seen) {
            set_page_base(s, common.href->value);
        }
    }
}

// --- Tags ---

// What a few start tags do as the table and select modes have it; true
// when the tag is ignored.
template <typename R>
[[gnu::noinline]] bool table_and_select_rules(TreeStage<R>& s, El id) {
    // Within a table's own modes (no cell or caption between), a table part
    // ends what was moved out of the table, and a table ends the table.
    // A cell or caption is only ever opened in a table (or a template): then a table is open.
    long context = -1;
    bool in_table = false;
    // With no table open (each is redirected) and no template, the search finds nothing.
    const bool none_open = !TXTSIEVE_PLAIN_PATHS && s.redirect_count == 0 && s.templates == 0;
    if (!none_open && id != El::select && id != El::input && id != El::keygen && id != El::textarea) {
        for (std::size_t i = s.stack.size(); i-- > 0;) {
            const OpenElement& e = s.stack[i];
            if (is_table_context(e)) {
                context = static_cast<long>(i);
                in_table = true;
                break;
            }
            if (e.ns != kHtml) continue;
            const El open = id_of(e);
            if (open == El::td || open == El::th || open == El::caption || open == El::template_) {
                in_table = true;
                break;
            }
            if (open == El::table || open == El::html) {
                in_table = open == El::table;  // a table left by what it holds
                break;
            }
        }
    }
    if (context >= 0 && id != El::form && id != El::table) pop_until(s, context + 1);
    switch (id) {
    case El::table:
        if (context >= 0) {
            const long table = find_in_scope(s, Scope::table, El::table);
            if (table >= 0) pop_until(s, table);
        }
        return false;
    case El::form: return context >= 0 && s.table_mode;  // it would stand empty in the table
    case El::select:
    case El::input:
    case El::keygen:
    case El::textarea: {
        // One of these ends an open select; a select itself is then ignored.
        const long select = find_in_scope(s, Scope::normal, El::select);
        if (select >= 0) pop_until(s, select);
        return select >= 0 && id == El::select;
    }
    default:
        // Table parts outside a table are ignored (in a template, they are left out anyway).
        return !in_table && s.templates == 0;
    }
}

// The start tags table_and_select_rules reads, by id: one load, where a
// case of the switch beside them would make it a jump table.
inline constexpr std::array<bool, 256> kTableRuleTags = [] {
    std::array<bool, 256> at{};
    for (El id : {El::caption, El::colgroup, El::col, El::tbody, El::thead, El::tfoot, El::tr, El::td, El::th,
                  El::table, El::form, El::select, El::input, El::keygen, El::textarea})
        at[static_cast<std::uint8_t>(id)] = true;
    return at;
}();

// A cell with no row opens one.
template <typename R>
[[gnu::noinline]] void imply_row(TreeStage<R>& s) {
    Token row;
    row.kind = TokenKind::start_tag;
    row.name = "tr";
    constexpr NameKey kKey = name_key("tr");
    constexpr ElementInfo kInfo = element_info(kKey);
    ElementNames cell;
    if (s.styled) {
        // The sheets' names of the row, not those of the cell read already.
        std::swap(cell, s.tag_names);
        read_names(row, s.tag_names);
    }
    push(s, row, kKey, kInfo, kHtml, Look{false, false, Visibility::unset, true});
    if (s.styled) std::swap(cell, s.tag_names);
}

// A void element made a block (an image as a flex item, or by its style)
// stands on lines of its own, if it is one that has a box at all: an image,
// an embed, an input but a hidden one.
template <typename R>
[[gnu::noinline]] void void_block(TreeStage<R>& s, const Token& t, ElementInfo info) {
    bool box = info.id == El::img || info.id == El::image || info.id == El::embed;
    if (info.id == El::input) {
        const Attribute* type = find_attribute(t, "type");
        box = type == nullptr || !equals_ignoring_case(type->value, "hidden");
    }
    OpenElement e;
    e.id = static_cast<std::uint8_t>(info.id);
    e.flags = static_cast<std::uint16_t>(info.flags | el::kBlock);
    box = box && R::wants(info.id, e.flags);
    const std::uint8_t dest = s.table_route ? dest_of_tag(s, info.id, t) : s.dest;
    if (box) emit_open_at(s, dest, e, t);
    emit_void_at(s, dest, info.id, t);
    if (box) emit_close_at(s, dest, e);
}

// Inline in both of its callers, so that the start tags of HTML content
// pay for one frame, not two.
template <typename R>
[[gnu::always_inline]] inline void html_start_tag(TreeStage<R>& s, const Token& t, const NameKey& key,
                                                  ElementInfo info, Look look) {
    const El id = info.id;
    switch (id) {
    case El::html:
    case El::body:
        if (!t.attributes.empty()) frame_names(s, t, id);
        // The page's frame: nothing of its own to show, but a body that is
        // a flex or grid container makes blocks of what it holds.
        if (id == El::body && look.flex && s.stack.empty()) s.flex_items = s.plain_off = true;
        return;
    case El::head: return;
    case El::svg:
    case El::math:
        if (!t.self_closing) push(s, t, key, info, id == El::svg ? kSvg : kMath, look);
        return;
    case El::dialog:
        if (find_attribute(t, "open") == nullptr) look.hidden = true;  // a dialog is shown only open
        break;
    default: break;
    }
    if (kTableRuleTags[static_cast<std::uint8_t>(id)]) [[unlikely]] {
        if (table_and_select_rules(s, id)) return;
    }
    // The implied end tags.
    if ((info.flags & el::kClosesP) != 0 && s.open_p > 0) {
        const long p = find_in_scope(s, Scope::button, El::p);
        if (p >= 0) pop_until(s, p);
    }
    switch (id) {
    case El::li:
    case El::dd:
    case El::dt:
        // The innermost item of the same kind, unless a block other than these lies between.
        for (std::size_t i = s.stack.size(); i-- > 0;) {
            const OpenElement& e = s.stack[i];
            const El open = id_of(e);
            if (e.ns == kHtml && (id == El::li ? open == El::li : open == El::dd || open == El::dt)) {
                pop_until(s, static_cast<long>(i));
                break;
            }
            if (e.ns != kHtml || ((e.flags & el::kSpecial) != 0 && open != El::address && open != El::div && open != El::p))
                break;
        }
        break;
    case El::h1:
    case El::h2:
    case El::h3:
    case El::h4:
    case El::h5:
    case El::h6:
        if (s.stack.back().ns == kHtml && is_heading(id_of(s.stack.back()))) pop(s);  // the sentinel is none
        break;
    case El::option:
    case El::optgroup:
        if (id_of(s.stack.back()) == El::option) pop(s);
        break;
    case El::rp:
    case El::rt:
        // Inside a ruby, each ends the one before.
        if ((id_of(s.stack.back()) == El::rp || id_of(s.stack.back()) == El::rt) && s.stack.back().ns == kHtml &&
            find_in_scope(s, Scope::normal, El::ruby) >= 0)
            pop(s);
        break;
    case El::td:
    case El::th: {
        const long cell = find_in_scope(s, Scope::table, [](El e) { return e == El::td || e == El::th; });
        if (cell >= 0) pop_until(s, cell);
        if (s.table_mode && id_of(s.stack.back()) != El::tr) imply_row(s);
        break;
    }
    case El::tr: {
        const long row = find_in_scope(s, Scope::table, El::tr);
        if (row >= 0) pop_until(s, row);
        break;
    }
    case El::thead:
    case El::tbody:
    case El::tfoot: {
        const long part = find_in_scope(s, Scope::table, [](El e) { return e == El::thead || e == El::tbody || e == El::tfoot || e == El::tr; });
        if (part >= 0) pop_until(s, part);
        break;
    }
    default: break;
    }
    // Elements whose text the tokenizer reads otherwise.
    if ((info.flags & (el::kRcdata | el::kRawtext | el::kScriptData | el::kPlaintext)) != 0 && !t.self_closing) {
        s.switch_state = true;
        s.switch_to = (info.flags & el::kRcdata) != 0      ? State::rcdata
                        : (info.flags & el::kRawtext) != 0   ? State::rawtext
                        : (info.flags & el::kScriptData) != 0 ? State::script_data
                                                              : State::plaintext;
        if (id == El::title) {
            s.raw = !s.title_seen && s.left_out == 0 && !look.hidden && s.renderer.takes_title() ? TreeState::Raw::title
                                                                                           : TreeState::Raw::drop;
            s.title_seen = true;
            return;
        }
        if ((info.flags & el::kLeftOut) != 0) {
            // A sheet applies from where it stands; none in a template.
            s.raw = id == El::style && s.templates == 0 && screen_sheet(t) ? TreeState::Raw::sheet
                                                                           : TreeState::Raw::drop;
            return;
        }
    }
    if ((info.flags & el::kVoid) != 0) {
        if (!shows_void(s, look)) return;
        if (!look.block) [[likely]] {
            if (!s.table_route) [[likely]]
                return s.renderer.void_element(id, t);
            return emit_void_at(s, dest_of_tag(s, id, t), id, t);
        }
        void_block(s, t, info);
        return;
    }
    push(s, t, key, info, kHtml, look);
}

// An end tag for which the element must be in `scope`; a stray one is ignored.
template <typename R>
void close_in_scope(TreeStage<R>& s, Scope scope, El id) {
    const long at = find_in_scope(s, scope, id);
    if (at >= 0) pop_until(s, at);
}

template <typename R>
void html_end_tag(TreeStage<R>& s, const Token& t, const NameKey& key, ElementInfo info) {
    const El id = info.id;
    switch (id) {
    case El::html:
    case El::head:
    case El::body: return;
    case El::br: {
        Token as_start = t;
        as_start.kind = TokenKind::start_tag;
        as_start.attributes = {};
        if (s.left_out == 0) emit_void_at(s, dest_of_tag(s, El::br, as_start), El::br, as_start);
        return;
    }
    case El::p: {
        const long p = s.open_p > 0 ? find_in_scope(s, Scope::button, El::p) : -1;
        if (p >= 0) {
            pop_until(s, p);
        } else if (s.left_out == 0) {
            // A stray </p> stands for an empty paragraph.
            constexpr ElementInfo kP = element_info("p");
            if constexpr (R::wants(El::p, kP.flags)) {
                OpenElement e;
                e.id = static_cast<std::uint8_t>(El::p);
                e.flags = static_cast<std::uint16_t>(kP.flags);
                Token empty = t;
                empty.kind = TokenKind::start_tag;
                empty.attributes = {};
                // Read again for the close: the open may have given up holding.
                emit_open_at(s, dest_of_tag(s, El::p, empty), e, empty);
                emit_close_at(s, dest_of_tag(s, El::p, empty), e);
            }
        }
        return;
    }
    case El::li: close_in_scope(s, Scope::list_item, El::li); return;
    case El::td:
    case El::th:
    case El::tr:
    case El::thead:
    case El::tbody:
    case El::tfoot:
    case El::table:
    case El::caption: close_in_scope(s, Scope::table, id); return;
    default: break;
    }
    if (is_heading(id)) {
        const long at = find_in_scope(s, Scope::normal, is_heading);
        if (at >= 0) pop_until(s, at);
        return;
    }
    if (id == El::template_) {
        // Whatever scopes its content opened, a template ends at its end tag.
        for (std::size_t i = s.stack.size(); i-- > 0;) {
            if (s.stack[i].ns == kHtml && id_of(s.stack[i]) == El::template_) return pop_until(s, static_cast<long>(i));
        }
        return;
    }
    if ((info.flags & el::kBlock) != 0 || id == El::button || id == El::applet ||
        id == El::marquee || id == El::object || id == El::dd || id == El::dt) {
        close_in_scope(s, Scope::normal, id);
        return;
    }
    // Any other end tag closes the innermost element of its name, unless a
    // special element lies in between.
    for (std::size_t i = s.stack.size(); i-- > 0;) {
        const OpenElement& e = s.stack[i];
        if (e.ns == kHtml && matches(e, key)) {
            pop_until(s, static_cast<long>(i));
            return;
        }
        if (e.ns != kHtml || (e.flags & el::kSpecial) != 0) return;
    }
}

// Whether a start tag is read by the rules of foreign content.
inline bool in_foreign_content(const TreeState& s, El id) {
    const OpenElement& top = s.stack.back();
    if (top.ns == kHtml) return false;
    if ((top.marks & kTextIp) != 0 && id != El::mglyph && id != El::malignmark) return false;
    if (top.ns == kMath && id_of(top) == El::annotation_xml && id == El::svg) return false;
    return (top.marks & kHtmlIp) == 0;
}

// Pops foreign elements until HTML, or a point where HTML may stand, is current.
template <typename R>
void leave_foreign_content(TreeStage<R>& s) {
    while (!s.stack.empty() && s.stack.back().ns != kHtml && (s.stack.back().marks & (kHtmlIp | kTextIp)) == 0) pop(s);
}

// A start tag inside foreign content.
template <typename R>
[[gnu::noinline]] void foreign_start_tag(TreeStage<R>& s, const Token& t, const NameKey& key, ElementInfo info,
                                         Look look) {
    if (in_foreign_content(s, info.id)) {
        const bool breakout = (info.flags & el::kBreakout) != 0 ||
                              (info.id == El::font && (find_attribute(t, "color") || find_attribute(t, "face") ||
                                                       find_attribute(t, "size")));
        if (!breakout) {
            if (!t.self_closing) push(s, t, key, info, s.stack.back().ns, look);
            return;
        }
        leave_foreign_content(s);
    }
    html_start_tag(s, t, key, info, look);
}

// The commonest tag, an inline element in HTML content, only stands on the
// stack; its entry has marks only when it is hidden. A renderer that wants
// some of the plain elements (Markdown's emphasis, code and links) is told
// of those by the slow path; for the others the test is compiled away.
template <typename R>
inline bool is_plain_here(const TreeState& s, ElementInfo info) {
    if constexpr (!plain_is_plain<R>())
        if (R::wants(info.id, info.flags)) return false;
    return (info.flags & el::kPlain) != 0 && !s.foreign && !s.plain_off &&
           s.stack.size() < kMaxTreeDepth;
}

// Any start tag but a plain one (in tree_token_plain, every one: a plain
// element goes through the general rules to the same push). The key comes
// word by word, in registers: whole, it would be handed on in memory.
template <typename R>
[[gnu::noinline]] void start_tag_slow(TreeStage<R>& s, const Token& t, std::uint64_t lo, std::uint64_t hi,
                                      std::uint32_t size, ElementInfo info) {
    s.skip_line_feed = false;
    end_text_run(s);  // first, so that nothing is kept across the call
    const NameKey key{lo, hi, size};
    const CommonAttributes common = t.attributes.empty() ? CommonAttributes{} : common_attributes(t);
    link_of(s, t, info, common);
    Look look{common.hidden, false, Visibility::unset, false, false, false};
    if (common.style != nullptr || s.styled) [[unlikely]] {
        look = styled_look(s, t, info, common);
    } else if (s.flex_items) [[unlikely]] {
        look.block = may_become_block(info);
        look.rare = true;  // push keeps what the children are
    }
    if (!s.foreign) {
        html_start_tag(s, t, key, info, look);
    } else {
        foreign_start_tag(s, t, key, info, look);
    }
    after_token(s);
}

// A plain element, on the stack already, with the hidden or a style
// attribute: its link, as any plain element's, then its look, as push has
// it for any element.
template <typename R>
[[gnu::noinline]] void plain_styled(TreeStage<R>& s, const Token& t, ElementInfo info) {
    const CommonAttributes common = t.attributes.empty() ? CommonAttributes{} : common_attributes(t);
    if (common.href && s.templates == 0) put_link(s, common.href->value);
    OpenElement& e = s.stack.back();
    const Look look = look_of(common.hidden,
                              common.style ? parse_declarations(common.style->value) : StyleEffect{}, info, false,
                              false);
    if (look.hidden && (e.marks & kLeftOut) == 0) {
        e.marks |= kLeftOut;
        ++s.left_out;
    }
    mark_look(s, e, look);
    mark_flex(s, e, look.flex);
    if (s.left_out == 0 && (e.flags & el::kBlock) != 0) {
        e.marks |= kShown;
        emit_open(s, e, t);
    }
    after_token(s);
}

template <typename R>
inline void start_tag(TreeStage<R>& s, const Token& t) {
    const NameKey key = name_key(t.name);
    const ElementInfo info = element_info(key);
    // A plain element in HTML content tells the renderer nothing, and leaves the content HTML.
    if (!is_plain_here<R>(s, info)) return start_tag_slow(s, t, key.lo, key.hi, key.size, info);
    s.skip_line_feed = false;
    // The entry is written before the attributes are read, so that the key
    // is not kept in registers, or saved, across their loop.
    OpenElement& e = s.stack.at[++s.stack.count];
    e = OpenElement{key.lo, key.hi, static_cast<std::uint16_t>(info.flags), static_cast<std::uint8_t>(key.size),
                    static_cast<std::uint8_t>(info.id), kHtml, 0, false};
    // Nothing is left to do after any of the calls, so that none needs a frame here.
    if (t.attributes.empty()) return;
    const PlainAttributes found = plain_attributes(t);
    if (found.styled) [[unlikely]]
        return plain_styled(s, t, info);
    if (found.href && s.templates == 0) put_link(s, found.href->value);  // a plain element is no base
}

// An end tag that closes the innermost element, which did something as it
// opened, or whose closing changes the content from foreign to HTML or back.
template <typename R>
[[gnu::noinline]] void pop_innermost(TreeStage<R>& s) {
    s.skip_line_feed = false;
    // As pop, with what the entry undoes inline.
    const OpenElement e = s.stack.back();
    // White space is held only where a table part, which has a table mark, is innermost.
    if ((e.marks & kTableMark) != 0) end_text_run(s);
    --s.stack.count;
    s.foreign = e.below_foreign;
    undo(s, e);
    after_token(s);
}

// An end tag that does not close the innermost element, or ends raw text
// (in tree_token_plain, every one: the rules of any name close the innermost
// element first when it matches).
template <typename R>
[[gnu::noinline]] void end_tag_slow(TreeStage<R>& s, const Token& t) {
    s.skip_line_feed = false;
    end_text_run(s);
    if (s.raw != TreeState::Raw::none) {
        // The tokenizer ends raw text only at its element's own end tag.
        if (s.raw == TreeState::Raw::title) s.renderer.title_close();
        if (s.raw == TreeState::Raw::sheet) end_sheet(s);
        s.raw = TreeState::Raw::none;
        return after_token(s);
    }
    const NameKey key = name_key(t.name);
    const ElementInfo info = element_info(key);
    if (s.stack.back().ns == kHtml) {
        html_end_tag(s, t, key, info);
    } else if (info.id == El::br || info.id == El::p) {
        leave_foreign_content(s);
        html_end_tag(s, t, key, info);
    } else {
        for (std::size_t i = s.stack.size() - 1;; --i) {
            if (matches(s.stack[i], key)) {
                pop_until(s, static_cast<long>(i));
                break;
            }
            if (i == 0) break;
            if (s.stack[i - 1].ns == kHtml) {
                html_end_tag(s, t, key, info);
                break;
            }
        }
    }
    after_token(s);
}

template <typename R>
inline void end_tag(TreeStage<R>& s, const Token& t) {
    if (s.raw == TreeState::Raw::none) {
        // The commonest end tag closes the innermost element, and then whatever
        // its name's rules, in HTML or foreign content, close that one alone; it
        // is told by its key, with no lookup. The sentinel matches no key. One
        // whose closing changes the content between HTML and foreign has marks.
        const OpenElement& top = s.stack.back();
        if (matches(top, name_key(t.name))) {
            if (top.marks != 0) return pop_innermost(s);
            s.skip_line_feed = false;
            --s.stack.count;
            return;
        }
    }
    end_tag_slow(s, t);
}

// Text where a table part is the innermost element: white space stays in
// the table (held until what follows tells), the rest of the run is moved
// out of it, white space and all, as the parser does.
template <typename R>
void table_text(TreeStage<R>& s, std::string_view data) {
    bool space = true;
    for (char c : data) space = space && (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
    if (space) {
        // An endless run of it is let into the table past a bound.
        if (s.table_space.size() + data.size() > kMaxTableSpace) flush_table_space(s);
        if (data.size() > kMaxTableSpace) return emit_text_at(s, s.dest, HeldKind::text, data);
        s.table_space.append(data);
        return;
    }
    if (s.left_out == 0) {
        // Where is read again for the second: the first may have given up holding.
        if (!s.table_space.empty()) emit_text_at(s, fostered_dest(s), HeldKind::text, s.table_space);
        emit_text_at(s, fostered_dest(s), HeldKind::text, data);
    }
    s.table_space.clear();
}

// Text in a table or held with one, as characters_slow has it when there
// is no line feed to skip, no raw text and no settling: then there is
// nothing to tell the tokenizer either. Its plain twin is characters_slow.
template <typename R>
[[gnu::noinline]] void routed_text(TreeStage<R>& s, std::string_view data) {
    if (s.table_mode) {
        table_text(s, data);
    } else if (s.left_out == 0 && !data.empty() && !hold_text(s.hold, s.dest - 1u, HeldKind::text, data)) {
        emit_text_at(s, s.dest, HeldKind::text, data);  // past the bound
    }
    // Holding given up replays opens: the renderer may have begun to settle.
    if (s.renderer.settling()) s.renderer.settled();
}

// Text after a tag that skips a line feed, or raw text (in tree_token_plain,
// all text).
template <typename R>
[[gnu::noinline]] void characters_slow(TreeStage<R>& s, std::string_view data) {
    const bool after_pre = s.skip_line_feed;
    s.skip_line_feed = false;
    if (s.raw == TreeState::Raw::title) {
        s.renderer.title_text(data);
    } else if (s.raw == TreeState::Raw::sheet) {
        if (s.sheet.size() < kMaxSheetBytes) s.sheet.append(data.substr(0, kMaxSheetBytes - s.sheet.size()));
    } else if (s.raw == TreeState::Raw::none) {
        std::string_view shown = data;
        if (after_pre && !shown.empty() && shown.front() == '\n') shown.remove_prefix(1);
        if (s.table_mode) {
            table_text(s, shown);
        } else if (s.left_out == 0 && !shown.empty()) {
            if (s.dest == 0) {
                s.renderer.text(shown);
            } else if (!hold_text(s.hold, s.dest - 1u, HeldKind::text, shown)) {
                emit_text_at(s, s.dest, HeldKind::text, shown);  // past the bound
            }
        }
    }
    s.skip_line_feed = after_pre && data.empty();  // the line feed may come in the next piece
    after_token(s);
}

template <typename R>
inline void characters(TreeStage<R>& s, std::string_view data) {
    // Text after no line feed to skip changes nothing the tokenizer is told,
    // and is handed on last, with no call after it, unless the renderer has
    // settling to do.
    if (s.skip_line_feed || s.raw != TreeState::Raw::none || s.table_route || s.renderer.settling()) {
        if (!TXTSIEVE_PLAIN_PATHS && s.table_route && !s.skip_line_feed && s.raw == TreeState::Raw::none &&
            !s.renderer.settling())
            return routed_text(s, data);
        return characters_slow(s, data);
    }
    if (s.left_out == 0 && !data.empty()) s.renderer.text(data);
}

template <typename R>
[[gnu::noinline]] void end_of_file(TreeStage<R>& s) {
    s.skip_line_feed = false;
    end_text_run(s);
    s.raw = TreeState::Raw::none;
    pop_until(s, 0);
    s.renderer.finish();
    s.finished = true;
    after_token(s);
}

}  // namespace txtsieve::html::tree

namespace txtsieve::html {

// Inline in tree_token, which is one of the two: the build's path pays no
// call more for the choice.
template <typename R>
[[gnu::always_inline]] inline void tree_token_shortcuts(void* stage, const Token& t) {
    TreeStage<R>& s = *static_cast<TreeStage<R>*>(stage);
    if (s.finished) [[unlikely]]
        return;
    // Tested in turn, not by a jump table: the three common kinds are
    // predicted better so.
    if (t.kind == TokenKind::end_tag) return tree::end_tag(s, t);
    if (t.kind == TokenKind::character) return tree::characters(s, t.data);
    if (t.kind == TokenKind::start_tag) return tree::start_tag(s, t);
    if (t.kind == TokenKind::end_of_file) return tree::end_of_file(s);
    s.skip_line_feed = false;  // a comment or a doctype
    tree::end_text_run(s);
}

// Each kind of token by its general path, the one that the shortcuts stand
// for in their common cases.
template <typename R>
[[gnu::always_inline]] inline void tree_token_plain(void* stage, const Token& t) {
    TreeStage<R>& s = *static_cast<TreeStage<R>*>(stage);
    if (s.finished) return;
    switch (t.kind) {
    case TokenKind::end_tag: return tree::end_tag_slow(s, t);
    case TokenKind::character: return tree::characters_slow(s, t.data);
    case TokenKind::start_tag: {
        const NameKey key = name_key(t.name);
        return tree::start_tag_slow(s, t, key.lo, key.hi, key.size, element_info(key));
    }
    case TokenKind::end_of_file: return tree::end_of_file(s);
    default:
        s.skip_line_feed = false;  // a comment or a doctype
        tree::end_text_run(s);
    }
}

template <typename R>
void tree_token(void* stage, const Token& t) {
#if TXTSIEVE_PLAIN_PATHS
    tree_token_plain<R>(stage, t);
#else
    tree_token_shortcuts<R>(stage, t);
#endif
}

}  // namespace txtsieve::html
