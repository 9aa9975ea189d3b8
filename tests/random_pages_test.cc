// Random pages, dense in everything the passes treat specially, converted by
// the built binary in one batch and by the library, and held against the
// plain reference.
#include <gtest/gtest.h>

#include <random>

#include "random_page.h"
#include "reference.h"
#include "run_binary.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

TEST(RandomPages, ConvertAsTheReferenceSays) {
    std::mt19937 rng(20261222);
    TempDir dir;
    std::vector<std::string> pages;
    std::string list;
    for (int i = 0; i < 150; ++i) {
        pages.push_back(random_page(rng));
        const std::string name = "page" + std::to_string(i) + ".htm";
        write_file(dir.path(name), pages.back());
        list += name + "\n";
    }
    for (const auto& [lang, code_page] : {std::pair{"C.UTF-8", 437u}, {"x.CP850", 850u}}) {
        RunOptions options;
        options.env["LANG"] = lang;
        const Outcome r = run_txtsieve(dir.path(), list, options);
        ASSERT_EQ(r.status, 0) << r.console;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE("page" + std::to_string(i) + " under " + lang);
            const std::string name = dir.path("page" + std::to_string(i) + ".htm");
            const reference::Converted expected = reference::convert(reference::text_mode(pages[i], false), code_page);
            const std::string txt = read_file(name + ".txt"), url = read_file(name + ".url");
            EXPECT_EQ(txt, reference::crlf(expected.txt));
            EXPECT_EQ(url, reference::crlf(expected.url));
            // The library gives the command's files.
            const Output converted = convert(pages[i], {code_page});
            EXPECT_EQ(converted.text, txt);
            EXPECT_EQ(converted.links, url);
        }
    }
}

}  // namespace
}  // namespace txtsieve::testing
