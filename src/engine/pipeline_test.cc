#include "engine/pipeline.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "streams/memory_budget.h"
#include "streams/test_support.h"

namespace txtsieve {
namespace {

using namespace std::string_literals;

struct Stripped {
    PageFailure failure;
    std::string txt, url;
};

// Runs the passes on `page` read from a regular file, or through a pipe (a
// socket here), which is read 4096 bytes at a time.
Stripped strip(const std::string& page, bool through_pipe) {
    testing::TempDir dir;
    auto cx = std::make_unique<Context>();
    ByteStream* in = nullptr;
    int fds[2] = {-1, -1};
    std::thread writer;
    if (through_pipe) {
        // A socket, so that the writer is told, not killed, when the reader stops early.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        writer = std::thread([&] {
            for (std::size_t done = 0; done < page.size();) {
                const ssize_t n = ::send(fds[1], page.data() + done, page.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;  // the reader stopped early
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        in = open_fd_stream(cx->store, fds[0], "r", true);
    } else {
        testing::write_file(dir.path("page.htm"), page);
        in = open_stream(cx->store, dir.path("page.htm"), "r");
    }
    ByteStream* txt = open_stream(cx->store, dir.path("page.txt"), "w");
    ByteStream* url = open_stream(cx->store, dir.path("page.url"), "w");
    EXPECT_TRUE(in && txt && url);
    attach_buffer(*in, cx->page_buffer);
    attach_buffer(*url, cx->url_buffer);
    Stripped got;
    got.failure = run_passes(*cx, {in, "page.htm", txt, "page.txt", url, "page.url"}, {});
    close_all_streams(cx->store);
    if (writer.joinable()) writer.join();
    got.txt = testing::read_file(dir.path("page.txt"));
    got.url = testing::read_file(dir.path("page.url"));
    return got;
}

class Pipeline : public ::testing::Test {
protected:
    void TearDown() override { set_scratch_memory_ceiling(0); }
};

TEST_F(Pipeline, AFileAndAPipeGiveTheSameFiles) {
    const std::string page = "<p>a\0b<a href=\"x\0y\">link</a>\r\n<!-- c -->&amp;\r\n"s + std::string(200000, 'z');
    const Stripped file = strip(page, false), pipe = strip(page, true);
    EXPECT_FALSE(file.failure || pipe.failure);
    EXPECT_EQ(file.txt, pipe.txt);
    EXPECT_EQ(file.url, pipe.url);
    EXPECT_EQ(file.url, std::string("<a href=\"x y\">\r\n")) << "a NUL is a space wherever it stands";
}

// A page that memory cannot hold fails before its links are looked for,
// naming the first scratch file, and leaves both outputs empty.
TEST_F(Pipeline, APagePastTheCeilingLeavesItsOutputsEmpty) {
    const std::string page = "<a href=x>" + std::string(8u << 20, 'x');
    set_scratch_memory_ceiling(4u << 20);
    for (const bool through_pipe : {false, true}) {
        SCOPED_TRACE(through_pipe ? "pipe" : "file");
        const Stripped got = strip(page, through_pipe);
        EXPECT_EQ(got.failure.what, Failure::scratch_not_written);
        EXPECT_EQ(got.failure.name, "__null_tmp__");
        EXPECT_EQ(got.url, "");
        EXPECT_EQ(got.txt, "");
    }
}

}  // namespace
}  // namespace txtsieve
