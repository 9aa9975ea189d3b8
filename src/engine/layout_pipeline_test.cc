#include "engine/layout_pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/converter.h"

namespace txtsieve {
namespace {

// The text of `page` written `step` bytes at a time (0: whole).
std::string text_of(std::string_view page, std::size_t step, std::optional<Charset> caller = std::nullopt) {
    auto p = std::make_unique<LayoutPipeline>();
    std::string text;
    const Sink to_text{[](void* user, const char* data, std::size_t size) {
                           static_cast<std::string*>(user)->append(data, size);
                           return 0;
                       },
                       &text};
    Conversion conversion;
    conversion.pipeline = Pipeline::layout;
    conversion.input_encoding = caller;
    layout_begin(*p, to_text, {}, conversion);
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(page.data()), page.size());
    for (std::size_t at = 0; at < bytes.size(); at += step == 0 ? bytes.size() : step)
        layout_write(*p, bytes.subspan(at, std::min(step == 0 ? bytes.size() : step, bytes.size() - at)));
    layout_end(*p);
    return text;
}

// The page's top tells its encoding whether it comes in one write or many,
// with its declaration in the first block written, in a later one within
// the sniffer's window, or past the window, where it is not read; the
// first block is sniffed where it lies, a later top where it is held.
TEST(LayoutPipeline, TheTopTellsTheEncodingHoweverThePageIsWritten) {
    const auto padded = [](std::size_t size) { return "<!--" + std::string(size, 'c') + "-->"; };
    const std::string pad = padded(2000);
    struct Case {
        const char* name;
        std::string page, text;
        std::optional<Charset> caller = std::nullopt;
    };
    const Case cases[] = {
        {"declared at the top", "<meta charset=iso-8859-2>" + pad + "<p>\xB1", "\xC4\x85\n"},
        {"declared past the first block", padded(20000) + "<meta charset=iso-8859-2><p>\xB1", "\xC4\x85\n"},
        // Not read: the window's top is valid UTF-8, and so the page is taken to be.
        {"declared past the window", padded(70000) + "<meta charset=iso-8859-2><p>\xB1", "\xEF\xBF\xBD\n"},
        {"a byte-order mark", "\xEF\xBB\xBF" + pad + "<p>\xC3\xA9", "\xC3\xA9\n"},
        {"valid UTF-8", pad + "<p>\xC3\xA9", "\xC3\xA9\n"},
        {"the caller's", "<meta charset=utf-8>" + pad + "<p>\xB1", "\xC4\x85\n", Charset::iso_8859_2},
        {"a short page", "<meta charset=iso-8859-2><p>\xB1", "\xC4\x85\n"},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {std::size_t{0}, kConvertBlock, std::size_t{1000}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", written " + std::to_string(step) + " bytes at a time");
            EXPECT_EQ(text_of(c.page, step, c.caller), c.text);
        }
    }
}

}  // namespace
}  // namespace txtsieve
