#pragma once

// What a page's CSS says about how an element is shown, read simply: the
// declarations of a `style` attribute, and the rules of the page's own
// <style> sheets whose selectors are type, class and id selectors joined by
// descendant combinators (and lists of them). Of the declarations, display,
// visibility, position and float are read; everything else is skipped, and
// so are at-rules with their blocks (media queries among them), rules with
// nested blocks, and selectors with attributes, pseudo-classes, other
// combinators or escapes. The cascade as a browser's, for those: of the
// matching rules that set a property, the one of highest importance, then
// specificity, then the last in the page wins; the element's own style
// attribute beats every rule but an !important one that it does not match
// with !important of its own.
//
// Bounded whatever the page: at most kMaxStyleRules selectors are kept (those
// past it are dropped), a sheet is read up to kMaxSheetBytes, a selector of
// more than kMaxCompounds parts is skipped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/fast_paths.h"

namespace txtsieve::html {

inline constexpr std::size_t kMaxStyleRules = 1024;
inline constexpr std::size_t kMaxSheetBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMaxCompounds = 8;

// block: block-level (block, list-item, flow-root, table, table-*); flex:
// block-level, its children laid out as blocks (flex, grid); inline_flex:
// inline, its children laid out as blocks (inline-flex, inline-grid);
// inline: inline-level, or no box of its own (inline, inline-block,
// inline-table, contents); other: any other value.
enum class Display : std::uint8_t { unset, none, block, flex, inline_flex, inline_, other };
enum class Visibility : std::uint8_t { unset, hidden, visible };
// Whether position or float take the element out of the flow (position
// absolute or fixed; float left, right, inline-start or inline-end), which
// makes a block of it.
enum class Flow : std::uint8_t { unset, out, in };

namespace style {
// Which of a StyleEffect's properties were set with !important.
inline constexpr std::uint8_t kDisplay = 1 << 0, kVisibility = 1 << 1, kPosition = 1 << 2, kFloat = 1 << 3;
}  // namespace style

struct StyleEffect {
    Display display = Display::unset;
    Visibility visibility = Visibility::unset;
    Flow position = Flow::unset;
    Flow floating = Flow::unset;
    std::uint8_t important = 0;  // style:: bits
};

/// Whether the effect makes an element a block where it stands: a
/// block-level display, or out of the flow.
inline bool makes_block(const StyleEffect& e) {
    return e.display == Display::block || e.display == Display::flex || e.position == Flow::out ||
           e.floating == Flow::out;
}

/// Whether the effect makes an element inline where it stands, unless
/// makes_block says otherwise.
inline bool makes_inline(const StyleEffect& e) {
    return e.display == Display::inline_ || e.display == Display::inline_flex;
}

/// Whether the element lays out its children as blocks (flex and grid).
inline bool makes_blocks_of_children(const StyleEffect& e) {
    return e.display == Display::flex || e.display == Display::inline_flex;
}

/// The display, visibility, position and float set by a list of
/// declarations (a style attribute's value): property names in any case,
/// `!important` (which a later declaration without it does not override),
/// white space, comments.
StyleEffect parse_declarations(std::string_view css);

/// The element's own style over what the sheets say: each property from its
/// own declarations, unless the sheets' is !important and its own is not.
StyleEffect cascade(const StyleEffect& own, const StyleEffect& sheets);

/// What the rules look at of an element: its tag name (lower case), its id
/// and its class attribute (names apart by white space).
struct ElementNames {
    std::string tag, id, classes;
    std::uint64_t bits = 0;  // name_bit of its names, and where the caller keeps them, of its ancestors' too
};

/// One of 64 bits for a name (a tag, an id or a class): the rules need not
/// look among the ancestors for a name whose bit none of them has.
inline std::uint64_t name_bit(std::string_view name) {
    return std::uint64_t{1} << (std::hash<std::string_view>{}(name) & 63);
}

/// The name_bit of each of an element's names.
std::uint64_t names_bits(const ElementNames& e);

class StyleRules {
public:
    void clear();
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

    /// Keeps the sheet's rules that set a property read here, after those
    /// already kept, up to the bound.
    void add_sheet(std::string_view css);

