#pragma once

// What a page's CSS says about whether an element is shown, read simply:
// the declarations of a `style` attribute, and the rules of the page's own
// <style> sheets whose selectors are type, class and id selectors joined by
// descendant combinators (and lists of them), with display:none or
// visibility:hidden. Everything else is skipped whole: at-rules with their
// blocks (media queries among them), selectors with attributes,
// pseudo-classes, other combinators or escapes, and every other property.
// No cascade beyond that: a sheet's rule hides when it matches, unless the
// element's own style attribute sets the same property.
//
// Bounded whatever the page: at most kMaxStyleRules selectors are kept (those
// past it are dropped), a sheet is read up to kMaxSheetBytes, a selector of
// more than kMaxCompounds parts is skipped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fast_paths.h"

namespace txtsieve::html {

inline constexpr std::size_t kMaxStyleRules = 1024;
inline constexpr std::size_t kMaxSheetBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMaxCompounds = 8;

enum class Display : std::uint8_t { unset, none, block, other };  // block: block, flex, grid, list-item, table-*
enum class Visibility : std::uint8_t { unset, hidden, visible };

struct StyleEffect {
    Display display = Display::unset;
    Visibility visibility = Visibility::unset;
};

/// The display and visibility set by a list of declarations (a style
/// attribute's value): property names in any case, `!important` (which a
/// later declaration without it does not override), white space, comments.
StyleEffect parse_declarations(std::string_view css);

/// What the rules look at of an element: its tag name (lower case), its id
/// and its class attribute (names apart by white space).
struct ElementNames {
    std::string tag, id, classes;
};

class StyleRules {
public:
    void clear() {
        rules_.clear();
        subjects_ = {};
        keyed_ = {};
        any_subject_ = false;
    }
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

    /// Keeps the sheet's rules that hide, after those already kept, up to the bound.
    void add_sheet(std::string_view css);

    /// What the rules say of `self`, whose ancestors, innermost first, are
    /// ancestor(0) ... ancestor(count - 1).
    template <typename Ancestor>
    StyleEffect match(const ElementNames& self, std::size_t count, Ancestor ancestor) const {
        // The filter never leaves out a rule that matches (a TXTSIEVE_PLAIN build goes without).
        if (!TXTSIEVE_PLAIN_PATHS && !may_match(self)) return {};
        return match_each_rule(self, count, ancestor);
    }

    /// The same, every rule tried in turn: match's plain twin.
    template <typename Ancestor>
    StyleEffect match_each_rule(const ElementNames& self, std::size_t count, Ancestor ancestor) const {
        StyleEffect effect;
        for (const Rule& rule : rules_) {
            if (rule.hide ? effect.display == Display::none : effect.visibility == Visibility::hidden) continue;
            if (!matches(rule.compounds.back(), self)) continue;
            std::size_t want = rule.compounds.size() - 1;  // compounds left to find among the ancestors
            for (std::size_t i = 0; want > 0 && i < count; ++i)
                if (matches(rule.compounds[want - 1], ancestor(i))) --want;
            if (want > 0) continue;
            if (rule.hide) {
                effect.display = Display::none;
            } else {
                effect.visibility = Visibility::hidden;
            }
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
        bool hide = false;                // display:none; else visibility:hidden
    };

    static bool matches(const Compound& c, const ElementNames& e);
    void add_rule(std::string_view selectors, const StyleEffect& effect);
    /// False when no rule's last compound can match the element: most
    /// elements of a page, told so without a look at each rule.
    bool may_match(const ElementNames& e) const;

    std::vector<Rule> rules_;
    // A bit for what each rule's last compound asks first (its id, else its
    // first class, else its tag), by a hash of the name: an element matches
    // that compound only if one of its own names has a bit set.
    std::array<std::uint64_t, 4> subjects_{};
    std::array<bool, 3> keyed_{};  // some rule's bit is of a tag, an id, a class
    bool any_subject_ = false;     // a rule's last compound asks nothing (*)
};

}  // namespace txtsieve::html
