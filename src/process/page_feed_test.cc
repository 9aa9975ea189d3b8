#include "process/page_feed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "streams/test_support.h"

namespace txtsieve {
namespace {

// A sink that keeps what it gets and, at its `fail_at`-th call, closes the
// page's descriptor (so the next read of the page fails in the middle) and
// gives `said`.
struct Trap {
    std::string got;
    int calls = 0;
    int fail_at = -1;
    int said = 0;
    int page_fd = -1;
};

int trap(void* user, const char* data, std::size_t size) {
    auto& t = *static_cast<Trap*>(user);
    if (t.calls++ == t.fail_at) {
        ::close(t.page_fd);
        return t.said;
    }
    t.got.append(data, size);
    return 0;
}

std::string many_blocks() {
    std::string page;
    while (page.size() < (3u << 20)) page += "<p>Words &amp; more <a href=\"http://example.org/x\">a link</a></p>\r\n";
    return page;
}

class PageFeed : public ::testing::Test {
protected:
    void SetUp() override { testing::write_file(dir.path("p.htm"), many_blocks()); }
    FeedResult feed(Trap& text, Trap& links, const FeedRules& rules) {
        ByteStream* page = open_stream(dir.path("p.htm"), "rb");
        EXPECT_NE(page, nullptr);
        text.page_fd = links.page_fd = page->fd;
        Converter* c = new_converter({}, {trap, &text}, {trap, &links});
        const FeedResult r = feed_page(*c, *page, buffer, rules);
        free_converter(c);
        page->owns_fd = false;  // closed by the trap, or left to the end of the test
        close(page);
        return r;
    }
    testing::TempDir dir;
    unsigned char buffer[64 * 1024];
};

TEST_F(PageFeed, AWholePageIsFinished) {
    Trap text, links;
    const FeedResult r = feed(text, links, {});
    EXPECT_FALSE(r.read_failed || r.too_large);
    EXPECT_EQ(r.status, ConvertStatus::ok);
    EXPECT_EQ(r.bytes, many_blocks().size());
    EXPECT_GT(text.calls, 10) << "the text came as it was made";
}

TEST_F(PageFeed, AReadErrorInTheMiddleIsTold) {
    Trap text, links;
    text.fail_at = 2;  // the page fails to read from then on; the sink goes on
    const FeedResult r = feed(text, links, {});
    EXPECT_TRUE(r.read_failed);
    EXPECT_EQ(r.read_error, EBADF);
    EXPECT_LT(r.bytes, many_blocks().size());
}

TEST_F(PageFeed, AfterAStopThePageIsReadOnOnlyWhenAsked) {
    for (const bool read_on : {false, true}) {
        SCOPED_TRACE(read_on);
        // The link sink stops the page, and the read after it would fail.
        Trap text, links;
        links.fail_at = 1;
        links.said = 1;
        const FeedResult r = feed(text, links, {0, read_on});
        EXPECT_EQ(r.status, ConvertStatus::stopped);
        EXPECT_EQ(r.read_failed, read_on) << "the read error later in the page is seen only when reading on";
        EXPECT_EQ(links.calls, 2) << "no call after the stop";
    }
    // Reading on stops at the limit all the same.
    Trap text, links;
    links.fail_at = 1;
    links.said = 1;
    links.page_fd = -1;
    ByteStream* page = open_stream(dir.path("p.htm"), "rb");
    ASSERT_NE(page, nullptr);
    Converter* c = new_converter({}, {trap, &text}, {trap, &links});
    const FeedResult r = feed_page(*c, *page, buffer, {1u << 20, true});
    free_converter(c);
    close(page);
    EXPECT_TRUE(r.too_large);
    EXPECT_FALSE(r.read_failed);
}

// A failure that only close(2) reports is told with close's own errno,
// not a made-up EIO: here the descriptor was closed behind the stream's back.
TEST(CloseOutput, TellsTheErrnoOfTheFailingClose) {
    ScratchStore store;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    OutputSink out{open_fd_stream(store, fd, "wb", true), true};
    ASSERT_NE(out.stream, nullptr);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_FALSE(close_output(out));
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.error, EBADF);
}

}  // namespace
}  // namespace txtsieve