    /// What the rules say of `self`, whose ancestors, innermost first, are
    /// ancestor(0) ... ancestor(count - 1); `above`: the name bits of all of
    /// them together (all ones: not known).
    template <typename Ancestor>
    StyleEffect match(const ElementNames& self, std::size_t count, Ancestor ancestor,
                      std::uint64_t above = ~std::uint64_t{0}) const {
        // The filing and the name bits never leave out a rule that matches (a TXTSIEVE_PLAIN build goes without).
        if (TXTSIEVE_PLAIN_PATHS) return match_each_rule(self, count, ancestor);
        Matching m;
        auto consider = [&](const std::vector<std::uint32_t>* indexes) {
            if (indexes == nullptr) return;
            for (const std::uint32_t index : *indexes) consider_rule(m, index, self, count, ancestor, above);
        };
        // Only the rules filed under a name the element has can match it.
        if (!self.id.empty()) consider(filed(by_id_, self.id));
        const std::string_view classes = self.classes;
        for (std::size_t i = 0; i < classes.size();) {
            while (i < classes.size() && is_class_space(classes[i])) ++i;
            const std::size_t start = i;
            while (i < classes.size() && !is_class_space(classes[i])) ++i;
            if (i > start) consider(filed(by_class_, classes.substr(start, i - start)));
        }
        consider(filed(by_tag_, self.tag));
        consider(&any_);
        return m.effect;
    }

    /// The same, every rule tried in turn with no name bits: match's plain twin.
    template <typename Ancestor>
    StyleEffect match_each_rule(const ElementNames& self, std::size_t count, Ancestor ancestor) const {
        Matching m;
        for (std::uint32_t index = 0; index < rules_.size(); ++index)
            consider_rule(m, index, self, count, ancestor, ~std::uint64_t{0});
        return m.effect;
    }

private:
    struct Compound {
        std::string tag;  // empty: any
        std::string id;   // empty: none asked for
        std::vector<std::string> classes;
    };
    struct Rule {
        std::vector<Compound> compounds;  // outermost first
        StyleEffect effect;
        std::uint32_t specificity = 1;  // ids, classes, types, a byte each, above a 1 that no rule lacks
        std::uint64_t above = 0;        // the name bits its ancestors must have
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // The rules' indexes by a name their last compound asks for.
    using Filed = std::unordered_map<std::string, std::vector<std::uint32_t>, NameHash, std::equal_to<>>;

    static bool is_class_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static const std::vector<std::uint32_t>* filed(const Filed& by, std::string_view name) {
        const auto it = by.find(name);
        return it == by.end() ? nullptr : &it->second;
    }
    static bool matches(const Compound& c, const ElementNames& e);

    // What the rules matched so far say, and the rank of the rule that set each property (0 for none).
    struct Matching {
        StyleEffect effect;
        std::uint64_t rank[4] = {};
    };
    // Rule `index` applied to `self` if it matches: importance, then
    // specificity, then the later in the page wins each property, whatever
    // the order the rules are tried in.
    template <typename Ancestor>
    void consider_rule(Matching& m, std::uint32_t index, const ElementNames& self, std::size_t count,
                       Ancestor& ancestor, std::uint64_t above) const {
        const Rule& rule = rules_[index];
        if ((rule.above & ~above) != 0 || !matches(rule.compounds.back(), self)) return;
        std::size_t want = rule.compounds.size() - 1;  // compounds left to find among the ancestors
        for (std::size_t i = 0; want > 0 && i < count; ++i)
            if (matches(rule.compounds[want - 1], ancestor(i))) --want;
        if (want > 0) return;
        const StyleEffect& e = rule.effect;
        auto take = [&](std::uint8_t bit, int k) {
            const std::uint64_t r = ((e.important & bit) != 0 ? std::uint64_t{1} << 63 : 0) |
                                    std::uint64_t{rule.specificity} << 24 | index;
            if (r <= m.rank[k]) return false;
            m.rank[k] = r;
            m.effect.important = static_cast<std::uint8_t>((m.effect.important & ~bit) | (e.important & bit));
            return true;
        };
        if (e.display != Display::unset && take(style::kDisplay, 0)) m.effect.display = e.display;
        if (e.visibility != Visibility::unset && take(style::kVisibility, 1)) m.effect.visibility = e.visibility;
        if (e.position != Flow::unset && take(style::kPosition, 2)) m.effect.position = e.position;
        if (e.floating != Flow::unset && take(style::kFloat, 3)) m.effect.floating = e.floating;
    }
    void add_rule(std::string_view selectors, const StyleEffect& effect);
    /// False when no rule's last compound can match the element: most
    /// elements of a page, told so without a look at each rule.
    bool may_match(const ElementNames& e) const;

    std::vector<Rule> rules_;
    // Each rule filed once: under its last compound's id, else its first
    // class, else its tag, else among those any element may match.
    Filed by_id_, by_class_, by_tag_;
    std::vector<std::uint32_t> any_;
};

}  // namespace txtsieve::html
