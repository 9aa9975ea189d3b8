#include "html/table_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/tree_stage.h"

namespace txtsieve::html {
namespace {

// Writes each event it is told as a line, the tag's attributes with it.
struct Recorder {
    std::vector<std::string> events;
    static std::string tag(const Token& t) {
        std::string out(t.name);
        if (t.self_closing) out += '/';
        for (const Attribute& a : t.attributes) out += " " + std::string(a.name) + "=" + std::string(a.value);
        return out;
    }
    void open(const OpenElement& e, const Token& t) {
        events.push_back("open " + std::to_string(e.id) + "/" + std::to_string(e.flags) + " " + tag(t));
    }
    void close(const OpenElement& e) { events.push_back("close " + std::to_string(e.id)); }
    void text(std::string_view data) { events.push_back("text " + std::string(data)); }
    void link(std::string_view url) { events.push_back("link " + std::string(url)); }
    void void_element(El id, const Token& t) {
        events.push_back("void " + std::to_string(static_cast<int>(id)) + " " + tag(t));
    }
    void untracked(std::uint32_t flags) { events.push_back("untracked " + std::to_string(flags)); }
    bool settling() const { return false; }
    void settled() {}
};

OpenElement element(El id) {
    OpenElement e;
    e.id = static_cast<std::uint8_t>(id);
    e.flags = 7;
    e.marks = 3;
    return e;
}

Token start_tag(std::string_view name, const std::vector<Attribute>& attributes, bool self_closing = false) {
    Token t;
    t.kind = TokenKind::start_tag;
    t.name = name;
    t.attributes = attributes;
    t.self_closing = self_closing;
    return t;
}

// Every kind of event comes back as it was held, in order, its tag whole
// (the views point into the hold, not into what the tokenizer had), and a
// bare open with an empty tag; replaying empties the level and the count.
TEST(TableHold, ReplaysWhatItHeldInOrder) {
    TableHold h;
    const std::string long_value(100000, 'v');  // past the room a level starts with
    {
        std::string name = "td", key = "class", value = "x y";
        const std::vector<Attribute> attributes = {{key, value}, {"title", long_value}};
        ASSERT_TRUE(hold_open(h, 0, element(El::td), start_tag(name, attributes)));
        name = "zz", key = "zzzzz", value = "zzz";  // the tokenizer's memory, reused
    }
    const std::vector<Attribute> alt = {{"alt", "a"}};
    ASSERT_TRUE(hold_text(h, 0, HeldKind::text, "cell"));
    ASSERT_TRUE(hold_text(h, 0, HeldKind::text, ""));
    ASSERT_TRUE(hold_void(h, 0, El::img, start_tag("img", alt, true)));
    ASSERT_TRUE(hold_text(h, 0, HeldKind::link, "http://e/"));
    ASSERT_TRUE(hold_bare_open(h, 0, element(El::tr)));
    ASSERT_TRUE(hold_untracked(h, 0, 5));
    ASSERT_TRUE(hold_close(h, 0, element(El::td)));
    EXPECT_GT(h.held, long_value.size());
    Recorder r;
    hold_replay<Recorder, OpenElement>(h, 0, r);
    const std::vector<std::string> expected = {
        "open " + std::to_string(static_cast<int>(El::td)) + "/7 td class=x y title=" + long_value,
        "text cell",
        "text ",
        "void " + std::to_string(static_cast<int>(El::img)) + " img/ alt=a",
        "link http://e/",
        "open " + std::to_string(static_cast<int>(El::tr)) + "/7 ",
        "untracked 5",
        "close " + std::to_string(static_cast<int>(El::td)),
    };
    EXPECT_EQ(r.events, expected);
    EXPECT_EQ(h.held, 0u);
    EXPECT_EQ(h.levels[0].size, 0u);
    // The room is kept: the same events again take no new memory.
    const char* room = h.levels[0].data.get();
    ASSERT_TRUE(hold_text(h, 0, HeldKind::text, long_value));
    EXPECT_EQ(h.levels[0].data.get(), room);
    hold_clear(h);
    EXPECT_EQ(h.held, 0u);
    EXPECT_EQ(h.levels[0].size, 0u);
}

// A level moved to another lands after what that one holds, and levels
// fill apart from one another.
TEST(TableHold, MoveAppendsToTheOuterLevel) {
    TableHold h;
    ASSERT_TRUE(hold_text(h, 0, HeldKind::text, "outer"));
    ASSERT_TRUE(hold_text(h, 1, HeldKind::text, "inner"));
    ASSERT_TRUE(hold_text(h, 0, HeldKind::text, "fostered"));
    const std::size_t held = h.held;
    hold_move(h, 1, 0);
    EXPECT_EQ(h.held, held);  // counted once, when held
    EXPECT_EQ(h.levels[1].size, 0u);
    Recorder r;
    hold_replay<Recorder, OpenElement>(h, 0, r);
    EXPECT_EQ(r.events, (std::vector<std::string>{"text outer", "text fostered", "text inner"}));
    EXPECT_EQ(h.held, 0u);
}

// Past kMaxHeldTable bytes over all levels an event is refused, with
// nothing appended or counted; what fits to the byte still goes in.
TEST(TableHold, RefusesPastItsBound) {
    TableHold h;
    const std::string piece(kMaxHeldTable / 4, 'p');
    for (std::size_t level = 0; level < 3; ++level) ASSERT_TRUE(hold_text(h, level, HeldKind::text, piece));
    const std::size_t held = h.held;
    EXPECT_FALSE(hold_text(h, 3, HeldKind::text, piece));
    EXPECT_EQ(h.held, held);
    EXPECT_EQ(h.levels[3].size, 0u);
    const std::size_t left = kMaxHeldTable - h.held;  // a text record takes 5 bytes besides its own
    EXPECT_FALSE(hold_text(h, 3, HeldKind::text, std::string(left - 4, 'x')));
    EXPECT_EQ(h.levels[3].size, 0u);
    EXPECT_TRUE(hold_text(h, 3, HeldKind::text, std::string(left - 5, 'x')));
    EXPECT_EQ(h.held, kMaxHeldTable);
    EXPECT_FALSE(hold_untracked(h, 0, 1));
    EXPECT_FALSE(hold_close(h, 1, element(El::td)));
    EXPECT_EQ(h.held, kMaxHeldTable);
    EXPECT_EQ(h.levels[0].size + h.levels[1].size + h.levels[2].size + h.levels[3].size, kMaxHeldTable);
}

}  // namespace
}  // namespace txtsieve::html
