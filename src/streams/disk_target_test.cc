// Tests of the stream on its descriptors.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "reference.h"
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

// A copy through read_into, with the usual reads where it does not apply,
// gives what reading byte by byte gives: around the first block's size, the
// least room it takes, and a large block's edge.
TEST_F(DiskTarget, ReadIntoAScratchFileKeepsTheRules) {
    unsigned seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (const std::size_t size : {std::size_t{3}, std::size_t{65536 - 70}, std::size_t{65536 + 11}, std::size_t{2200000}}) {
        std::string bytes(size + next() % 64, 'x');
        for (char& c : bytes) c = "\r\n\x1a" "ab"[next() % 5];
        SCOPED_TRACE(bytes.size());
        write_file(dir.path("in"), bytes);
        ByteStream* in = open_stream(dir.path("in"), "r");
        ByteStream* out = open_stream("copy", "wb type=memory");
        ASSERT_TRUE(in && out);
        std::size_t direct = 0;
        for (;;) {
            direct += read_into(*in, *out).size();
            copy_run(*in, *out, 0x1A);  // stops at every 0x1A, so both paths take turns
            const int c = read_byte(*in);
            if (at_end(*in)) break;
            write_byte(*out, c);
        }
        EXPECT_FALSE(has_error(*in) || has_error(*out));
        close(in);
        close(out);
        EXPECT_EQ(scratch_bytes("copy"), reference::text_mode(bytes, false));
        if (size > 4096) {
            EXPECT_GT(direct, 0u);
        }
    }
}

TEST_F(DiskTarget, ReadIntoLeavesPipesAndErrorsToTheUsualReads) {
    ByteStream* out = open_stream("copy", "wb type=memory");
    ByteStream* pipe = open_pipe("ab");
    ASSERT_NE(pipe, nullptr);
    EXPECT_TRUE(read_into(*pipe, *out).empty()) << "a pipe is read a chunk of 4096 bytes at a time";
    EXPECT_EQ(drain(*pipe), "ab");
    close(pipe);

    ByteStream* mem = open_stream("/proc/self/mem", "r");
    ASSERT_NE(mem, nullptr);
    EXPECT_TRUE(read_into(*mem, *out).empty());
    EXPECT_TRUE(has_error(*mem) && at_end(*mem)) << "the failed read is told as a read would tell it";
    EXPECT_FALSE(has_error(*out));
    close(mem);
    close(out);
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
