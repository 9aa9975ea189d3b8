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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
};

class StyleRules {
public:
    void clear() { rules_.clear(); }
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

    /// Keeps the sheet's rules that set a property read here, after those
    /// already kept, up to the bound.
    void add_sheet(std::string_view css);

    /// What the rules say of `self`, whose ancestors, innermost first, are
    /// ancestor(0) ... ancestor(count - 1).
    template <typename Ancestor>
    StyleEffect match(const ElementNames& self, std::size_t count, Ancestor ancestor) const {
        StyleEffect effect;
        std::uint32_t rank[4] = {};  // of the rule that set each property, 0 for none
        for (const Rule& rule : rules_) {
            if (!matches(rule.compounds.back(), self)) continue;
            std::size_t want = rule.compounds.size() - 1;  // compounds left to find among the ancestors
            for (std::size_t i = 0; want > 0 && i < count; ++i)
                if (matches(rule.compounds[want - 1], ancestor(i))) --want;
            if (want > 0) continue;
            // In the page's order: a later rule of the same rank wins.
            const StyleEffect& e = rule.effect;
            auto take = [&](std::uint8_t bit, int k) {
                const std::uint32_t r = ((e.important & bit) != 0 ? 1u << 31 : 0) | rule.specificity;
                if (r < rank[k]) return false;
                rank[k] = r;
                effect.important = static_cast<std::uint8_t>((effect.important & ~bit) | (e.important & bit));
                return true;
            };
            if (e.display != Display::unset && take(style::kDisplay, 0)) effect.display = e.display;
            if (e.visibility != Visibility::unset && take(style::kVisibility, 1)) effect.visibility = e.visibility;
            if (e.position != Flow::unset && take(style::kPosition, 2)) effect.position = e.position;
            if (e.floating != Flow::unset && take(style::kFloat, 3)) effect.floating = e.floating;
        }
        return effect;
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
    };

    static bool matches(const Compound& c, const ElementNames& e);
    void add_rule(std::string_view selectors, const StyleEffect& effect);

    std::vector<Rule> rules_;
};

}  // namespace txtsieve::html
