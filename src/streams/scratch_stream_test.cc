#include "streams/scratch_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <vector>
#include <string>
#include <thread>

#include "reference.h"
#include "streams/test_support.h"

namespace txtsieve {
namespace {

using testing::drain;
using testing::put_scratch;
using testing::read_file;
using testing::scratch_bytes;
using testing::TempDir;
using testing::write_file;

class Streams : public ::testing::Test {
protected:
    void SetUp() override { discard_scratch_store(); }
    void TearDown() override { discard_scratch_store(); }

    // What a text-mode read of a regular file holding `bytes` delivers.
    std::string read_disk(std::string_view bytes) {
        write_file(dir.path("in"), bytes);
        ScratchStream* s = open_stream(dir.path("in"), "r");
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        std::string got = drain(*s);
        EXPECT_FALSE(has_error(*s));
        EXPECT_EQ(read_byte(*s), -1) << "the end stays the end";
        EXPECT_TRUE(at_end(*s));
        EXPECT_EQ(close(s), 0);
        return got;
    }

    // A text-mode read stream on a pipe that holds `bytes` (at most a pipe's
    // capacity) and has no writer left.
    static ScratchStream* open_pipe(std::string_view bytes) {
        int fds[2];
        if (::pipe(fds) != 0) return nullptr;
        const bool written = ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fds[1]);
        ScratchStream* s = written ? open_stream("/proc/self/fd/" + std::to_string(fds[0]), "r") : nullptr;
        ::close(fds[0]);  // the stream has a descriptor of its own
        return s;
    }

    // What a text-mode disk stream stores for the bytes written to it.
    std::string write_disk(std::string_view bytes) {
        ScratchStream* s = open_stream(dir.path("out"), "w");
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        for (char c : bytes) EXPECT_EQ(write_byte(*s, static_cast<unsigned char>(c)), static_cast<unsigned char>(c));
        EXPECT_EQ(close(s), 0);
        return read_file(dir.path("out"));
    }

    TempDir dir;
};

TEST_F(Streams, TextModeReadingOfARegularFile) {
    const struct {
        std::string_view file, delivered;
    } cases[] = {
        {"a\r\nb\rc\r\n", "a\nb\rc\n"},
        {"ends in CR\r", "ends in CR\r"},
        {"CR then end marker\r\x1a", "CR then end marker\r"},
        {"text\x1a", "text"},
        {"x\x1ay", "x\x1ay"},
        {std::string_view("two\x1a\x1a"), "two\x1a"},
        {"\r\r\n", "\r\n"},
        {"", ""},
        {std::string_view("\0\xff\x80", 3), std::string_view("\0\xff\x80", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file));
        EXPECT_EQ(read_disk(c.file), c.delivered);
    }
}

TEST_F(Streams, ByteFFIsDataNotTheEnd) {
    write_file(dir.path("in"), "\xff");
    ScratchStream* s = open_stream(dir.path("in"), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_byte(*s), 255);
    EXPECT_FALSE(at_end(*s));
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(at_end(*s));
    close(s);
}

TEST_F(Streams, RulesHoldAcrossChunkBoundaries) {
    // The disk buffer holds 4096 bytes: put the interesting byte last in a chunk.
    const std::string fill(kStreamBufferSize - 1, 'x');
    EXPECT_EQ(read_disk(fill + "\r\nz"), fill + "\nz");
    EXPECT_EQ(read_disk(fill + "\r"), fill + "\r");
    EXPECT_EQ(read_disk(fill + "\x1a"), fill);
    EXPECT_EQ(read_disk(fill + "\x1az"), fill + "\x1az");
    EXPECT_EQ(read_disk(fill + "\r\x1a"), fill + "\r");
}

TEST_F(Streams, RandomFilesReadAsThePlainRulesSay) {
    // Dense in CR, LF and 0x1A, and around the chunk sizes, so that held bytes
    // meet every boundary.
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 200; ++round) {
        std::string bytes(kStreamBufferSize - 8 + next() % 4200, 'x');
        for (char& c : bytes) c = "\r\n\x1a" "ab"[next() % 5];
        SCOPED_TRACE(round);
        EXPECT_EQ(read_disk(bytes), reference::text_mode(bytes, false));
        ScratchStream* s = open_pipe(bytes);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(drain(*s), reference::text_mode(bytes, true));
        close(s);
    }
}

