/*
 * Turns CSS text into a short list of rules that hide elements, and tests elements against the
 * parts of those rules. A sheet passes through three stages: comments are removed, the text is
 * split into preludes and blocks, and a block whose declarations hide something has its selector
 * list split into one rule per selector. Storing a rule also sets a bit for its last compound in a
 * 256-bit filter, which later rules out most elements without a look at the rules. The filter
 * therefore holds only if rules are stored and names hashed in one place each.
 */
#include "html/style_rules.h"

#include <bit>

#include "html/elements.h"
#include "streams/char_class.h"

namespace txtsieve::html {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Bytes from 0x80 up count as name characters, so a UTF-8 name stays in one piece. A backslash
// does not, so a selector with an escape fails in parse_compound.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The next token of a declaration from i: a run of name characters, or one
// other character; white space and comments skipped; empty at the end.
std::string_view next_token(std::string_view s, std::size_t& i) {
    for (;;) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
            const std::size_t end = s.find("*/", i + 2);
            // An unclosed comment runs to the end of the text, after which the token is empty.
            i = end == std::string_view::npos ? s.size() : end + 2;
            continue;
        }
        break;
    }
    if (i >= s.size()) return {};
    const std::size_t start = i;
    // One character at a time: "none!important" gives "none", "!" and "important", which is how
    // parse_declarations finds the mark.
    if (!is_name_char(s[i])) return s.substr(i++, 1);
    while (i < s.size() && is_name_char(s[i])) ++i;
    return s.substr(start, i - start);
}

// The end of the declaration that starts at i: its ';', or the end; not
// one inside a comment, a string or parentheses.
std::size_t declaration_end(std::string_view s, std::size_t i) {
    // In "background:url(a;b);display:none" the first ';' is met at depth 1 and passed over; the
    // second, at depth 0, ends the declaration.
    int parens = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            // A backslash takes the next character with it, so an escaped quote does not close the
            // string. At the end of the text this can carry i past s.size(), which is why the
            // function returns s.size() and not i.
            for (++i; i < s.size() && s[i] != c; ++i)
                if (s[i] == '\\') ++i;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            // A stray ')' is ignored: a negative depth would never equal 0 at the next ';', and
            // the declarations after it would be swallowed.
            if (parens > 0) --parens;
        } else if (c == ';' && parens == 0) {
            return i;
        }
        ++i;
    }
    return s.size();
}

Display display_of(std::string_view v) {
    if (equals_ignoring_case(v, "none")) return Display::none;
    static constexpr std::string_view kBlocks[] = {
        "block",        "flex",           "grid",          "list-item",          "flow-root",
        "table",        "table-row",      "table-cell",    "table-row-group",    "table-header-group",
        "table-caption", "table-column", "table-column-group", "table-footer-group",
    };
    for (std::string_view b : kBlocks)
        if (equals_ignoring_case(v, b)) return Display::block;
    return Display::other;
}

// A selector's compound at s: [type or *] then .class and #id parts. False
// for anything else in it.
template <typename Compound>
bool parse_compound(std::string_view s, Compound& c) {
    std::size_t i = 0;
    auto name = [&]() {
        const std::size_t start = i;
        while (i < s.size() && is_name_char(s[i])) ++i;
        return s.substr(start, i - start);
    };
    if (i < s.size() && s[i] == '*') {
        ++i;
    } else if (i < s.size() && is_name_char(s[i])) {
        const std::string_view tag = name();
        c.tag.assign(tag);
        for (char& ch : c.tag)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 0x20);
    }
    while (i < s.size()) {
        const char kind = s[i++];
        const std::string_view n = name();
        // An empty name catches a bare '.' or '>', and a name may not start with a digit. A
        // pseudo-class such as ":hover" has a good name but fails below on its ':'.
        if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
        if (kind == '.') {
            c.classes.emplace_back(n);
        } else if (kind == '#') {
            c.id.assign(n);
        } else {
            return false;
        }
    }
    return true;
}

// The bit of a name among the 256 of the subjects' filter, tags, ids and
// classes hashed apart: from its first and last bytes and its length, the
// words a tag's key is made of, with no loop over the name.
enum class NameKind : std::uint64_t { tag = 1, id = 2, class_name = 3 };
// Names may share a bit, so a set bit means only that a name may be there, while a clear one means
// that it is not. Storing and asking must pass the same kind and the same spelling, or a matching
// rule would be missed.
inline std::size_t filter_bit(std::string_view name, NameKind kind) {
    if (name.empty()) return static_cast<std::size_t>(kind);
    const detail::NameWords w = detail::name_words(name);
    const std::uint64_t h = (w.lo ^ std::rotl(w.hi, 32) ^ name.size() ^ static_cast<std::uint64_t>(kind) << 56) *
                            0x9E3779B97F4A7C15ull;
    // The multiplication carries the low bits upward, so the top byte depends on the whole word;
    // it gives a number from 0 to 255.
    return static_cast<std::size_t>(h >> 56);
}

}  // namespace

