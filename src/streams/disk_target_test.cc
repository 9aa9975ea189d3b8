// Tests of the stream on its descriptors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "streams/stream_fixture.h"

namespace txtsieve {
namespace {

class DiskTarget : public StreamTest {};

// With room for its line ends, a text-mode writer sends each full buffer in
// one write, however many line feeds it holds (a packet socket keeps the
// writes apart), and the bytes are those of the plain rule. The buffer is
// larger than what the stack alone translates at once.
TEST_F(DiskTarget, LineEndRoomSendsAFullBufferInOneWrite) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    std::vector<unsigned char> buffer(8 * kStreamBufferSize), room(2 * buffer.size());
    std::string got;
    std::size_t writes = 0;
    std::thread reader([&] {
        std::vector<char> packet(room.size() + 1);
        for (ssize_t n; (n = ::recv(fds[1], packet.data(), packet.size(), 0)) > 0; ++writes)
            got.append(packet.data(), static_cast<std::size_t>(n));
    });
    ByteStream* s = open_fd_stream(test_store(), fds[0], "w", false);
    ASSERT_NE(s, nullptr);
    attach_buffer(*s, buffer, room);
    std::string text;
    for (int i = 0; text.size() < 2 * buffer.size(); ++i) text += i % 3 ? "line\n" : "\n";
    text += std::string(buffer.size(), '\n');  // a buffer of line feeds only: twice its size out
    text += "end";
    write_text(*s, text);
    EXPECT_EQ(close(s), 0);
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);

    std::string want;
    for (char c : text) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(got, want);
    EXPECT_EQ(writes, (text.size() + buffer.size() - 1) / buffer.size());
}

