/*
 * Checks how CSS text turns into the effects read here: display, visibility, position and float.
 * The declaration tests run parse_declarations on a style text, and cascade where an element's own
 * style meets the sheets'. The sheet tests fill a StyleRules through add_sheet, then count its
 * rules or ask match about an element given by tag, id and class list, its ancestors reached by
 * index through a callback. Lookups through display_under are also made with match_each_rule, so
 * the two ways of finding an answer are held against each other.
 */
#include "html/style_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace txtsieve::html {
namespace {

// Position and float are each reduced to whether the element leaves the flow: absolute and fixed
// are out, static, relative and sticky are in. Being out by either one is enough for a block, so
// "float:left;position:relative" is in by position, out by float, and still a block.
TEST(StyleDeclarations, PositionAndFloat) {
    struct Case {
        std::string css;
        Flow position, floating;
        bool block;
    };
    // A later declaration replaces an earlier one unless the earlier alone is !important. A value
    // with a word too many, as in "position: absolute top", drops the declaration and leaves the
    // property unset, not in.
    const Case cases[] = {
        {"position:absolute", Flow::out, Flow::unset, true},
        {"POSITION: Fixed; color:red", Flow::out, Flow::unset, true},
        {"position:relative", Flow::in, Flow::unset, false},
        {"position:sticky", Flow::in, Flow::unset, false},
        {"position:absolute;position:static", Flow::in, Flow::unset, false},
        {"position:absolute!important;position:static", Flow::out, Flow::unset, true},
        {"float:left", Flow::unset, Flow::out, true},
        {"float:inline-end", Flow::unset, Flow::out, true},
        {"float:none", Flow::unset, Flow::in, false},
        {"float:left;position:relative", Flow::in, Flow::out, true},
        {"clip:rect(0,0,0,0);position:absolute", Flow::out, Flow::unset, true},
        {"position: absolute top", Flow::unset, Flow::unset, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        const StyleEffect e = parse_declarations(c.css);
        EXPECT_EQ(e.position, c.position);
        EXPECT_EQ(e.floating, c.floating);
        EXPECT_EQ(makes_block(e), c.block);
    }
    // Display answers two separate questions: inline-flex leaves the element itself inline but
    // turns its children into blocks, while block does the reverse.
    EXPECT_TRUE(makes_block(parse_declarations("display:grid")));
    EXPECT_FALSE(makes_block(parse_declarations("display:inline-flex")));
    EXPECT_TRUE(makes_blocks_of_children(parse_declarations("display:inline-flex")));
    EXPECT_FALSE(makes_blocks_of_children(parse_declarations("display:block")));
}

// The cascade is settled property by property. In the fifth row the own style sets only position,
// so display:none still comes through from the sheets while their absolute gives way to static. A
// sheet's !important wins only where the own declaration lacks one.
TEST(StyleDeclarations, OwnStyleOverSheets) {
    struct Case {
        std::string own, sheets;
        Display display;
        Flow position;
    };
    const Case cases[] = {
        {"", "display:none", Display::none, Flow::unset},
        {"display:block", "display:none", Display::block, Flow::unset},
        {"display:block", "display:none !important", Display::none, Flow::unset},
        {"display:block !important", "display:none !important", Display::block, Flow::unset},
        {"position:static", "display:none;position:absolute", Display::none, Flow::in},
        {"color:red", "position:fixed", Display::unset, Flow::out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own + " over " + c.sheets);
        // The order of the arguments matters: own style first, sheets second.
        const StyleEffect e = cascade(parse_declarations(c.own), parse_declarations(c.sheets));
        EXPECT_EQ(e.display, c.display);
        EXPECT_EQ(e.position, c.position);
    }
}

// Many keywords fold into few values: grid counts as flex, contents and inline-block as inline,
// table-row-group as block. A keyword such as ruby or inherit gives other, which differs from
// unset, the result when no valid display was found.
TEST(StyleDeclarations, DisplayAndVisibility) {
    struct Case {
        std::string css;
        Display display;
        Visibility visibility;
    };
    // The rows also pin down the tokenizing: a semicolon inside url() or a quoted string ends no
    // declaration, a comment may stand between any two parts, and an unterminated one runs to the
    // end of the text. "!importantly" is not a priority, so its whole declaration falls away. With
    // two !important declarations the later wins, hence flex for none followed by grid.
    const Case cases[] = {
        {"", Display::unset, Visibility::unset},
        {"display:none", Display::none, Visibility::unset},
        {"  DISPLAY\t:\nNONE  ;", Display::none, Visibility::unset},
        {"color:red;display:block", Display::block, Visibility::unset},
        {"display:table-row-group", Display::block, Visibility::unset},
        {"display:inline-flex", Display::inline_flex, Visibility::unset},
        {"display:INLINE-GRID", Display::inline_flex, Visibility::unset},
        {"display:inline-block", Display::inline_, Visibility::unset},
        {"display:Inline", Display::inline_, Visibility::unset},
        {"display:contents", Display::inline_, Visibility::unset},
        {"display:ruby", Display::other, Visibility::unset},
        {"display:inherit", Display::other, Visibility::unset},
        {"display:none;display:grid", Display::flex, Visibility::unset},
        {"display:none!important;display:grid", Display::none, Visibility::unset},
        {"display:none ! IMPORTANT;display:grid !important", Display::flex, Visibility::unset},
        {"display:none !importantly", Display::unset, Visibility::unset},
        {"/* display:none */ visibility:/**/hidden", Display::unset, Visibility::hidden},
        {"visibility:collapse", Display::unset, Visibility::hidden},
        {"visibility: visible", Display::unset, Visibility::visible},
        {"background:url(a;display:none);x:y", Display::unset, Visibility::unset},
        {"content:\"a;display:none\"", Display::unset, Visibility::unset},
        {"display:", Display::unset, Visibility::unset},
        {"display none", Display::unset, Visibility::unset},
        {"xdisplay:none;display-x:none", Display::unset, Visibility::unset},
        {"display:none /* unterminated", Display::none, Visibility::unset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.css);
        const StyleEffect e = parse_declarations(c.css);
        EXPECT_EQ(e.display, c.display);
        EXPECT_EQ(e.visibility, c.visibility);
    }
}

// An element, with its ancestors innermost first, against the rules of a
// sheet, which say the same with their filter and every rule tried in turn.
Display display_under(const StyleRules& rules, const ElementNames& self, const std::vector<ElementNames>& ancestors) {
    const auto ancestor = [&](std::size_t i) -> const ElementNames& { return ancestors[i]; };
    // No ancestor bits are passed, so the filter cannot use them to rule anything out here.
    const StyleEffect effect = rules.match(self, ancestors.size(), ancestor);
    const StyleEffect each = rules.match_each_rule(self, ancestors.size(), ancestor);
    // Position and float are not compared. A mismatch is recorded without stopping the test, and
    // the caller still gets the display that match found.
    EXPECT_TRUE(effect.display == each.display && effect.visibility == each.visibility) << "the filter's twin";
    return effect.display;
}

TEST(StyleSheets, KeepsOnlyTheSelectorsItCanMatch) {
    StyleRules rules;
    // Selectors of a list are judged one at a time: the unsupported ones, such as p:hover or x >
    // y, are dropped while .a and .h around them stay. The quoted brace in @font-face must not end
    // its block early, or the rules after it would be misread. The .k rule sets only a color and
    // so is not stored.
    rules.add_sheet(
        "@charset 'x'; @media (max-width:1px) { .m { display:none } } @font-face{src:url('}')}"
        ".a, DIV.b#c, ul .d  li, p:hover, a[href], x > y, .e\\:f, :not(.g), .h, #1a{display:none} .k{color:red}"
        ".n { .nested { display:none } } .i{visibility:hidden} .j{display:none");
    // .a, div.b#c, ul .d li, .h; .i; and .j, whose block the sheet's end closes.
    EXPECT_EQ(rules.size(), 6u);
    EXPECT_EQ(display_under(rules, {"em", "", "h"}, {}), Display::none);
    EXPECT_EQ(display_under(rules, {"em", "", "k"}, {}), Display::unset);
    EXPECT_EQ(display_under(rules, {"span", "", "x a y"}, {}), Display::none);
    // Every part of a compound has to hold: the same tag and class with id "d" fails on the next
    // line. The sheet's DIV matches the lower-case tag.
    EXPECT_EQ(display_under(rules, {"div", "c", "b"}, {}), Display::none);
    EXPECT_EQ(display_under(rules, {"div", "d", "b"}, {}), Display::unset);
    // A descendant selector may skip ancestors: going outward from li, ol is passed over, div
    // matches .d, and ul is found above it. In the next case nothing stands above the div, so ul
    // is never found there.
    EXPECT_EQ(display_under(rules, {"li", "", ""}, {{"ol", "", ""}, {"div", "", "d"}, {"ul", "", ""}}), Display::none);
    EXPECT_EQ(display_under(rules, {"li", "", ""}, {{"ul", "", ""}, {"div", "", "d"}}), Display::unset)
        << "the ancestors in the wrong order";
    EXPECT_EQ(display_under(rules, {"p", "", "m"}, {}), Display::unset) << "inside a media query";
    // A nested rule is kept neither as ".nested" nor as ".n .nested"; the parent with class n is
    // there to show both.
    EXPECT_EQ(display_under(rules, {"p", "", "nested"}, {{"p", "", "n"}}), Display::unset);
    EXPECT_EQ(display_under(rules, {"p", "", "j"}, {}), Display::none);
    // The callback aborts, so this also proves that match asks for no ancestor when told there are
    // none.
    EXPECT_EQ(rules.match({"p", "", "i"}, 0, [](std::size_t) -> const ElementNames& { std::abort(); }).visibility,
              Visibility::hidden);
}

TEST(StyleSheets, TheCascade) {
    StyleRules rules;
    rules.add_sheet(
        ".a{display:none} div.a.b{display:block} .a.b{display:none} #i{display:flex} .c{display:block}"
        ".c{display:inline} .d{display:none!important} #e.d{display:block} .f{position:absolute} .g{color:red}"
        "span{visibility:hidden} .v span{visibility:visible} .z{display:none;position:fixed;float:left}");
    // The sheet has thirteen rules, and leaving out .g gives twelve. The two .c rules count
    // separately.
    EXPECT_EQ(rules.size(), 12u) << ".g sets nothing read here";
    struct Case {
        ElementNames self;
        std::vector<ElementNames> ancestors;
        Display display;
        Visibility visibility;
    };
    // The class list "b a" names its classes in another order than div.a.b does, and still
    // matches. For the element with id "e", #e.d is both later and more specific than .d, so only
    // !important can explain the result none.
    const Case cases[] = {
        {{"p", "", "a"}, {}, Display::none, Visibility::unset},
        {{"div", "", "b a"}, {}, Display::block, Visibility::unset},  // more specific than the later .a.b
        {{"p", "", "a b"}, {}, Display::none, Visibility::unset},
        {{"p", "i", "a"}, {}, Display::flex, Visibility::unset},
        {{"p", "", "c"}, {}, Display::inline_, Visibility::unset},  // the later of two equals
        {{"p", "e", "d"}, {}, Display::none, Visibility::unset},  // !important beats specificity
        {{"span", "", ""}, {}, Display::unset, Visibility::hidden},
        {{"span", "", ""}, {{"p", "", ""}, {"div", "", "v"}}, Display::unset, Visibility::visible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.self.tag + "#" + c.self.id + "." + c.self.classes);
        const StyleEffect e = rules.match(c.self, c.ancestors.size(),
                                          [&](std::size_t i) -> const ElementNames& { return c.ancestors[i]; });
        EXPECT_EQ(e.display, c.display);
        EXPECT_EQ(e.visibility, c.visibility);
    }
    // Matches an element that has no id and no ancestors, so that only rules on its classes or on
    // tag b could apply.
    auto alone = [&rules](const char* classes) {
        return rules.match({"b", "", classes}, 0, [](std::size_t) -> const ElementNames& { std::abort(); });
    };
    // Display is not set by .f; the position alone makes the block.
    EXPECT_EQ(alone("f").position, Flow::out);
    EXPECT_TRUE(makes_block(alone("f")));
    EXPECT_EQ(alone("z").display, Display::none);
    EXPECT_EQ(alone("z").floating, Flow::out);
    // The important field tells which properties were decided by an !important declaration: none
    // of the three that .z sets, and display for .d.
    EXPECT_EQ(alone("z").important, 0);
    EXPECT_EQ(alone("d").important, style::kDisplay);
}

// The name bits only spare the rules a look at the ancestors: with them and
// without them (all ones) every element matches the same, on sheets and
// pages drawn from a few names so that most rules meet some element.
TEST(StyleSheets, NameBitsChangeNoMatch) {
    const char* const tags[] = {"div", "p", "a", "span"};
    const char* const names[] = {"a", "b", "c", "d", "e"};
    const char* const values[] = {"display:none", "display:block", "visibility:hidden", "visibility:visible",
                                  "position:absolute", "float:left", "display:flex!important"};
    // A fixed seed makes each run draw the same sheets and pages, so a failure can be repeated. It
    // must not be zero, because the xorshift steps below would then give zero forever.
    std::uint64_t seed = 88172645463325252ull;
    auto next = [&seed](std::size_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::size_t>(seed % n);
    };
    // A compound is never empty: when neither tag nor id was drawn, a class is added without a
    // further draw.
    auto compound = [&]() {
        std::string c = next(3) == 0 ? tags[next(4)] : "";
        if (next(4) == 0) c += std::string("#") + names[next(5)];
        if (c.empty() || next(2) == 0) c += std::string(".") + names[next(5)];
        return c;
    };
    auto element = [&]() {
        // Braced initializers are evaluated left to right, which keeps the order of the draws
        // fixed.
        ElementNames e{tags[next(4)], next(4) == 0 ? names[next(5)] : "", ""};
        for (std::size_t k = next(3); k > 0; --k) e.classes += std::string(names[next(5)]) + " ";
        // Taken last, since the bits are computed from the names and would miss classes added
        // afterwards.
        e.bits = names_bits(e);
        return e;
    };
    for (int sheet = 0; sheet < 20; ++sheet) {
        std::string css;
        for (int r = 0; r < 30; ++r) {
            std::string selector = compound();
            // Ancestors are put in front, so the compound drawn first stays the last one; a
            // selector has one to three compounds.
            for (std::size_t k = next(3); k > 0; --k) selector = compound() + " " + selector;
            css += selector + "{" + values[next(7)] + "}";
        }
        StyleRules rules;
        rules.add_sheet(css);
        for (int page = 0; page < 50; ++page) {
            std::vector<ElementNames> chain;  // innermost first
            std::uint64_t above = 0;
            for (std::size_t k = next(5); k > 0; --k) {
                chain.push_back(element());
                // The union of all the ancestors' bits: leaving one out could make the filter
                // reject a rule that does match.
                above |= chain.back().bits;
            }
            const ElementNames self = element();
            auto at = [&chain](std::size_t i) -> const ElementNames& { return chain[i]; };
            const StyleEffect quick = rules.match(self, chain.size(), at, above);
            // Without the fourth argument nothing is filtered, which makes this the reference for
            // the line above.
            const StyleEffect plain = rules.match(self, chain.size(), at);
            SCOPED_TRACE(css);
            EXPECT_EQ(quick.display, plain.display);
            EXPECT_EQ(quick.visibility, plain.visibility);
            EXPECT_EQ(quick.position, plain.position);
            EXPECT_EQ(quick.floating, plain.floating);
            EXPECT_EQ(quick.important, plain.important);
        }
    }
}

TEST(StyleSheets, AreBounded) {
    StyleRules rules;
    // Each repeat is 20 bytes and yields two rules. The loop ends just past kMaxSheetBytes, and
    // the count below shows that an overlong sheet still fills the rules up to their limit instead
    // of being refused whole.
    std::string sheet;
    while (sheet.size() <= kMaxSheetBytes) sheet += ".a, .b{display:none}";
    rules.add_sheet(sheet);
    EXPECT_EQ(rules.size(), kMaxStyleRules);
    rules.clear();
    std::string deep = ".x";
    // With the first .x this makes kMaxCompounds + 1 compounds, one more than allowed.
    for (std::size_t i = 0; i < kMaxCompounds; ++i) deep += " .x";
    rules.add_sheet(deep + "{display:none} .y{display:none}");
    EXPECT_EQ(rules.size(), 1u) << "a selector of too many parts skipped";
}

// Whatever a rule's last compound asks (an id, classes, a tag, nothing), the
// elements it matches are found among many others, and the names near them
// (another kind, a prefix, a longer one) are not taken for them.
TEST(StyleSheets, EachKindOfLastCompoundMatches) {
    StyleRules rules;
    // One rule for each kind of last compound: id, tag with classes, bare tag, class, and the
    // universal selector, which has no name to be looked up by.
    rules.add_sheet("#only{display:none} p.first.second{display:none} section{display:none} "
                    ".a-long-class-name-of-a-framework{display:none} .x *{display:none}");
    struct Case {
        ElementNames self;
        std::vector<ElementNames> ancestors;
        Display display;
    };
    // Classes may be separated by tabs, newlines or repeated spaces and come in any order, as in
    // the row with "second" before "first". An id or class named "section" must not pass for the
    // tag.
    const Case cases[] = {
        {{"div", "only", ""}, {}, Display::none},
        {{"div", "", "only"}, {}, Display::unset},
        {{"div", "onl", ""}, {}, Display::unset},
        {{"div", "only-not", ""}, {}, Display::unset},
        {{"p", "", "  z\tsecond  y first\n"}, {}, Display::none},
        {{"p", "", "first"}, {}, Display::unset},
        {{"div", "", "first second"}, {}, Display::unset},
        {{"section", "", ""}, {}, Display::none},
        {{"sectio", "", ""}, {}, Display::unset},
        {{"span", "section", "section"}, {}, Display::unset},
        {{"b", "", "btn a-long-class-name-of-a-framework nav"}, {}, Display::none},
        {{"b", "", "a-long-class-name-of-a-frameworks"}, {}, Display::unset},
        {{"i", "", ""}, {{"em", "", ""}, {"div", "", "x"}}, Display::none},
        {{"i", "", ""}, {{"em", "", ""}}, Display::unset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.self.tag + "#" + c.self.id + "." + c.self.classes);
        EXPECT_EQ(display_under(rules, c.self, c.ancestors), c.display);
    }
    // The child of div.x would still get display none if clear left the ".x *" rule behind. The
    // new rule touches only the div itself, as match does not inherit visibility from ancestors.
    rules.clear();
    rules.add_sheet(".x{visibility:hidden}");
    EXPECT_EQ(display_under(rules, {"i", "", ""}, {{"div", "", "x"}}), Display::unset) << "no rule of * left";
}

}  // namespace
}  // namespace txtsieve::html