// A declaration that does not have the expected form is skipped alone, and those after it still
// count. Among good ones the later wins, save that an important one yields only to another
// important one: "display:none!important;display:block" stays none.
StyleEffect parse_declarations(std::string_view css) {
    StyleEffect effect;
    bool display_important = false, visibility_important = false;
    for (std::size_t at = 0; at < css.size();) {
        const std::size_t end = declaration_end(css, at);
        const std::string_view d = css.substr(at, end - at);
        // Past the ';', or one past the end after the last declaration, which ends the loop.
        at = end + 1;
        std::size_t i = 0;
        const std::string_view property = next_token(d, i);
        const bool display = equals_ignoring_case(property, "display");
        if (!display && !equals_ignoring_case(property, "visibility")) continue;
        if (next_token(d, i) != ":") continue;
        const std::string_view value = next_token(d, i);
        // A missing value, a string or a symbol is no keyword.
        if (value.empty() || !is_name_char(value[0])) continue;
        std::string_view after = next_token(d, i);
        bool important = false;
        if (after == "!") {
            important = equals_ignoring_case(next_token(d, i), "important");
            // A '!' followed by any other word spoils the whole declaration, so the earlier value
            // stands.
            if (!important) continue;
            after = next_token(d, i);
        }
        if (!after.empty()) continue;  // a value of more than one word: not one of ours
        if (display) {
            if (display_important && !important) continue;
            display_important = important;
            effect.display = display_of(value);
        } else {
            if (visibility_important && !important) continue;
            visibility_important = important;
            // Any other word, such as "inherit", puts the effect back to unset, even after an
            // earlier "hidden".
            effect.visibility = equals_ignoring_case(value, "hidden") || equals_ignoring_case(value, "collapse")
                                    ? Visibility::hidden
                                : equals_ignoring_case(value, "visible") ? Visibility::visible
                                                                       : Visibility::unset;
        }
    }
    return effect;
}

// Tests one compound against one element, with no look at ancestors. What the compound leaves
// empty asks for nothing; the rest must all hold.
bool StyleRules::matches(const Compound& c, const ElementNames& e) {
    if (!c.tag.empty() && c.tag != e.tag) return false;
    if (!c.id.empty() && c.id != e.id) return false;
    for (const std::string& wanted : c.classes) {
        bool found = false;
        const std::string_view list = e.classes;
        for (std::size_t i = 0; i < list.size() && !found;) {
            while (i < list.size() && is_space(list[i])) ++i;
            const std::size_t start = i;
            while (i < list.size() && !is_space(list[i])) ++i;
            // Whole words are compared, so "note" is not found in "footnote". White space at the
            // end of the list gives an empty word, which equals no wanted class, as parse_compound
            // refuses empty names.
            found = list.substr(start, i - start) == wanted;
        }
        if (!found) return false;
    }
    return true;
}

