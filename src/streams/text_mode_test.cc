// Tests of the stream on its text-mode rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference.h"
#include "streams/stream_fixture.h"

namespace txtsieve {
namespace {

// Checks what text mode does to bytes read from regular files and pipes and to bytes written to
// disk. Expected results are written out, come from a plain reference, or, for a pipe set to file
// rules, from reading a file with the same bytes. Many inputs put a CR, LF or 0x1A at a chunk's
// edge, where translation has to hold a byte until it sees the next one.
class TextMode : public StreamTest {};

TEST_F(TextMode, TextModeReadingOfARegularFile) {
    // Only one 0x1A at the very end is dropped, and a CR only right before an LF: in "\r\r\n" the
    // first CR stays and the second joins the LF.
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

TEST_F(TextMode, ByteFFIsDataNotTheEnd) {
    write_file(dir.path("in"), "\xff");
    ByteStream* s = open_stream(dir.path("in"), "r");
    ASSERT_NE(s, nullptr);
    // The byte comes back as 255, distinct from the -1 that a signed char of 0xFF would give.
    EXPECT_EQ(read_byte(*s), 255);
    EXPECT_FALSE(at_end(*s));
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(at_end(*s));
    close(s);
}

TEST_F(TextMode, RulesHoldAcrossChunkBoundaries) {
    // The disk buffer holds 4096 bytes: put the interesting byte last in a chunk.
    const std::string fill(kStreamBufferSize - 1, 'x');
    EXPECT_EQ(read_disk(fill + "\r\nz"), fill + "\nz");
    EXPECT_EQ(read_disk(fill + "\r"), fill + "\r");
    EXPECT_EQ(read_disk(fill + "\x1a"), fill);
    EXPECT_EQ(read_disk(fill + "\x1az"), fill + "\x1az");
    // The CR is byte 4096 and the 0x1A comes alone in the next chunk: the CR must survive, the
    // marker must not.
    EXPECT_EQ(read_disk(fill + "\r\x1a"), fill + "\r");
}

TEST_F(TextMode, RandomFilesReadAsThePlainRulesSay) {
    // Dense in CR, LF and 0x1A, and around the chunk sizes, so that held bytes
    // meet every boundary.
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 200; ++round) {
        // Sizes run from 4088 to 8287 bytes; open_pipe writes them all before anything reads, so
        // they must fit in the pipe.
        std::string bytes(kStreamBufferSize - 8 + next() % 4200, 'x');
        // The literal is split because "\x1aab" would read as one hex escape.
        for (char& c : bytes) c = "\r\n\x1a" "ab"[next() % 5];
        SCOPED_TRACE(round);
        EXPECT_EQ(read_disk(bytes), reference::text_mode(bytes, false));
        ByteStream* s = open_pipe(bytes);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(drain(*s), reference::text_mode(bytes, true));
        close(s);
    }
}

TEST_F(TextMode, FirstEndMarkerEndsAPipe) {
    ByteStream* s = open_pipe("x\x1ay\r\n");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(drain(*s), "x");
    EXPECT_EQ(read_byte(*s), -1);
    EXPECT_TRUE(at_end(*s));
    close(s);
}

TEST_F(TextMode, APipeMayTakeTheEndMarkerAsAFileDoes) {
    // The cases of a regular file, and a marker at the end of a pipe's chunk,
    // which must wait for what follows it.
    const std::string fill(kStreamBufferSize - 1, 'f');
    const std::string cases[] = {"x\x1ay\r\n", "text\x1a", "two\x1a\x1a", "CR then end marker\r\x1a",
                                 fill + "\x1a", fill + "\x1az", fill + "\r\x1a", "\x1a"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE("case " + std::to_string(&bytes - cases));
        ByteStream* s = open_pipe(bytes);
        ASSERT_NE(s, nullptr);
        // Set before the first read, since each chunk is translated as it comes in and bytes cut
        // off at a 0x1A would be lost.
        read_marker_as_in_a_file(*s);
        EXPECT_EQ(drain(*s), read_disk(bytes));
        EXPECT_FALSE(has_error(*s));
        close(s);
    }
}

TEST_F(TextMode, TextModeWriting) {
    EXPECT_EQ(write_disk("ab\ncd"), "ab\r\ncd");
    // A CR already before the LF is not merged, so reading the result in text mode gives "\r\n"
    // again.
    EXPECT_EQ(write_disk("\r\n"), "\r\r\n");
    EXPECT_EQ(write_disk(""), "");
    // Line feeds on both sides of a buffer write-out.
    const std::string fill(kStreamBufferSize - 1, 'y');
    EXPECT_EQ(write_disk(fill + "\n\n"), fill + "\r\n\r\n");
    std::string many(3 * kStreamBufferSize, '\n');
    EXPECT_EQ(write_disk(many).size(), 2 * many.size());
}

TEST_F(TextMode, WriteTextCountsAndTranslates) {
    ByteStream* s = open_stream(dir.path("out"), "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(write_text(*s, ""), 0);
    const std::string big = std::string(5000, 'q') + "\n";
    // The count is of the bytes passed in, 5001, though the file receives 5002.
    EXPECT_EQ(write_text(*s, big), 5001);
    EXPECT_EQ(flush(*s), 0);
    // The stream is still open here, so the flush alone must have brought the last bytes to the
    // file.
    EXPECT_EQ(read_file(dir.path("out")), std::string(5000, 'q') + "\r\n");
    EXPECT_EQ(close(s), 0);
}

}  // namespace
}  // namespace txtsieve
