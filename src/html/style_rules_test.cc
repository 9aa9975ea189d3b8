#include "html/style_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve::html {
namespace {

TEST(StyleDeclarations, DisplayAndVisibility) {
    struct Case {
        std::string css;
        Display display;
        Visibility visibility;
    };
    const Case cases[] = {
        {"", Display::unset, Visibility::unset},
        {"display:none", Display::none, Visibility::unset},
        {"  DISPLAY\t:\nNONE  ;", Display::none, Visibility::unset},
        {"color:red;display:block", Display::block, Visibility::unset},
        {"display:table-row-group", Display::block, Visibility::unset},
        {"display:inline-flex", Display::other, Visibility::unset},
        {"display:none;display:grid", Display::block, Visibility::unset},
        {"display:none!important;display:grid", Display::none, Visibility::unset},
        {"display:none ! IMPORTANT;display:grid !important", Display::block, Visibility::unset},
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
    const StyleEffect effect = rules.match(self, ancestors.size(), ancestor);
    const StyleEffect each = rules.match_each_rule(self, ancestors.size(), ancestor);
    EXPECT_TRUE(effect.display == each.display && effect.visibility == each.visibility) << "the filter's twin";
    return effect.display;
}

TEST(StyleSheets, KeepsOnlyTheSelectorsItCanMatch) {
    StyleRules rules;
    rules.add_sheet(
        "@charset 'x'; @media (max-width:1px) { .m { display:none } } @font-face{src:url('}')}"
        ".a, DIV.b#c, ul .d  li, p:hover, a[href], x > y, .e\\:f, :not(.g), .h, #1a{display:none} .k{color:red}"
        ".n { .nested { display:none } } .i{visibility:hidden} .j{display:none");
    // .a, div.b#c, ul .d li, .h; .i; and .j, whose block the sheet's end closes.
    EXPECT_EQ(rules.size(), 6u);
    EXPECT_EQ(display_under(rules, {"em", "", "h"}, {}), Display::none);
    EXPECT_EQ(display_under(rules, {"em", "", "k"}, {}), Display::unset);
    EXPECT_EQ(display_under(rules, {"span", "", "x a y"}, {}), Display::none);
    EXPECT_EQ(display_under(rules, {"div", "c", "b"}, {}), Display::none);
    EXPECT_EQ(display_under(rules, {"div", "d", "b"}, {}), Display::unset);
    EXPECT_EQ(display_under(rules, {"li", "", ""}, {{"ol", "", ""}, {"div", "", "d"}, {"ul", "", ""}}), Display::none);
    EXPECT_EQ(display_under(rules, {"li", "", ""}, {{"ul", "", ""}, {"div", "", "d"}}), Display::unset)
        << "the ancestors in the wrong order";
    EXPECT_EQ(display_under(rules, {"p", "", "m"}, {}), Display::unset) << "inside a media query";
    EXPECT_EQ(display_under(rules, {"p", "", "nested"}, {{"p", "", "n"}}), Display::unset);
    EXPECT_EQ(display_under(rules, {"p", "", "j"}, {}), Display::none);
    EXPECT_EQ(rules.match({"p", "", "i"}, 0, [](std::size_t) -> const ElementNames& { std::abort(); }).visibility,
              Visibility::hidden);
}

// Whatever a rule's last compound asks (an id, classes, a tag, nothing), the
// elements it matches are found among many others, and the names near them
// (another kind, a prefix, a longer one) are not taken for them.
TEST(StyleSheets, EachKindOfLastCompoundMatches) {
    StyleRules rules;
    rules.add_sheet("#only{display:none} p.first.second{display:none} section{display:none} "
                    ".a-long-class-name-of-a-framework{display:none} .x *{display:none}");
    struct Case {
        ElementNames self;
        std::vector<ElementNames> ancestors;
        Display display;
    };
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
    rules.clear();
    rules.add_sheet(".x{visibility:hidden}");
    EXPECT_EQ(display_under(rules, {"i", "", ""}, {{"div", "", "x"}}), Display::unset) << "no rule of * left";
}

TEST(StyleSheets, AreBounded) {
    StyleRules rules;
    std::string sheet;
    while (sheet.size() <= kMaxSheetBytes) sheet += ".a, .b{display:none}";
    rules.add_sheet(sheet);
    EXPECT_EQ(rules.size(), kMaxStyleRules);
    rules.clear();
    std::string deep = ".x";
    for (std::size_t i = 0; i < kMaxCompounds; ++i) deep += " .x";
    rules.add_sheet(deep + "{display:none} .y{display:none}");
    EXPECT_EQ(rules.size(), 1u) << "a selector of too many parts skipped";
}

}  // namespace
}  // namespace txtsieve::html
