#include "html/style_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace txtsieve::html {
namespace {

TEST(StyleDeclarations, PositionAndFloat) {
    struct Case {
        std::string css;
        Flow position, floating;
        bool block;
    };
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
    EXPECT_TRUE(makes_block(parse_declarations("display:grid")));
    EXPECT_FALSE(makes_block(parse_declarations("display:inline-flex")));
    EXPECT_TRUE(makes_blocks_of_children(parse_declarations("display:inline-flex")));
    EXPECT_FALSE(makes_blocks_of_children(parse_declarations("display:block")));
}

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
        const StyleEffect e = cascade(parse_declarations(c.own), parse_declarations(c.sheets));
        EXPECT_EQ(e.display, c.display);
        EXPECT_EQ(e.position, c.position);
    }
}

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

// An element, with its ancestors innermost first, against the rules of a sheet.
Display display_under(const StyleRules& rules, const ElementNames& self, const std::vector<ElementNames>& ancestors) {
    return rules.match(self, ancestors.size(), [&](std::size_t i) -> const ElementNames& { return ancestors[i]; })
        .display;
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

TEST(StyleSheets, TheCascade) {
    StyleRules rules;
    rules.add_sheet(
        ".a{display:none} div.a.b{display:block} .a.b{display:none} #i{display:flex} .c{display:block}"
        ".c{display:inline} .d{display:none!important} #e.d{display:block} .f{position:absolute} .g{color:red}"
        "span{visibility:hidden} .v span{visibility:visible} .z{display:none;position:fixed;float:left}");
    EXPECT_EQ(rules.size(), 12u) << ".g sets nothing read here";
    struct Case {
        ElementNames self;
        std::vector<ElementNames> ancestors;
        Display display;
        Visibility visibility;
    };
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
    auto alone = [&rules](const char* classes) {
        return rules.match({"b", "", classes}, 0, [](std::size_t) -> const ElementNames& { std::abort(); });
    };
    EXPECT_EQ(alone("f").position, Flow::out);
    EXPECT_TRUE(makes_block(alone("f")));
    EXPECT_EQ(alone("z").display, Display::none);
    EXPECT_EQ(alone("z").floating, Flow::out);
    EXPECT_EQ(alone("z").important, 0);
    EXPECT_EQ(alone("d").important, style::kDisplay);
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
