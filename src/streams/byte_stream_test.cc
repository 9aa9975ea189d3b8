/*
 * Exercises streams on scratch and disk files through the public calls: push-back, line reading,
 * the lasting error state, and names and modes. The fixture's helpers put content in place before
 * a stream is opened on it. What a writer produced is looked at after close(), since buffered
 * bytes may not have reached a disk file before that.
 */
#include "streams/byte_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "streams/stream_fixture.h"

namespace txtsieve {
namespace {

class Streams : public StreamTest {};

TEST_F(Streams, PushBackIsLastInFirstOutAndHoldsTwo) {
    put_scratch("__tmp__", "xy");
    ByteStream* s = open_stream("__tmp__", "rb type=memory");
    EXPECT_EQ(read_byte(*s), 'x');
    EXPECT_EQ(unread_byte(*s, 'a'), 'a');
    EXPECT_EQ(unread_byte(*s, 'b'), 'b');
    // Both places are taken, so the third byte is refused without putting the stream in error.
    EXPECT_EQ(unread_byte(*s, 'c'), -1);
    EXPECT_EQ(unread_byte(*s, -1), -1);
    EXPECT_EQ(read_byte(*s), 'b');
    EXPECT_EQ(read_byte(*s), 'a');
    // The window parked by the first push-back is in place again once both bytes are gone.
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
    ByteStream* s = open_stream(dir.path("in"), "r");
    EXPECT_EQ(read_byte(*s), 'a');
    // The window already holds what follows 'a', with CR LF turned into a line feed, and the
    // pushed byte must still come before it.
    unread_byte(*s, '<');
    EXPECT_EQ(drain(*s), "<b\nc");
    close(s);
}

TEST_F(Streams, ReadLineReturnsPieces) {
    std::array<char, 10238> buf;
    put_scratch("__tmp__", std::string(10300, 'a') + "\nlast");
    ByteStream* s = open_stream("__tmp__", "rb type=memory");
    std::string_view piece = read_line(*s, buf);
    // One place is kept for the NUL, so 10238 places take 10237 bytes. Of the 10300 letters 63
    // remain and come with the line feed in the next piece.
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
    ByteStream* w = open_stream("__tmp__", "w type=memory");
    EXPECT_EQ(write_byte(*w, 'a'), 'a');
    // A writer has no read window, so the read reaches the slow path, which sets the error but not
    // the end of the data.
    EXPECT_EQ(read_byte(*w), -1);
    EXPECT_TRUE(has_error(*w));
    EXPECT_FALSE(at_end(*w));
    EXPECT_EQ(write_byte(*w, 'b'), -1) << "the error indicator is sticky";
    // Empty text takes the slow path too and reports the error instead of a count of 0.
    EXPECT_EQ(write_text(*w, ""), -1);
    EXPECT_EQ(flush(*w), -1);
    EXPECT_EQ(close(w), -1);
    // The byte written before the misuse is kept.
    EXPECT_EQ(scratch_bytes("__tmp__"), "a");

    put_scratch("__tmp__", "z");
    ByteStream* r = open_stream("__tmp__", "rb type=memory");
    EXPECT_EQ(write_byte(*r, 'a'), -1);
    EXPECT_TRUE(has_error(*r));
    // The failed write closed the read window as well, so 'z' is not delivered.
    EXPECT_EQ(read_byte(*r), -1);
    std::array<char, 8> buf;
    EXPECT_TRUE(read_line(*r, buf).empty());
    close(r);
}

TEST_F(Streams, NamesAndModes) {
    // A name is taken byte for byte: blanks, a CR and a leading comma are its own.
    write_file(dir.path("page.htm"), "p");
    for (const std::string tail : {" ", "\t", "\r", " \t"}) {
        EXPECT_EQ(open_stream(dir.path("page.htm") + tail, "r"), nullptr) << "no page of that name";
        ByteStream* w = open_stream(dir.path("page.htm") + tail, "w");
        ASSERT_NE(w, nullptr);
        write_text(*w, "tail");
        EXPECT_EQ(close(w), 0);
        EXPECT_EQ(read_file(dir.path("page.htm") + tail), "tail");
        EXPECT_EQ(remove_file(dir.path("page.htm") + tail), 0);
        EXPECT_EQ(read_file(dir.path("page.htm")), "p") << "the page without the tail is left alone";
    }
    ByteStream* s = open_stream(",__a__ ", "w type=memory");
    ASSERT_NE(s, nullptr);
    close(s);
    EXPECT_NE(find_scratch_file(",__a__ "), nullptr);
    EXPECT_EQ(find_scratch_file(",__a__"), nullptr);
    EXPECT_EQ(remove_file(",__a__ "), 0);
    EXPECT_EQ(open_stream("", "w type=memory"), nullptr);
    EXPECT_EQ(remove_file(""), -1);
    EXPECT_EQ(open_stream(dir.path("missing"), "r"), nullptr);
    // The system opens a directory for reading, so open_disk refuses it after fstat; for writing
    // the open itself fails.
    EXPECT_EQ(open_stream(dir.path(), "r"), nullptr) << "a directory is no file to read";
    EXPECT_EQ(open_stream(dir.path(), "w"), nullptr);
    // "rw" leaves a w after the direction letter, "rbtype=memory" lacks the blank, and a trailing
    // blank spoils the exact match.
    for (std::string_view mode : {"", "a", "rw", "r type=disk", "rbtype=memory", "r type=memory "})
        EXPECT_EQ(open_stream("__tmp__", mode), nullptr) << mode;
}

}  // namespace
}  // namespace txtsieve