// With room for its line ends, a text-mode writer sends each full buffer in
// one write, however many line feeds it holds (a packet socket keeps the
// writes apart), and the bytes are those of the plain rule. The buffer is
// larger than what the stack alone translates at once.
TEST_F(Streams, LineEndRoomSendsAFullBufferInOneWrite) {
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
    ScratchStream* s = open_fd_stream(test_store(), fds[0], "w", false);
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
TEST_F(Streams, ReadIntoAScratchFileKeepsTheRules) {
    unsigned seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (const std::size_t size : {std::size_t{3}, std::size_t{65536 - 70}, std::size_t{65536 + 11}, std::size_t{2200000}}) {
        std::string bytes(size + next() % 64, 'x');
        for (char& c : bytes) c = "\r\n\x1a" "ab"[next() % 5];
        SCOPED_TRACE(bytes.size());
        write_file(dir.path("in"), bytes);
        ScratchStream* in = open_stream(dir.path("in"), "r");
        ScratchStream* out = open_stream("copy", "wb type=memory");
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

TEST_F(Streams, ReadIntoLeavesPipesAndErrorsToTheUsualReads) {
    ScratchStream* out = open_stream("copy", "wb type=memory");
    ScratchStream* pipe = open_pipe("ab");
    ASSERT_NE(pipe, nullptr);
    EXPECT_TRUE(read_into(*pipe, *out).empty()) << "a pipe is read a chunk of 4096 bytes at a time";
    EXPECT_EQ(drain(*pipe), "ab");
    close(pipe);

    ScratchStream* mem = open_stream("/proc/self/mem", "r");
    ASSERT_NE(mem, nullptr);
    EXPECT_TRUE(read_into(*mem, *out).empty());
    EXPECT_TRUE(has_error(*mem) && at_end(*mem)) << "the failed read is told as a read would tell it";
    EXPECT_FALSE(has_error(*out));
    close(mem);
    close(out);
}

TEST_F(Streams, FirstEndMarkerEndsAPipe) {
    ScratchStream* s = open_pipe("x\x1ay\r\n");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(drain(*s), "x");
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(at_end(*s));
    close(s);
}

TEST_F(Streams, APipeMayTakeTheEndMarkerAsAFileDoes) {
    // The cases of a regular file, and a marker at the end of a pipe's chunk,
    // which must wait for what follows it.
    const std::string fill(kStreamBufferSize - 1, 'f');
    const std::string cases[] = {"x\x1ay\r\n", "text\x1a", "two\x1a\x1a", "CR then end marker\r\x1a",
                                 fill + "\x1a", fill + "\x1az", fill + "\r\x1a", "\x1a"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE("case " + std::to_string(&bytes - cases));
        ScratchStream* s = open_pipe(bytes);
        ASSERT_NE(s, nullptr);
        read_marker_as_in_a_file(*s);
        EXPECT_EQ(drain(*s), read_disk(bytes));
        EXPECT_FALSE(has_error(*s));
        close(s);
    }
}

TEST_F(Streams, ReadErrorSetsBothIndicators) {
    // Offset 0 of a process's own memory is unmapped: reading it fails with EIO.
    ScratchStream* s = open_stream("/proc/self/mem", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(has_error(*s));
    EXPECT_TRUE(at_end(*s)) << "a pass reading to at_end must stop";
    EXPECT_EQ(close(s), -1);
}

TEST_F(Streams, TextModeWriting) {
    EXPECT_EQ(write_disk("ab\ncd"), "ab\r\ncd");
    EXPECT_EQ(write_disk("\r\n"), "\r\r\n");
    EXPECT_EQ(write_disk(""), "");
    // Line feeds on both sides of a buffer write-out.
    const std::string fill(kStreamBufferSize - 1, 'y');
    EXPECT_EQ(write_disk(fill + "\n\n"), fill + "\r\n\r\n");
    std::string many(3 * kStreamBufferSize, '\n');
    EXPECT_EQ(write_disk(many).size(), 2 * many.size());
}

TEST_F(Streams, WriteTextCountsAndTranslates) {
    ScratchStream* s = open_stream(dir.path("out"), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_text(*s, ""), 0);
    const std::string big = std::string(5000, 'q') + "\n";
    EXPECT_EQ(write_text(*s, big), 5001);
    EXPECT_EQ(flush(*s), 0);
    EXPECT_EQ(read_file(dir.path("out")), std::string(5000, 'q') + "\r\n");
    EXPECT_EQ(close(s), 0);
}

TEST_F(Streams, AttachedBufferServesTheStream) {
    std::array<unsigned char, kStreamBufferSize> buffer{};
    ScratchStream* s = open_stream(dir.path("out"), "w");
    ASSERT_NE(s, nullptr);
    attach_buffer(*s, buffer);
    write_text(*s, "held\n");
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "held\n");
    EXPECT_EQ(read_file(dir.path("out")), "") << "fully buffered until close";
    EXPECT_EQ(close(s), 0);
    EXPECT_EQ(read_file(dir.path("out")), "held\r\n");
}

TEST_F(Streams, ScratchFilesKeepBytesWhateverTheMode) {
    const std::string bytes("a\r\nb\x1a\0\xff", 7);
    for (auto [write_mode, read_mode] : {std::pair{"w type=memory", "rb type=memory"}, {"wb type=memory", "r type=memory"}}) {
        SCOPED_TRACE(write_mode);
        ScratchStream* w = open_stream("__tmp__", write_mode);
        ASSERT_NE(w, nullptr);
        for (char c : bytes) write_byte(*w, static_cast<unsigned char>(c));
        ASSERT_EQ(close(w), 0);
        ScratchStream* r = open_stream("__tmp__", read_mode);
        ASSERT_NE(r, nullptr);
        std::array<unsigned char, kStreamBufferSize> ignored{};
        attach_buffer(*r, ignored);  // changes nothing on a scratch stream
        EXPECT_EQ(drain(*r), bytes);
        close(r);
    }
}

TEST_F(Streams, LargeScratchFileRoundTrips) {
    std::string bytes;
    for (unsigned i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7919u) >> 3));
    put_scratch("__big__", bytes);
    EXPECT_EQ(scratch_bytes("__big__"), bytes);
    // Line reads across block boundaries give the same bytes.
    ScratchStream* r = open_stream("__big__", "rb type=memory");
    std::string lines;
    std::array<char, 100> buf;
    for (std::string_view piece = read_line(*r, buf); !piece.empty(); piece = read_line(*r, buf)) lines += piece;
    EXPECT_EQ(lines, bytes);
    close(r);
}

TEST_F(Streams, PushBackIsLastInFirstOutAndHoldsTwo) {
    put_scratch("__tmp__", "xy");
    ScratchStream* s = open_stream("__tmp__", "rb type=memory");
    EXPECT_EQ(read_byte(*s), 'x');
    EXPECT_EQ(unread_byte(*s, 'a'), 'a');
    EXPECT_EQ(unread_byte(*s, 'b'), 'b');
    EXPECT_EQ(unread_byte(*s, 'c'), -1);
    EXPECT_EQ(unread_byte(*s, -1), -1);
    EXPECT_EQ(read_byte(*s), 'b');
    EXPECT_EQ(read_byte(*s), 'a');
    EXPECT_EQ(read_byte(*s), 'y');
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(at_end(*s));
    // A push-back after the end clears the indicator and is delivered first.
    EXPECT_EQ(unread_byte(*s, 0xFF), 0xFF);
    EXPECT_FALSE(at_end(*s));
    EXPECT_EQ(read_byte(*s), 0xFF);
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(at_end(*s));
    close(s);
}

TEST_F(Streams, PushBackOnADiskStreamComesBeforeTheBuffer) {
    write_file(dir.path("in"), "ab\r\nc");
    ScratchStream* s = open_stream(dir.path("in"), "r");
    EXPECT_EQ(read_byte(*s), 'a');
    unread_byte(*s, '<');
    EXPECT_EQ(drain(*s), "<b\nc");
    close(s);
}

TEST_F(Streams, ReadLineReturnsPieces) {
    std::array<char, 10238> buf;
    put_scratch("__tmp__", std::string(10300, 'a') + "\nlast");
    ScratchStream* s = open_stream("__tmp__", "rb type=memory");
    std::string_view piece = read_line(*s, buf);
    EXPECT_EQ(piece.size(), 10237u);
    EXPECT_EQ(buf[10237], '\0');
    EXPECT_FALSE(at_end(*s));
    piece = read_line(*s, buf);
    EXPECT_EQ(piece, std::string(63, 'a') + "\n");
    piece = read_line(*s, buf);
    EXPECT_EQ(piece, "last");
    EXPECT_TRUE(at_end(*s)) << "a last line without line feed ends the data";
    buf[0] = '#';
    EXPECT_TRUE(read_line(*s, buf).empty());
    EXPECT_EQ(buf[0], '#') << "no line: buffer untouched";
    close(s);

    // Pushed-back bytes lead the line; a two-byte buffer holds one byte.
    put_scratch("__tmp__", "bc\n");
    s = open_stream("__tmp__", "rb type=memory");
    unread_byte(*s, 'a');
    std::array<char, 2> tiny;
    EXPECT_EQ(read_line(*s, tiny), "a");
    EXPECT_EQ(read_line(*s, buf), "bc\n");
    close(s);
}

TEST_F(Streams, WrongDirectionFailsForGood) {
    ScratchStream* w = open_stream("__tmp__", "w type=memory");
    EXPECT_EQ(write_byte(*w, 'a'), 'a');
    EXPECT_EQ(read_byte(*w), -1);
    EXPECT_TRUE(has_error(*w));
    EXPECT_FALSE(at_end(*w));
    EXPECT_EQ(write_byte(*w, 'b'), -1) << "the error indicator is sticky";
    EXPECT_EQ(write_text(*w, ""), -1);
    EXPECT_EQ(flush(*w), -1);
    EXPECT_EQ(close(w), -1);
    EXPECT_EQ(scratch_bytes("__tmp__"), "a");

    put_scratch("__tmp__", "z");
    ScratchStream* r = open_stream("__tmp__", "rb type=memory");
    EXPECT_EQ(write_byte(*r, 'a'), -1);
    EXPECT_TRUE(has_error(*r));
    EXPECT_EQ(read_byte(*r), -1);
    std::array<char, 8> buf;
    EXPECT_TRUE(read_line(*r, buf).empty());
    close(r);
}

TEST_F(Streams, ScratchFileLifecycle) {
    EXPECT_EQ(open_stream("__tmp__", "rb type=memory"), nullptr) << "nothing created it yet";
    put_scratch("__tmp1__", "previous file");
    ScratchStream* w = open_stream("__tmp1__", "wb type=memory");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(open_stream("__tmp1__", "w type=memory"), nullptr) << "open for writing already";
    EXPECT_EQ(remove_file("__tmp1__"), -1) << "open files stay";
    close(w);
    EXPECT_EQ(scratch_bytes("__tmp1__"), "") << "a write open empties";

    put_scratch("__tmp1__", "same");
    ScratchStream* a = open_stream("__tmp1__", "r type=memory");
    ScratchStream* b = open_stream("__tmp1__", "rb type=memory");
    EXPECT_EQ(drain(*a), "same");
    EXPECT_EQ(drain(*b), "same");
    EXPECT_EQ(remove_file("__tmp1__"), -1);
    close(a);
    close(b);
    EXPECT_EQ(remove_file("__tmp1__"), 0);
    EXPECT_EQ(open_stream("__tmp1__", "r type=memory"), nullptr);
    EXPECT_EQ(remove_file("__tmp1__"), -1) << "gone, and no disk file of that name here";
    EXPECT_EQ(close(nullptr), -1);
}

TEST_F(Streams, DiskModesNeverReachTheStore) {
    // A page named like a scratch file is read from the disk, not from memory.
    put_scratch(dir.path("__tmp1__"), "scratch");
    write_file(dir.path("__tmp1__"), "disk");
    ScratchStream* s = open_stream(dir.path("__tmp1__"), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(drain(*s), "disk");
    close(s);
    // Removing the scratch file leaves the disk file of that name alone.
    EXPECT_EQ(remove_file(dir.path("__tmp1__")), 0);
    EXPECT_EQ(read_file(dir.path("__tmp1__")), "disk");
    EXPECT_EQ(remove_file(dir.path("__tmp1__")), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path("__tmp1__")));
}

TEST_F(Streams, NamesAndModes) {
    // A name is taken byte for byte: blanks, a CR and a leading comma are its own.
    write_file(dir.path("page.htm"), "p");
    for (const std::string tail : {" ", "\t", "\r", " \t"}) {
        EXPECT_EQ(open_stream(dir.path("page.htm") + tail, "r"), nullptr) << "no page of that name";
        ScratchStream* w = open_stream(dir.path("page.htm") + tail, "w");
        ASSERT_NE(w, nullptr);
        write_text(*w, "tail");
        EXPECT_EQ(close(w), 0);
        EXPECT_EQ(read_file(dir.path("page.htm") + tail), "tail");
        EXPECT_EQ(remove_file(dir.path("page.htm") + tail), 0);
        EXPECT_EQ(read_file(dir.path("page.htm")), "p") << "the page without the tail is left alone";
    }
    ScratchStream* s = open_stream(",__a__ ", "w type=memory");
    ASSERT_NE(s, nullptr);
    close(s);
    EXPECT_NE(find_scratch_file(",__a__ "), nullptr);
    EXPECT_EQ(find_scratch_file(",__a__"), nullptr);
    EXPECT_EQ(remove_file(",__a__ "), 0);
    EXPECT_EQ(open_stream("", "w type=memory"), nullptr);
    EXPECT_EQ(remove_file(""), -1);
    EXPECT_EQ(open_stream(dir.path("missing"), "r"), nullptr);
    EXPECT_EQ(open_stream(dir.path(), "r"), nullptr) << "a directory is no file to read";
    EXPECT_EQ(open_stream(dir.path(), "w"), nullptr);
    for (std::string_view mode : {"", "a", "rw", "r type=disk", "rbtype=memory", "r type=memory "})
        EXPECT_EQ(open_stream("__tmp__", mode), nullptr) << mode;
}

TEST_F(Streams, ReadersSeeWhatAnOpenWriterWrote) {
    ScratchStream* w = open_stream("__tmp__", "w type=memory");
    write_text(*w, "early");
    ScratchStream* r = open_stream("__tmp__", "r type=memory");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(drain(*r), "early");
    close(r);
    close(w);
}

}  // namespace
}  // namespace txtsieve

namespace txtsieve {
namespace {

TEST(FindByte, AgreesWithAPlainSearch) {
    // Every pair of sought and present byte, in every place of a word.
    for (int c = 0; c < 256; ++c) {
        for (int b = 0; b < 256; ++b) {
            unsigned char word[8] = {};
            for (auto& x : word) x = static_cast<unsigned char>(c ^ 1);
            word[static_cast<std::size_t>(b) % 8] = static_cast<unsigned char>(b);
            const auto mask = bytes_equal_to(load_word(word), static_cast<unsigned char>(c));
            const std::size_t want = b == c ? static_cast<std::size_t>(b) % 8 : 8;
            ASSERT_EQ(mask == 0 ? 8 : first_marked(mask), want) << c << " " << b;
        }
    }
    // Every length around the words tested inline and every place of the byte sought.
    for (std::size_t size = 0; size < 48; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            std::vector<unsigned char> bytes(size, 'x');
            if (at < size) bytes[at] = '<';
            if (at + 3 < size) bytes[at + 3] = '<';  // a later one must not win
            SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at));
            EXPECT_EQ(find_byte(bytes, '<'), at);
        }
    }
}

}  // namespace
}  // namespace txtsieve
