#include "html/layout.h"

#include <optional>

#include "html/elements.h"
#include "html/link_url.h"
#include "html/tokenizer.h"

namespace txtsieve::html {
namespace {

using Entry = Layout::Entry;

// What an entry did when it opened, so that closing it undoes exactly that;
// an entry with none is popped without a look at what it is.
constexpr std::uint8_t kShown = 1 << 0;     // shown, and its opening and closing change the text or its counters
constexpr std::uint8_t kLeftOut = 1 << 1;   // it is counted in left_out
constexpr std::uint8_t kTemplate = 1 << 2;  // it is counted in templates
constexpr std::uint8_t kHtmlIp = 1 << 3;    // foreign, but its content is HTML
constexpr std::uint8_t kTextIp = 1 << 4;    // MathML whose text and most tags are HTML
constexpr std::uint8_t kOwnsList = 1 << 5;  // it pushed a List
constexpr std::uint8_t kCountsP = 1 << 6;   // an HTML p, counted in open_p

constexpr std::uint8_t kHtml = 0, kSvg = 1, kMath = 2;

constexpr std::size_t kLinkFlush = 64 * 1024;

enum class Scope { normal, list_item, button, table };

El id_of(const Entry& e) { return static_cast<El>(e.id); }

// Whether an end tag of the name with this key closes the entry.
bool matches(const Entry& e, const NameKey& key) {
    return ((e.lo ^ key.lo) | (e.hi ^ key.hi) | (e.size ^ key.size)) == 0;
}

// Elements whose opening and closing change the text by their id, whatever
// their flags; the flags that do so for any element.
constexpr bool has_own_effects(El id) {
    return id == El::li || id == El::dd || id == El::tr || id == El::td || id == El::th || id == El::option ||
           id == El::optgroup;
}
constexpr std::uint32_t kEffectFlags = el::kList | el::kParagraph | el::kBlock | el::kPre;
static_assert(el::kPlain < 1u << 16, "an entry keeps the flags in sixteen bits");

// The elements the table calls plain only stand on the stack: none of them
// is one that opening or closing treats by its id.
static_assert([] {
    for (const ElementRow& row : kElementRows)
        if ((element_info(row.name).flags & el::kPlain) != 0 &&
            (has_own_effects(row.id) || row.id == El::svg || row.id == El::math || row.id == El::template_ ||
             row.id == El::title || row.id == El::html || row.id == El::head || row.id == El::body))
            return false;
    return true;
}());
static_assert((element_info("span").flags & el::kPlain) != 0 && (element_info("a").flags & el::kPlain) != 0 &&
              (element_info("code").flags & el::kPlain) != 0 && (element_info("font").flags & el::kPlain) != 0);

// Names are short: a byte loop after the length test beats a call to memcmp.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

const Attribute* find_attribute(const Token& t, std::string_view name) {
    for (const Attribute& a : t.attributes)
        if (same_name(a.name, name)) return &a;
    return nullptr;
}

// The two attributes every start tag is asked for, found in one pass.
struct CommonAttributes {
    const Attribute* href = nullptr;
    bool hidden = false;
};

CommonAttributes common_attributes(const Token& t) {
    constexpr std::uint64_t kHref = detail::load_little<4>("href");
    constexpr std::uint64_t kHidd = detail::load_little<4>("hidd"), kDden = detail::load_little<4>("dden");
    CommonAttributes found;
    for (const Attribute& a : t.attributes) {
        const char* name = a.name.data();
        if (a.name.size() == 4) {
            if (found.href == nullptr && detail::load_little<4>(name) == kHref) found.href = &a;
        } else if (a.name.size() == 6) {
            if (detail::load_little<4>(name) == kHidd && detail::load_little<4>(name + 2) == kDden) found.hidden = true;
        }
    }
    return found;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        if (c != b[i]) return false;
    }
    return true;
}

// A valid integer by the HTML rules: white space, a sign, digits, anything
// after them ignored; clamped far inside the range of int64.
std::optional<std::int64_t> parse_integer(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t kClamp = std::int64_t{1} << 53;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < kClamp) value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

bool is_heading(El id) { return id >= El::h1 && id <= El::h6; }

bool is_boundary(const Entry& e, Scope scope) {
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
long find_in_scope(const Layout& l, Scope scope, Match match) {
    for (std::size_t i = l.stack.size(); i-- > 0;) {
        const Entry& e = l.stack[i];
        if (e.ns == kHtml && match(id_of(e))) return static_cast<long>(i);
        if (is_boundary(e, scope)) return -1;
    }
    return -1;
}

long find_in_scope(const Layout& l, Scope scope, El id) {
    return find_in_scope(l, scope, [id](El e) { return e == id; });
}

void update_indent(Layout& l) {
    l.text.indent = 2 * static_cast<int>(l.lists.size()) + l.dd_indent;
}

// A line end or blank line, or a space inside a table cell.
void owe_break(Layout& l, int lines) {
    if (l.cells > 0) {
        text_space(l.text);
    } else {
        text_break(l.text, lines);
    }
}

// --- Lists whose numbers wait to be counted ---

void release_held(Layout& l) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(l.held_markers.size());
    for (const Layout::HeldMarker& m : l.held_markers) numbers.push_back(m.number);
    text_release(l.text, numbers);
    l.held_markers.clear();
    l.held_lists = 0;
}

// A held list has ended: its items, counted now, are numbered down to 1.
void number_held_list(Layout& l, std::size_t index) {
    const Layout::List& list = l.lists[index];
    std::int64_t count = 0;
    for (std::size_t i = list.first_held; i < l.held_markers.size(); ++i) count += l.held_markers[i].list == index;
    std::int64_t n = count;
    for (std::size_t i = list.first_held; i < l.held_markers.size(); ++i) {
        Layout::HeldMarker& m = l.held_markers[i];
        if (m.list != index) continue;
        if (m.has_value) n = m.value;
        m.number = n--;
    }
    if (--l.held_lists == 0) release_held(l);
}

// Past the limit the lists still open are numbered as if not reversed.
void give_up_holding(Layout& l) {
    for (std::size_t index = 0; index < l.lists.size(); ++index) {
        Layout::List& list = l.lists[index];
        if (!list.held) continue;
        std::int64_t n = 1;
        for (std::size_t i = list.first_held; i < l.held_markers.size(); ++i) {
            Layout::HeldMarker& m = l.held_markers[i];
            if (m.list != index) continue;
            if (m.has_value) n = m.value;
            m.number = n++;
        }
        list.held = false;
        list.next = n;
        list.step = 1;
    }
    release_held(l);
}

void open_list(Layout& l, El id, const Token& t) {
    Layout::List list;
    list.ordered = id == El::ol;
    if (list.ordered) {
        const Attribute* start = find_attribute(t, "start");
        const std::optional<std::int64_t> first = start ? parse_integer(start->value) : std::nullopt;
        const bool reversed = find_attribute(t, "reversed") != nullptr;
        list.step = reversed ? -1 : 1;
        list.next = first.value_or(1);
        if (reversed && !first) {
            list.held = true;
            list.first_held = l.held_markers.size();
            if (l.held_lists++ == 0) text_hold(l.text);
        }
    }
    l.lists.push_back(list);
    update_indent(l);
}

void close_list(Layout& l) {
    if (l.lists.back().held) number_held_list(l, l.lists.size() - 1);
    l.lists.pop_back();
    update_indent(l);
}

void begin_item(Layout& l, const Token& t) {
    owe_break(l, 1);
    const int indent = l.text.indent >= 2 ? l.text.indent - 2 : 0;
    if (l.lists.empty() || !l.lists.back().ordered) {
        text_marker(l.text, "\xE2\x80\xA2 ", indent);
        return;
    }
    Layout::List& list = l.lists.back();
    const Attribute* value_attribute = find_attribute(t, "value");
    const std::optional<std::int64_t> value = value_attribute ? parse_integer(value_attribute->value) : std::nullopt;
    if (list.held) {
        l.held_markers.push_back({l.lists.size() - 1, value.has_value(), value.value_or(0), 0});
        text_marker(l.text, "\xFF. ", indent);
        return;
    }
    const std::int64_t n = value.value_or(list.next);
    list.next = n + list.step;
    char digits[26];
    char* const end = format_number(n, digits);
    end[0] = '.';
    end[1] = ' ';
    text_marker(l.text, std::string_view(digits, static_cast<std::size_t>(end + 2 - digits)), indent);
}

// --- The stack ---

// What an element does as it opens, when its text is shown.
void open_effects(Layout& l, Entry& e, const Token& t) {
    const El id = id_of(e);
    if ((e.flags & el::kList) != 0) {
        owe_break(l, l.list_nesting == 0 ? 2 : 1);  // lists inside lists are no paragraphs
        ++l.list_nesting;
        if (id != El::dl) {
            open_list(l, id, t);
            e.marks |= kOwnsList;
        }
    } else if ((e.flags & el::kParagraph) != 0) {
        owe_break(l, 2);
    } else if ((e.flags & el::kBlock) != 0) {
        owe_break(l, 1);
    }
    if ((e.flags & el::kPre) != 0) {
        ++l.pre;
        l.skip_line_feed = true;
    }
    switch (id) {
    case El::li: begin_item(l, t); break;
    case El::dd:
        l.dd_indent += 2;
        update_indent(l);
        break;
    case El::tr:
        if (l.cells == 0) {
            text_break(l.text, 1);
            l.row_cells = 0;
        } else {
            text_space(l.text);
        }
        break;
    case El::td:
    case El::th:
        if (l.cells == 0) {
            if (l.row_cells++ > 0) text_tab(l.text);
        } else {
            text_space(l.text);
        }
        ++l.cells;
        break;
    case El::option:
    case El::optgroup: text_space(l.text); break;
    default: break;
    }
}

// Inline in undo, which end tags call for every entry with marks.
[[gnu::always_inline]] inline void close_effects(Layout& l, const Entry& e) {
    const El id = id_of(e);
    switch (id) {
    case El::li: text_flush_marker(l.text); break;
    case El::dd:
        l.dd_indent -= 2;
        update_indent(l);
        break;
    case El::td:
    case El::th: --l.cells; break;
    case El::tr:
        if (l.cells == 0) text_break(l.text, 1);
        break;
    case El::option:
    case El::optgroup: text_space(l.text); break;
    default: break;
    }
    if ((e.flags & el::kPre) != 0) --l.pre;
    if ((e.flags & el::kList) != 0) {
        if ((e.marks & kOwnsList) != 0) close_list(l);
        --l.list_nesting;
        owe_break(l, l.list_nesting == 0 ? 2 : 1);  // lists inside lists are no paragraphs
    } else if ((e.flags & el::kParagraph) != 0) {
        owe_break(l, 2);
    } else if ((e.flags & el::kBlock) != 0) {
        owe_break(l, 1);
    }
}

// What closing an entry undoes, for one whose marks say it did anything.
[[gnu::always_inline]] inline void undo(Layout& l, const Entry& e) {
    if ((e.marks & kShown) != 0) close_effects(l, e);
    if ((e.marks & kLeftOut) != 0) --l.left_out;
    if ((e.marks & kTemplate) != 0) --l.templates;
    if ((e.marks & kCountsP) != 0) --l.open_p;
}

[[gnu::noinline]] void undo_marks(Layout& l, const Entry& e) { undo(l, e); }

void pop(Layout& l) {
    const Entry e = l.stack.back();
    --l.stack.count;
    l.foreign = e.below_foreign;
    if (e.marks != 0) undo_marks(l, e);
}

void pop_until(Layout& l, long index) {
    while (static_cast<long>(l.stack.size()) > index) pop(l);
}

// Inline where it is called: for the commonest blocks its own frame cost
// about as much as its work.
[[gnu::always_inline]] inline void push(Layout& l, const Token& t, const NameKey& key, ElementInfo info,
                                        std::uint8_t ns, bool hidden) {
    if (l.stack.size() >= kMaxLayoutDepth) {
        // Too deep to track: the element still breaks its line.
        if (l.left_out == 0 && (info.flags & (el::kBlock | el::kParagraph)) != 0) owe_break(l, 1);
        return;
    }
    Entry e;
    e.lo = key.lo;
    e.hi = key.hi;
    e.size = static_cast<std::uint8_t>(key.size);
    e.id = static_cast<std::uint8_t>(info.id);
    e.ns = ns;
    e.flags = static_cast<std::uint16_t>(ns == kHtml ? info.flags : (info.id == El::svg ? el::kLeftOut : 0));
    if ((e.flags & el::kLeftOut) != 0 || hidden) {
        e.marks |= kLeftOut;
        ++l.left_out;
    }
    if (ns == kHtml && info.id == El::template_) {
        e.marks |= kTemplate;
        ++l.templates;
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
    if (l.left_out == 0 && ((e.flags & kEffectFlags) != 0 || has_own_effects(info.id))) e.marks |= kShown;
    if (ns == kHtml && info.id == El::p) {
        e.marks |= kCountsP;
        ++l.open_p;
    }
    e.below_foreign = l.foreign;
    l.foreign = ns != kHtml;
    Entry& top = l.stack.at[++l.stack.count];
    top = e;
    if ((e.marks & kShown) != 0) open_effects(l, top, t);
}

// --- Links ---

// Out of line: it is long, and the inline start tag calls it.
[[gnu::noinline]] void put_link(Layout& l, std::string_view href) {
    std::string_view url = trim_url(href, l.url_scratch);
    if (url.empty()) return;
    const UrlBase& base = has_url_base(l.page_base) ? l.page_base : l.base_url;
    if (has_url_base(base)) {
        l.url_resolved.clear();  // its room kept from link to link
        if (resolve_url(base, url, l.url_resolved)) url = l.url_resolved;
    }
    l.links += url;
    if (l.crlf) l.links += '\r';  // byte by byte: an append of a string checks more
    l.links += '\n';
    if (l.links.size() >= kLinkFlush) {
        if (l.link_sink) l.link_sink(l.link_user, l.links);
        l.links.clear();
    }
}

void set_page_base(Layout& l, std::string_view href) {
    l.base_seen = true;
    const std::string url = trim_url(href);
    l.url_resolved.clear();
    if (resolve_url(l.base_url, url, l.url_resolved)) {
        set_url_base(l.page_base, l.url_resolved);
    } else {
        set_url_base(l.page_base, url);  // taken only when absolute
    }
}

// --- Tags ---

void html_end_tag(Layout& l, const Token& t, const NameKey& key, ElementInfo info);

void void_element(Layout& l, const Token& t, El id) {
    const Attribute* alt = nullptr;
    switch (id) {
    case El::br:
        if (l.cells > 0) {
            text_space(l.text);
        } else {
            text_line_break(l.text);
        }
        return;
    case El::hr: owe_break(l, 2); return;
    case El::img:
    case El::image:
    case El::area: alt = find_attribute(t, "alt"); break;
    case El::input: {
        const Attribute* type = find_attribute(t, "type");
        if (type && equals_ignoring_case(type->value, "image")) alt = find_attribute(t, "alt");
        break;
    }
    default: break;
    }
    if (alt) text_collapsed(l.text, alt->value);
}

// Inline in both of its callers, so that the start tags of HTML content
// pay for one frame, not two.
[[gnu::always_inline]] inline void html_start_tag(Layout& l, const Token& t, const NameKey& key, ElementInfo info,
                                                  bool hidden) {
    const El id = info.id;
    switch (id) {
    case El::html:
    case El::head:
    case El::body: return;  // the page's frame: nothing of its own to lay out
    case El::svg:
    case El::math:
        if (!t.self_closing) push(l, t, key, info, id == El::svg ? kSvg : kMath, false);
        return;
    default: break;
    }
    // The implied end tags.
    if ((info.flags & el::kClosesP) != 0 && l.open_p > 0) {
        const long p = find_in_scope(l, Scope::button, El::p);
        if (p >= 0) pop_until(l, p);
    }
    switch (id) {
    case El::li:
    case El::dd:
    case El::dt:
        // The innermost item of the same kind, unless a block other than these lies between.
        for (std::size_t i = l.stack.size(); i-- > 0;) {
            const Entry& e = l.stack[i];
            const El open = id_of(e);
            if (e.ns == kHtml && (id == El::li ? open == El::li : open == El::dd || open == El::dt)) {
                pop_until(l, static_cast<long>(i));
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
        if (l.stack.back().ns == kHtml && is_heading(id_of(l.stack.back()))) pop(l);  // the sentinel is none
        break;
    case El::option:
    case El::optgroup:
        if (id_of(l.stack.back()) == El::option) pop(l);
        break;
    case El::td:
    case El::th: {
        const long cell = find_in_scope(l, Scope::table, [](El e) { return e == El::td || e == El::th; });
        if (cell >= 0) pop_until(l, cell);
        break;
    }
    case El::tr: {
        const long row = find_in_scope(l, Scope::table, El::tr);
        if (row >= 0) pop_until(l, row);
        break;
    }
    case El::thead:
    case El::tbody:
    case El::tfoot: {
        const long part = find_in_scope(l, Scope::table, [](El e) { return e == El::thead || e == El::tbody || e == El::tfoot || e == El::tr; });
        if (part >= 0) pop_until(l, part);
        break;
    }
    default: break;
    }
    // Elements whose text the tokenizer reads otherwise.
    if ((info.flags & (el::kRcdata | el::kRawtext | el::kScriptData | el::kPlaintext)) != 0 && !t.self_closing) {
        l.switch_state = true;
        l.switch_to = (info.flags & el::kRcdata) != 0      ? State::rcdata
                        : (info.flags & el::kRawtext) != 0   ? State::rawtext
                        : (info.flags & el::kScriptData) != 0 ? State::script_data
                                                              : State::plaintext;
        if (id == El::title) {
            l.raw = !l.title_seen && !l.text.line_open && l.left_out == 0 && !hidden ? Layout::Raw::title : Layout::Raw::drop;
            l.title_seen = true;
            return;
        }
        if ((info.flags & el::kLeftOut) != 0) {
            l.raw = Layout::Raw::drop;
            return;
        }
    }
    if ((info.flags & el::kVoid) != 0) {
        if (l.left_out == 0 && !hidden) void_element(l, t, id);
        return;
    }
    push(l, t, key, info, kHtml, hidden);
}

// An end tag for which the element must be in `scope`; a stray one is ignored.
void close_in_scope(Layout& l, Scope scope, El id) {
    const long at = find_in_scope(l, scope, id);
    if (at >= 0) pop_until(l, at);
}

void html_end_tag(Layout& l, const Token& t, const NameKey& key, ElementInfo info) {
    const El id = info.id;
    switch (id) {
    case El::html:
    case El::head:
    case El::body: return;
    case El::br: {
        Token as_start = t;
        as_start.kind = TokenKind::start_tag;
        as_start.attributes = {};
        if (l.left_out == 0) void_element(l, as_start, El::br);
        return;
    }
    case El::p: {
        const long p = l.open_p > 0 ? find_in_scope(l, Scope::button, El::p) : -1;
        if (p >= 0) {
            pop_until(l, p);
        } else if (l.left_out == 0) {
            owe_break(l, 2);  // a stray </p> stands for an empty paragraph
        }
        return;
    }
    case El::li: close_in_scope(l, Scope::list_item, El::li); return;
    case El::td:
    case El::th:
    case El::tr:
    case El::thead:
    case El::tbody:
    case El::tfoot:
    case El::table:
    case El::caption: close_in_scope(l, Scope::table, id); return;
    default: break;
    }
    if (is_heading(id)) {
        const long at = find_in_scope(l, Scope::normal, is_heading);
        if (at >= 0) pop_until(l, at);
        return;
    }
    if ((info.flags & el::kBlock) != 0 || id == El::template_ || id == El::button || id == El::applet ||
        id == El::marquee || id == El::object || id == El::dd || id == El::dt) {
        close_in_scope(l, Scope::normal, id);
        return;
    }
    // Any other end tag closes the innermost element of its name, unless a
    // special element lies in between.
    for (std::size_t i = l.stack.size(); i-- > 0;) {
        const Entry& e = l.stack[i];
        if (e.ns == kHtml && matches(e, key)) {
            pop_until(l, static_cast<long>(i));
            return;
        }
        if (e.ns != kHtml || (e.flags & el::kSpecial) != 0) return;
    }
}

// Whether a start tag is read by the rules of foreign content.
bool in_foreign_content(const Layout& l, El id) {
    const Entry& top = l.stack.back();
    if (top.ns == kHtml) return false;
    if ((top.marks & kTextIp) != 0 && id != El::mglyph && id != El::malignmark) return false;
    if (top.ns == kMath && id_of(top) == El::annotation_xml && id == El::svg) return false;
    return (top.marks & kHtmlIp) == 0;
}

// Pops foreign elements until HTML, or a point where HTML may stand, is current.
void leave_foreign_content(Layout& l) {
    while (!l.stack.empty() && l.stack.back().ns != kHtml && (l.stack.back().marks & (kHtmlIp | kTextIp)) == 0) pop(l);
}

// A start tag but the commonest kind, which start_tag lays out itself.
[[gnu::noinline]] void start_tag_slow(Layout& l, const Token& t, const NameKey& key, ElementInfo info, bool hidden) {
    if (in_foreign_content(l, info.id)) {
        const bool breakout = (info.flags & el::kBreakout) != 0 ||
                              (info.id == El::font && (find_attribute(t, "color") || find_attribute(t, "face") ||
                                                       find_attribute(t, "size")));
        if (!breakout) {
            if (!t.self_closing) push(l, t, key, info, l.stack.back().ns, false);
            return;
        }
        leave_foreign_content(l);
    }
    html_start_tag(l, t, key, info, hidden);
}

// The commonest tag, an inline element in HTML content, only stands on the
// stack; its entry has marks only when it is hidden.
bool is_plain_here(const Layout& l, ElementInfo info) {
    return (info.flags & el::kPlain) != 0 && !l.foreign && l.stack.size() < kMaxLayoutDepth;
}

void push_plain(Layout& l, const NameKey& key, ElementInfo info, bool hidden) {
    l.stack.at[++l.stack.count] = Entry{key.lo, key.hi, static_cast<std::uint16_t>(info.flags),
                                        static_cast<std::uint8_t>(key.size), static_cast<std::uint8_t>(info.id),
                                        kHtml, hidden ? kLeftOut : std::uint8_t{0}, false};
    l.left_out += hidden;
}

void link_of(Layout& l, ElementInfo info, const CommonAttributes& common) {
    if (common.href && l.templates == 0) {
        if (info.id != El::base) {
            put_link(l, common.href->value);
        } else if (!l.base_seen) {
            set_page_base(l, common.href->value);
        }
    }
}

void start_tag(Layout& l, const Token& t) {
    const NameKey key = name_key(t.name);
    const ElementInfo info = element_info(key);
    const CommonAttributes common = t.attributes.empty() ? CommonAttributes{} : common_attributes(t);
    link_of(l, info, common);
    if (is_plain_here(l, info)) {
        push_plain(l, key, info, common.hidden);
        return;
    }
    start_tag_slow(l, t, key, info, common.hidden);
}

// An end tag that does not close the innermost element.
[[gnu::noinline]] void end_tag_slow(Layout& l, const Token& t, const NameKey& key, ElementInfo info) {
    if (l.stack.back().ns == kHtml) {
        html_end_tag(l, t, key, info);
        return;
    }
    if (info.id == El::br || info.id == El::p) {
        leave_foreign_content(l);
        html_end_tag(l, t, key, info);
        return;
    }
    for (std::size_t i = l.stack.size() - 1;; --i) {
        if (matches(l.stack[i], key)) {
            pop_until(l, static_cast<long>(i));
            return;
        }
        if (i == 0) return;
        if (l.stack[i - 1].ns == kHtml) {
            html_end_tag(l, t, key, info);
            return;
        }
    }
}

void end_tag(Layout& l, const Token& t) {
    if (l.raw != Layout::Raw::none) {
        // The tokenizer ends raw text only at its element's own end tag.
        if (l.raw == Layout::Raw::title) text_break(l.text, 2);
        l.raw = Layout::Raw::none;
        return;
    }
    // The commonest end tag closes the innermost element, and then whatever
    // its name's rules, in HTML or foreign content, close that one alone; it
    // is told by its key, with no lookup. The sentinel matches no key.
    const NameKey key = name_key(t.name);
    if (matches(l.stack.back(), key)) {
        pop(l);
        return;
    }
    end_tag_slow(l, t, key, element_info(key));
}

void characters(Layout& l, std::string_view data, bool after_pre) {
    if (l.raw == Layout::Raw::drop) return;
    if (l.raw == Layout::Raw::title) {
        text_collapsed(l.text, data);
        return;
    }
    if (after_pre && !data.empty() && data.front() == '\n') data.remove_prefix(1);
    if (l.left_out > 0 || data.empty()) return;
    if (l.pre > 0) {
        text_preformatted(l.text, data, l.cells > 0);
    } else {
        text_collapsed(l.text, data);
    }
}

void finish(Layout& l) {
    l.raw = Layout::Raw::none;
    pop_until(l, 0);
    if (l.held_lists > 0) give_up_holding(l);
    text_finish(l.text);
    if (!l.links.empty() && l.link_sink) l.link_sink(l.link_user, l.links);
    l.links.clear();
    l.finished = true;
}

}  // namespace

void layout_reset(Layout& l, const LayoutOptions& options, const LayoutSinks& sinks) {
    text_reset(l.text, sinks.text, sinks.text_user, options.crlf);
    l.link_sink = sinks.links;
    l.link_user = sinks.links_user;
    l.links.clear();
    l.crlf = options.crlf;
    // Parsed again only when it changes, not for every page.
    if (url_base_text(l.base_url) != options.base_url) set_url_base(l.base_url, options.base_url);
    clear_url_base(l.page_base);
    l.base_seen = false;
    l.stack.count = 0;
    l.foreign = false;
    l.stack.at[0].size = 0xFF;  // the sentinel's, which no key has
    l.lists.clear();
    l.held_markers.clear();
    l.held_lists = 0;
    l.left_out = l.open_p = l.templates = l.pre = l.cells = l.dd_indent = l.list_nesting = l.row_cells = 0;
    l.raw = Layout::Raw::none;
    l.title_seen = false;
    l.switch_state = false;
    l.skip_line_feed = false;
    l.finished = false;
}

namespace {

// layout_token's body, inline in both of its callers.
[[gnu::always_inline]] inline TokenizerControl lay_out(Layout& l, const Token& t) {
    if (l.finished) return {};
    const bool after_pre = l.skip_line_feed;
    l.skip_line_feed = false;
    switch (t.kind) {
    case TokenKind::start_tag: start_tag(l, t); break;
    case TokenKind::end_tag: end_tag(l, t); break;
    case TokenKind::character: characters(l, t.data, after_pre); l.skip_line_feed = after_pre && t.data.empty(); break;
    case TokenKind::end_of_file: finish(l); break;
    case TokenKind::doctype:
    case TokenKind::comment: break;
    }
    if (l.held_lists > 0 && l.text.held.size() + l.held_markers.size() * sizeof(Layout::HeldMarker) > kMaxHeldText)
        give_up_holding(l);
    // Built from fields, not filled in on the way: a struct of bytes written
    // one by one and read back whole stalls the processor.
    TokenizerControl control;
    control.set_state = l.switch_state;
    control.state = l.switch_to;
    control.foreign = l.foreign;
    l.switch_state = false;
    return control;
}

}  // namespace

TokenizerControl layout_token(Layout& l, const Token& t) { return lay_out(l, t); }

namespace {

// What the tokenizer must be told once a token is laid out, as lay_out's
// end tells it: the held text's limit checked, the state switched, the
// foreign content changed.
void steer(LayoutSteering& s) {
    Layout& l = *s.layout;
    if (l.held_lists > 0 && l.text.held.size() + l.held_markers.size() * sizeof(Layout::HeldMarker) > kMaxHeldText)
        give_up_holding(l);
    if (l.switch_state) tokenizer_set_state(*s.tokenizer, l.switch_to);
    l.switch_state = false;
    if (l.foreign != s.foreign) {
        s.foreign = l.foreign;
        tokenizer_set_foreign(*s.tokenizer, s.foreign);
    }
}

// Any token, by the whole of lay_out.
[[gnu::noinline]] void lay_out_and_steer(LayoutSteering& s, const Token& t) {
    const TokenizerControl control = lay_out(*s.layout, t);
    if (control.set_state) tokenizer_set_state(*s.tokenizer, control.state);
    if (control.foreign != s.foreign) {
        s.foreign = control.foreign;
        tokenizer_set_foreign(*s.tokenizer, control.foreign);
    }
}

// The paths below lay out the commonest tokens, which leave the tokenizer
// nothing to be told, without the saving and restoring of registers that a
// function calling on after its handler pays. Each does what lay_out does
// with the token, given that the layout is not finished: no held text grows
// unless it is checked, and the foreign content the tokenizer was told stays
// what it is, or steer tells it.

// Any other start tag. The key comes word by word, in registers: whole, it
// would be handed on in memory.
[[gnu::noinline]] void start_tag_and_steer_slow(LayoutSteering& s, const Token& t, std::uint64_t lo, std::uint64_t hi,
                                                std::uint32_t size, ElementInfo info) {
    Layout& l = *s.layout;
    l.skip_line_feed = false;
    const NameKey key{lo, hi, size};
    const CommonAttributes common = t.attributes.empty() ? CommonAttributes{} : common_attributes(t);
    link_of(l, info, common);
    if (is_plain_here(l, info)) {
        push_plain(l, key, info, common.hidden);
    } else if (!l.foreign) {
        html_start_tag(l, t, key, info, common.hidden);  // as start_tag_slow, outside foreign content
    } else {
        start_tag_slow(l, t, key, info, common.hidden);
    }
    steer(s);
}

void start_tag_and_steer(LayoutSteering& s, const Token& t) {
    Layout& l = *s.layout;
    const NameKey key = name_key(t.name);
    const ElementInfo info = element_info(key);
    // A plain element in HTML content writes no text and leaves it HTML.
    if (!is_plain_here(l, info) || s.foreign) return start_tag_and_steer_slow(s, t, key.lo, key.hi, key.size, info);
    l.skip_line_feed = false;
    // The entry is written before the attributes are read, so that the key
    // is not kept in registers, or saved, across their loop.
    Entry& e = l.stack.at[++l.stack.count];
    e = Entry{key.lo, key.hi, static_cast<std::uint16_t>(info.flags), static_cast<std::uint8_t>(key.size),
              static_cast<std::uint8_t>(info.id), kHtml, 0, false};
    if (t.attributes.empty()) return;
    const CommonAttributes common = common_attributes(t);
    if (common.hidden) {
        e.marks = kLeftOut;
        ++l.left_out;
    }
    if (common.href && l.templates == 0) put_link(l, common.href->value);  // a plain element is no base
}

// An end tag that closes the innermost element, which did something as it opened.
[[gnu::noinline]] void pop_and_steer(LayoutSteering& s) {
    Layout& l = *s.layout;
    l.skip_line_feed = false;
    // As pop, with what the entry undoes inline.
    const Entry e = l.stack.back();
    --l.stack.count;
    l.foreign = e.below_foreign;
    undo(l, e);
    steer(s);
}

void end_tag_and_steer(LayoutSteering& s, const Token& t) {
    Layout& l = *s.layout;
    if (l.raw == Layout::Raw::none) {
        // As end_tag: the commonest end tag closes the innermost element.
        const Entry& top = l.stack.back();
        if (matches(top, name_key(t.name))) {
            if (top.marks != 0 || top.below_foreign != s.foreign) return pop_and_steer(s);
            l.skip_line_feed = false;
            l.foreign = top.below_foreign;
            --l.stack.count;
            return;
        }
    }
    lay_out_and_steer(s, t);
}

}  // namespace

void layout_and_steer(void* steering, const Token& t) {
    LayoutSteering& s = *static_cast<LayoutSteering*>(steering);
    const Layout& l = *s.layout;
    if (!l.finished) [[likely]] {
        switch (t.kind) {
        case TokenKind::start_tag: return start_tag_and_steer(s, t);
        case TokenKind::end_tag: return end_tag_and_steer(s, t);
        case TokenKind::character:
            // Text shown, after no line feed to skip, changes nothing the
            // tokenizer is told, and no held text unless a list is held.
            if (!l.skip_line_feed && l.held_lists == 0 && l.foreign == s.foreign && l.raw == Layout::Raw::none &&
                l.left_out == 0 && !t.data.empty()) {
                if (l.pre == 0) return text_collapsed(s.layout->text, t.data);
                return text_preformatted(s.layout->text, t.data, l.cells > 0);
            }
            break;
        default: break;
        }
    }
    lay_out_and_steer(s, t);
}

}  // namespace txtsieve::html
