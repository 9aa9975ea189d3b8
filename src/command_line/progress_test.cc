#include "command_line/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace txtsieve {
namespace {

using namespace std::chrono_literals;

// A status line on a hand-driven clock; `writes` holds every piece written.
struct Fixture {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> writes;
    ProgressLine line{[this](std::string_view text) { writes.emplace_back(text); }, [this] { return now; }};

    std::string take() {
        std::string all;
        for (const std::string& w : writes) all += w;
        writes.clear();
        return all;
    }
};

TEST(ProgressLine, ShapeAndThrottle) {
    Fixture f;
    f.now += 2500ms;
    f.line.page_started("d/a.htm");
    EXPECT_EQ(f.take(), "\r0 pages  0.0 MB  0.0 MB/s  0:02  d/a.htm");

    f.now += 99ms;
    f.line.page_done(3'000'000);
    f.line.page_started("b.htm");
    EXPECT_EQ(f.take(), "") << "within 100 ms of the last redraw";

    f.now += 1ms;  // 2.6 s in, 3 MB read
    f.line.page_done(2'200'000);
    EXPECT_EQ(f.take(), "\r2 pages  5.2 MB  2.0 MB/s  0:02  b.htm  ") << "blanks over the longer name";

    f.now += 100ms;
    f.line.page_done(0);
    EXPECT_EQ(f.take(), "\r3 pages  5.2 MB  1.9 MB/s  0:02  b.htm");
}

TEST(ProgressLine, FailureOnALineOfItsOwn) {
    Fixture f;
    f.line.page_started("a.htm");
    f.take();
    f.now += 10ms;
    f.line.failure("txtsieve: a.htm: cannot open: No such file or directory\n");
    const std::string blank(std::string("0 pages  0.0 MB  0.0 MB/s  0:00  a.htm").size(), ' ');
    EXPECT_EQ(f.take(), "\r" + blank + "\rtxtsieve: a.htm: cannot open: No such file or directory\n" +
                            "\r0 pages  0.0 MB  0.0 MB/s  0:00  a.htm")
        << "redrawn at once, throttle or not";

    f.now += 50ms;
    f.line.page_started("b.htm");
    EXPECT_EQ(f.take(), "") << "the redraw after a failure counts for the throttle";

    // With no status line drawn yet, nothing needs blanking.
    Fixture g;
    g.line.failure("txtsieve: x: cannot read\n");
    EXPECT_EQ(g.take(), "txtsieve: x: cannot read\n\r0 pages  0.0 MB  0.0 MB/s  0:00");
}

TEST(ProgressLine, FinalLineHasTotalsAndEndsTheLine) {
    Fixture f;
    f.line.page_started("a-rather-long-name.htm");
    f.line.page_done(1'000'000);
    f.take();
    f.now += 3725s;  // over an hour
    f.line.finish();
    const std::size_t before = std::string("0 pages  0.0 MB  0.0 MB/s  0:00  a-rather-long-name.htm").size();
    const std::string totals = "1 page  1.0 MB  0.0 MB/s  1:02:05";
    EXPECT_EQ(f.take(), "\r" + totals + std::string(before - totals.size(), ' ') + "\n")
        << "not throttled, the name gone and blanked over";
}

TEST(ProgressLine, LongNamesAreCutAtTheFront) {
    const std::string folders(50, 'd');
    Fixture f;
    f.line.page_started(folders + "/\xC3\xA9t\xC3\xA9.htm");
    const std::string drawn = f.take();
    const std::string shown = drawn.substr(drawn.find("0:00  ") + 6);
    EXPECT_EQ(shown.size(), 40u);
    EXPECT_EQ(shown, "..." + std::string(27, 'd') + "/\xC3\xA9t\xC3\xA9.htm");

    // A cut that would fall inside a UTF-8 sequence moves past it.
    Fixture g;
    const std::string tail = std::string(32, 'x') + ".htm";
    g.line.page_started(folders + "\xC3\xA9" + tail);
    const std::string cut = g.take();
    EXPECT_TRUE(cut.ends_with("0:00  ..." + tail)) << cut;
}

// Control characters in a name never reach the terminal: each shows as one
// '?', the C1 controls of UTF-8 (C2 80 to C2 9F) too; other UTF-8 stays.
TEST(ProgressLine, ControlCharactersInANameShowAsQuestionMarks) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"a\x1b[2Jb.htm", "a?[2Jb.htm"},
        {std::string("\0\x01\t\n\r\x1f\x7f", 7) + " ~", "??????? ~"},
        {"\xC2\x80\xC2\x9B" "31m\xC2\x9F.htm", "??31m?.htm"},
        {"\xC2\xA0\xC2\x7F\xC3\xA9\xC2", "\xC2\xA0\xC2?\xC3\xA9\xC2"},  // no C1 control: kept
        {"\x9B" "1m", "\x9B" "1m"},  // not UTF-8's C1: a lone byte is kept
    };
    for (const auto& c : cases) {
        Fixture f;
        f.line.page_started(c.name);
        EXPECT_EQ(f.take(), "\r0 pages  0.0 MB  0.0 MB/s  0:00  " + c.shown) << c.shown;
    }
    // The cut of a long name counts the '?' shown, not the bytes.
    Fixture g;
    g.line.page_started(std::string(20, '\x1b') + std::string(30, 'x'));
    const std::string drawn = g.take();
    EXPECT_TRUE(drawn.ends_with("0:00  ..." + std::string(7, '?') + std::string(30, 'x'))) << drawn;
}

TEST(ProgressLine, FdSinkWritesEverything) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    fd_sink(pipe_ends[1])("\rstatus line\n");
    ::close(pipe_ends[1]);
    char buffer[64];
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    ::close(pipe_ends[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "\rstatus line\n");
}

}  // namespace
}  // namespace txtsieve
