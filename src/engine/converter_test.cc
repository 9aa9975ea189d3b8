#include "engine/converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace txtsieve {
namespace {

// What reached the two sinks, call by call, and which call is to stop the page.
struct Calls {
    std::vector<std::string> text, links;
    std::size_t stop_text_at = ~std::size_t{0};  // counted from 0 over the text calls
    std::size_t stop_links_at = ~std::size_t{0};
    bool stopped = false;  // a call gave non-zero
    int after_stop = 0;    // calls of either sink since
};

int take(Calls& c, std::vector<std::string>& pieces, std::size_t stop_at, const char* data, std::size_t size) {
    if (c.stopped) ++c.after_stop;
    pieces.emplace_back(data, size);
    if (pieces.size() - 1 != stop_at) return 0;
    c.stopped = true;
    return 1;
}

int take_text(void* user, const char* data, std::size_t size) {
    auto& c = *static_cast<Calls*>(user);
    return take(c, c.text, c.stop_text_at, data, size);
}

int take_links(void* user, const char* data, std::size_t size) {
    auto& c = *static_cast<Calls*>(user);
    return take(c, c.links, c.stop_links_at, data, size);
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
}

Conversion layout_options() {
    Conversion o;
    o.pipeline = Pipeline::layout;
    return o;
}

// Writes `page` 4 KiB at a time and finishes it; the first status that is not ok.
ConvertStatus convert(Converter& c, std::string_view page) {
    for (std::size_t at = 0; at < page.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, page.size() - at);
        const ConvertStatus s = write(c, {reinterpret_cast<const unsigned char*>(page.data() + at), n});
        if (s != ConvertStatus::ok) return s;
    }
    return finish(c);
}

// A page of some 600 KiB of text and 200 KiB of links, which the layout
// hands on in several pieces of each.
std::string big_page() {
    std::string page;
    for (int i = 0; page.size() < (900u << 10); ++i)
        page += "<p>line " + std::to_string(i) + " of the page <a href=\"http://example.com/" + std::to_string(i) + "\">l</a>\n";
    return page;
}

// The layout hands its text and links to the sinks straight from its own
// buffers: in pieces of a bounded size, the same bytes whole, and after a
// sink gives non-zero, neither sink is called again for the page, the page
// ends as stopped, and the next write begins a new one.
TEST(Converter, TheLayoutsSinksGetItsBytesAndAStopFromEitherEndsThePage) {
    const std::string page = big_page();
    Calls whole;
    Converter* c = new_converter(layout_options(), {take_text, &whole}, {take_links, &whole});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(convert(*c, page), ConvertStatus::ok);
    const std::string text = joined(whole.text), links = joined(whole.links);
    ASSERT_GE(whole.text.size(), 4u);
    ASSERT_GE(whole.links.size(), 3u);
    EXPECT_EQ(text.substr(0, 44), "line 0 of the page l\n\nline 1 of the page l\n\n");
    EXPECT_EQ(links.substr(0, 42), "http://example.com/0\nhttp://example.com/1\n");
    for (const std::vector<std::string>* pieces : {&whole.text, &whole.links})
        for (const std::string& piece : *pieces) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(piece.size(), 68u << 10) << "a piece stays near the buffer's size";
        }
    free_converter(c);

    struct Stop {
        const char* name;
        std::size_t text_at, links_at;
    };
    const Stop stops[] = {{"the text's first call", 0, ~std::size_t{0}},
                          {"the text's third call", 2, ~std::size_t{0}},
                          // At the page's end, where the rest of the links follows.
                          {"the text's last call", whole.text.size() - 1, ~std::size_t{0}},
                          {"the links' first call", ~std::size_t{0}, 0},
                          {"the links' second call", ~std::size_t{0}, 1}};
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        Calls got;
        got.stop_text_at = stop.text_at;
        got.stop_links_at = stop.links_at;
        c = new_converter(layout_options(), {take_text, &got}, {take_links, &got});
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(convert(*c, page), ConvertStatus::stopped);
        ASSERT_TRUE(got.stopped);
        EXPECT_EQ(got.after_stop, 0) << "no call of either sink after the stop";
        EXPECT_LT(got.text.size() + got.links.size(), whole.text.size() + whole.links.size());
        EXPECT_TRUE(text.starts_with(joined(got.text)));
        EXPECT_TRUE(links.starts_with(joined(got.links)));

        // The next page is converted whole, with the same options.
        got = Calls{};
        ASSERT_EQ(convert(*c, "<p>next <a href=n>n</a>"), ConvertStatus::ok);
        EXPECT_EQ(joined(got.text), "next n\n");
        EXPECT_EQ(joined(got.links), "n\n");
        free_converter(c);
    }
}

// A null links sink drops the links; the text is as ever.
TEST(Converter, TheLayoutDropsTheLinksWithoutASink) {
    Calls got;
    Converter* c = new_converter(layout_options(), {take_text, &got}, {});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(convert(*c, "<p>a <a href=x>b</a>"), ConvertStatus::ok);
    EXPECT_EQ(joined(got.text), "a b\n");
    EXPECT_TRUE(got.links.empty());
    free_converter(c);
}

}  // namespace
}  // namespace txtsieve