// True promises nothing, since bits are shared and only one name of each rule's last compound is
// filed; false is certain.
bool StyleRules::may_match(const ElementNames& e) const {
    if (any_subject_) return true;
    const auto set = [this](std::size_t bit) { return ((subjects_[bit / 64] >> (bit % 64)) & 1) != 0; };
    if (keyed_[0] && set(filter_bit(e.tag, NameKind::tag))) return true;
    if (keyed_[1] && !e.id.empty() && set(filter_bit(e.id, NameKind::id))) return true;
    // With no rule filed under a class, the class list need not be split.
    if (!keyed_[2]) return false;
    const std::string_view list = e.classes;
    for (std::size_t i = 0; i < list.size();) {
        while (i < list.size() && is_space(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !is_space(list[i])) ++i;
        if (i > start && set(filter_bit(list.substr(start, i - start), NameKind::class_name))) return true;
    }
    return false;
}

// Each selector of the list stands alone: in "h1:hover, h2" the first is dropped and the second
// kept. The bound is checked before each one, so a long list may be kept in part.
void StyleRules::add_rule(std::string_view selectors, const StyleEffect& effect) {
    for (std::size_t at = 0; at <= selectors.size() && rules_.size() < kMaxStyleRules;) {
        std::size_t comma = selectors.find(',', at);
        if (comma == std::string_view::npos) comma = selectors.size();
        const std::string_view selector = selectors.substr(at, comma - at);
        at = comma + 1;
        Rule rule;
        bool ok = true;
        for (std::size_t i = 0; i < selector.size() && ok;) {
            while (i < selector.size() && is_space(selector[i])) ++i;
            const std::size_t start = i;
            while (i < selector.size() && !is_space(selector[i])) ++i;
            if (start == i) break;
            // A ninth compound drops the whole selector; keeping the first eight would match other
            // elements than the page asked for.
            if (rule.compounds.size() == kMaxCompounds) {
                ok = false;
                break;
            }
            ok = parse_compound(selector.substr(start, i - start), rule.compounds.emplace_back());
        }
        if (!ok || rule.compounds.empty()) continue;
        // A rule that both hides and makes invisible is kept as the one that hides.
        rule.hide = effect.display == Display::none;
        const Compound& subject = rule.compounds.back();
        // One name is enough for the filter, because an element must have all the names its
        // compound asks for. "p.note" is filed under the class "note" alone, so a plain p does not
        // pass on its account.
        const NameKind kind = !subject.id.empty()        ? NameKind::id
                              : !subject.classes.empty() ? NameKind::class_name
                                                         : NameKind::tag;
        const std::string_view key = kind == NameKind::id           ? std::string_view(subject.id)
                                     : kind == NameKind::class_name ? std::string_view(subject.classes.front())
                                                                    : std::string_view(subject.tag);
        if (key.empty()) {
            // A last compound of "*" has no name to file, so from here on may_match must say yes
            // to every element.
            any_subject_ = true;
        } else {
            const std::size_t bit = filter_bit(key, kind);
            // Bit 130, for example, is bit 2 of word 2.
            subjects_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            keyed_[static_cast<std::size_t>(kind) - 1] = true;
        }
        // Moved only now, since subject and key point into the rule.
        rules_.push_back(std::move(rule));
    }
}

void StyleRules::add_sheet(std::string_view css) {
    if (css.size() > kMaxSheetBytes) css = css.substr(0, kMaxSheetBytes);
    // Comments out first, strings kept whole, so that the structure below
    // needs to know of strings alone.
    std::string text;
    text.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        const char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            // A blank in the comment's place keeps the names on either side from running together.
            text += ' ';
            continue;
        }
        if (c == '"' || c == '\'') {
            const std::size_t start = i;
            for (++i; i < css.size() && css[i] != c; ++i)
                if (css[i] == '\\') ++i;
            i = i < css.size() ? i + 1 : css.size();
            text.append(css.substr(start, i - start));
            continue;
        }
        text += c;
        ++i;
    }
    // The end of the block that opens at i (just past its '{'), nested blocks within.
    auto block_end = [&text](std::size_t i) {
        int depth = 1;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"' || c == '\'') {
                for (++i; i < text.size() && text[i] != c; ++i)
                    if (text[i] == '\\') ++i;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return i;
            }
        }
        return text.size();
    };
    // A view into text, which must not change from here on.
    const std::string_view s = text;
    for (std::size_t i = 0; i < s.size() && rules_.size() < kMaxStyleRules;) {
        while (i < s.size() && (is_space(s[i]) || s[i] == ';' || s[i] == '}')) ++i;
        if (i >= s.size()) break;
        // The prelude: up to the block, or for an at-rule without one, its ';'.
        std::size_t j = i;
        // A ';' ends the prelude only after an '@'; elsewhere the search goes on to the '{'.
        // Strings are stepped over, so a quoted ';' or '{' ends nothing.
        while (j < s.size() && s[j] != '{' && !(s[i] == '@' && s[j] == ';')) {
            if (s[j] == '"' || s[j] == '\'') {
                const char q = s[j];
                for (++j; j < s.size() && s[j] != q; ++j)
                    if (s[j] == '\\') ++j;
            }
            ++j;
        }
        if (j >= s.size()) break;
        if (s[j] == ';') {  // @import, @charset, ...
            i = j + 1;
            continue;
        }
        const std::size_t end = block_end(j + 1);
        // An at-rule's block is passed over whole, so a rule inside @media is never kept.
        if (s[i] != '@') {
            const std::string_view body = s.substr(j + 1, end - j - 1);
            if (body.find('{') == std::string_view::npos) {  // nested rules: skipped whole
                const StyleEffect effect = parse_declarations(body);
                // A rule that only shows, such as "display:block", is not stored and takes no
                // place among the kMaxStyleRules.
                if (effect.display == Display::none || effect.visibility == Visibility::hidden)
                    add_rule(s.substr(i, j - i), effect);
            }
        }
        i = end + 1;
    }
}

}  // namespace txtsieve::html