void append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A short read that gives all a regular file held when it was opened ends the
// raw reads with no read past it. A file that grew since, or one that fills
// the buffer exactly, is read on until a read gives nothing.
TEST_F(DiskTarget, RawReadsEndWithTheFileAsItWasOpened) {
    const std::string page = dir.path("page");
    std::vector<unsigned char> room(64);
    write_file(page, "0123456789");
    ByteStream* s = open_stream(page, "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_raw(*s, room), 10);
    append(page, "abcdef");  // after the read that found the end
    EXPECT_EQ(read_raw(*s, room), 0);
    EXPECT_EQ(close(s), 0);

    s = open_stream(page, "rb");  // 16 bytes when opened
    ASSERT_NE(s, nullptr);
    append(page, "+");
    EXPECT_EQ(read_raw(*s, room), 17);
    append(page, "!");
    EXPECT_EQ(read_raw(*s, room), 1) << "read past the size it had when opened";
    EXPECT_EQ(read_raw(*s, room), 0);
    EXPECT_EQ(close(s), 0);

    s = open_stream(page, "rb");  // 18 bytes, a buffer of 18
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> exact(18);
    EXPECT_EQ(read_raw(*s, exact), 18);
    append(page, "?");
    EXPECT_EQ(read_raw(*s, exact), 1) << "a full buffer says nothing of the end";
    EXPECT_EQ(close(s), 0);
}

TEST_F(DiskTarget, ReadErrorSetsBothIndicators) {
    // Offset 0 of a process's own memory is unmapped: reading it fails with EIO.
    ByteStream* s = open_stream("/proc/self/mem", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(has_error(*s));
    EXPECT_TRUE(at_end(*s)) << "a pass reading to at_end must stop";
    EXPECT_EQ(close(s), -1);
}

TEST_F(DiskTarget, AttachedBufferServesTheStream) {
    std::array<unsigned char, kStreamBufferSize> buffer{};
    ByteStream* s = open_stream(dir.path("out"), "w");
    ASSERT_NE(s, nullptr);
    attach_buffer(*s, buffer);
    write_text(*s, "held\n");
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "held\n");
    EXPECT_EQ(read_file(dir.path("out")), "") << "fully buffered until close";
    EXPECT_EQ(close(s), 0);
    EXPECT_EQ(read_file(dir.path("out")), "held\r\n");
}

// A stream on a file just made new is told what fstat would have said of it,
// and owns the descriptor as a stream opened by name does.
TEST_F(DiskTarget, NewFileStreamIsAnOwnedRegularFile) {
    const std::string name = dir.path("new");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ByteStream* made = open_new_file_stream(test_store(), fd, "wb");
    ASSERT_NE(made, nullptr);
    ByteStream* asked = open_fd_stream(test_store(), ::dup(fd), "wb", true);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(made->regular_size, asked->regular_size);
    EXPECT_EQ(made->pipe_or_device, asked->pipe_or_device);
    EXPECT_EQ(made->device, asked->device);
    EXPECT_EQ(made->marker_ends, asked->marker_ends);
    EXPECT_EQ(made->owns_fd, asked->owns_fd);
    write_text(*made, "a\nb\n");
    EXPECT_EQ(close(made), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the stream closed its descriptor";
    EXPECT_EQ(close(asked), 0);
    EXPECT_EQ(read_file(name), "a\nb\n");
}

// A binary writer sends a text of a block or more straight to the file when
// nothing is buffered before it; what is buffered keeps its place in front.
TEST_F(DiskTarget, LargeTextsGoOutAtOnceInTheirOrder) {
    const std::string big(3 * kStreamBufferSize + 5, 'b'), block(kStreamBufferSize, 'k');
    ByteStream* s = open_stream(dir.path("first"), "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_text(*s, big), static_cast<std::ptrdiff_t>(big.size()));
    EXPECT_EQ(read_file(dir.path("first")), big) << "written at once";
    EXPECT_EQ(write_text(*s, "tail"), 4);
    EXPECT_EQ(read_file(dir.path("first")), big) << "a small text is buffered";
    EXPECT_EQ(write_text(*s, big), static_cast<std::ptrdiff_t>(big.size()));
    EXPECT_EQ(close(s), 0);
    EXPECT_EQ(read_file(dir.path("first")), big + "tail" + big) << "never ahead of the buffered tail";

    // Buffered first, then flushed: a text larger than the room goes out at once again.
    s = open_stream(dir.path("second"), "wb");
    ASSERT_NE(s, nullptr);
    write_text(*s, "head");
    ASSERT_EQ(flush(*s), 0);
    write_text(*s, block + "k");
    EXPECT_EQ(read_file(dir.path("second")), "head" + block + "k");
    EXPECT_EQ(close(s), 0);

    // Text mode translates its line ends, so it never takes this way.
    s = open_stream(dir.path("text"), "w");
    ASSERT_NE(s, nullptr);
    write_text(*s, std::string(kStreamBufferSize, '\n'));
    EXPECT_EQ(read_file(dir.path("text")), "");
    EXPECT_EQ(close(s), 0);
    EXPECT_EQ(read_file(dir.path("text")).size(), 2 * kStreamBufferSize);
}

TEST_F(DiskTarget, ALargeTextThatCannotGoOutFailsTheStream) {
    write_file(dir.path("read-only"), "");
    const int fd = ::open(dir.path("read-only").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ByteStream* s = open_fd_stream(test_store(), fd, "wb", true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_text(*s, std::string(kStreamBufferSize, 'x')), -1);
    EXPECT_TRUE(has_error(*s));
    EXPECT_EQ(write_text(*s, "more"), -1) << "the error is sticky";
    EXPECT_EQ(close(s), -1);
}

// What was written and what was buffered are both gone, and the next bytes
// land at the start, with no hole before them; a pipe cannot be restarted.
TEST_F(DiskTarget, ARestartedOutputBeginsAnEmptyFileAgain) {
    ByteStream* s = open_stream(dir.path("again"), "wb");
    ASSERT_NE(s, nullptr);
    write_text(*s, std::string(2 * kStreamBufferSize, 'w'));
    write_text(*s, "buffered");
    ASSERT_EQ(read_file(dir.path("again")).size(), 2 * kStreamBufferSize);
    EXPECT_EQ(restart_output(*s), 0);
    EXPECT_EQ(read_file(dir.path("again")), "");
    write_text(*s, "anew");
    EXPECT_EQ(close(s), 0);
    EXPECT_EQ(read_file(dir.path("again")), "anew");

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    s = open_fd_stream(test_store(), fds[1], "wb", true);
    ASSERT_NE(s, nullptr);
    write_text(*s, "kept");
    EXPECT_EQ(restart_output(*s), -1);
    EXPECT_EQ(close(s), 0);
    char got[8] = {};
    EXPECT_EQ(::read(fds[0], got, sizeof got), 4) << "what it held still goes";
    ::close(fds[0]);
}

TEST_F(DiskTarget, DiskModesNeverReachTheStore) {
    // A page named like a scratch file is read from the disk, not from memory.
    put_scratch(dir.path("__tmp1__"), "scratch");
    write_file(dir.path("__tmp1__"), "disk");
    ByteStream* s = open_stream(dir.path("__tmp1__"), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(drain(*s), "disk");
    close(s);
    // Removing the scratch file leaves the disk file of that name alone.
    EXPECT_EQ(remove_file(dir.path("__tmp1__")), 0);
    EXPECT_EQ(read_file(dir.path("__tmp1__")), "disk");
    EXPECT_EQ(remove_file(dir.path("__tmp1__")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path("__tmp1__")));
}

}  // namespace
}  // namespace txtsieve
