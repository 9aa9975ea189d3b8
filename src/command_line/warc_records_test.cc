#include "command_line/warc_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "warc/warc_test_support.h"

namespace txtsieve {
namespace {

using warc::testing::html_response;

Conversion layout_options() {
    Conversion o;
    o.decode = true;
    o.pipeline = Pipeline::layout;
    return o;
}

// A line that gives up after `lines_left` writes, to stop a file midway.
struct Collect {
    std::string lines;
    int writes_left = -1;

    warc::LinesOutput output() {
        return {this, [](void* u, const char* d, std::size_t n) {
                    auto* c = static_cast<Collect*>(u);
                    if (c->writes_left == 0) return 1;
                    if (c->writes_left > 0) --c->writes_left;
                    c->lines.append(d, n);
                    return 0;
                }};
    }
};

std::string serial_lines(const std::string& file) {
    Collect c;
    warc::LinesConverter lines(layout_options(), c.output());
    EXPECT_EQ(lines.feed(file), warc::LinesStatus::ok);
    EXPECT_EQ(lines.finish(), warc::LinesStatus::ok);
    return c.lines;
}

// Records whose lines pass what a pool thread may hold, by their links (a
// long base makes each short href long) or by their text (quotes, escaped
// in two bytes each), from payloads small enough to be held: they go back to
// their reader, which writes the same lines one thread writes.
TEST(RecordPool, ALineTooLargeToHoldGoesBackToItsReader) {
    std::string links;
    for (int i = 0; i < 20000; ++i) links += "<a href=b>";
    const std::string base = "http://h/" + std::string(100, 'd') + "/";
    const std::string quotes = "<p>" + std::string(700000, '"');
    ASSERT_LT(links.size(), kHeldPayload);
    ASSERT_LT(quotes.size(), kHeldPayload);
    // Each too large a record is fed alone and waited for, so that a pool
    // thread takes it before its reader would take it back.
    std::vector<std::string> pieces;
    for (int round = 0; round < 2; ++round) {
        pieces.push_back(html_response("http://a/", "<p>small " + std::to_string(round), 1) + html_response(base, links, 2));
        pieces.push_back(html_response("http://q/", quotes, 3));
    }
    std::string file;
    for (const std::string& p : pieces) file += p;
    const std::string expected = serial_lines(file);
    ASSERT_GT(expected.size(), 4 * kHeldLine);

    RecordPool pool(2, layout_options());
    ASSERT_EQ(pool.threads(), 2);
    Collect c;
    {
        PooledLines lines(pool, layout_options(), c.output());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(lines.feed(pieces[i]), warc::LinesStatus::ok);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (pool.handed_back() < i + 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(pool.handed_back(), i + 1);
        }
        EXPECT_EQ(lines.finish(), warc::LinesStatus::ok);
    }
    EXPECT_EQ(c.lines, expected);
    EXPECT_EQ(pool.free_slots(), 2 * kSlotsPerThread);
}

// A file stopped midway (its output failed) gives back the slots of the
// records it had in flight, so the other files still find them.
TEST(RecordPool, AStoppedFileGivesItsSlotsBack) {
    std::string file;
    for (int r = 0; r < 200; ++r) file += html_response("http://h/" + std::to_string(r), "<p>page " + std::to_string(r), r);
    RecordPool pool(3, layout_options());
    ASSERT_EQ(pool.threads(), 3);
    for (const int writes : {0, 1, 5}) {
        SCOPED_TRACE(writes);
        Collect c;
        c.writes_left = writes;
        {
            PooledLines lines(pool, layout_options(), c.output());
            warc::LinesStatus s = lines.feed(file);
            if (s == warc::LinesStatus::ok) s = lines.finish();
            EXPECT_EQ(s, warc::LinesStatus::stopped);
        }
        EXPECT_EQ(pool.free_slots(), 3 * kSlotsPerThread);
    }
    // And the pool still converts a whole file after them.
    Collect c;
    {
        PooledLines lines(pool, layout_options(), c.output());
        EXPECT_EQ(lines.feed(file), warc::LinesStatus::ok);
        EXPECT_EQ(lines.finish(), warc::LinesStatus::ok);
    }
    EXPECT_EQ(c.lines, serial_lines(file));
}

}  // namespace
}  // namespace txtsieve
