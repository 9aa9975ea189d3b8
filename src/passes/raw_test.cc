#include "passes/raw.h"

#include <gtest/gtest.h>

#include "streams/test_support.h"

namespace txtsieve {
namespace {

using namespace std::string_literals;

TEST(RawPass, TurnsNulIntoBlankAndCopiesTheRest) {
    std::string all;
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\0b"s, "a b"},
        {"\0\0\0"s, "   "},
        {"x\xffy\xff", "x\xffy\xff"},  // 0xFF does not end the pass
        {"no line feed", "no line feed"},
        {all, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(testing::run_pass(c.in, pass_raw), c.out);
    }
}

TEST(RawPass, SeesTheTextModeBytesOfADiskFile) {
    testing::TempDir dir;
    testing::write_file(dir.path("page.htm"), "a\0\r\nb\rc\x1a" "d\0\0\0\x1a"s);
    ByteStream* in = open_stream(dir.path("page.htm"), "r");
    ByteStream* out = open_stream("__null_tmp__", "wb type=memory");
    pass_raw(*in, *out);
    close(in);
    close(out);
    EXPECT_EQ(testing::scratch_bytes("__null_tmp__"), "a \nb\rc\x1a" "d   ");
}

}  // namespace
}  // namespace txtsieve
