// Tests of the stream on its scratch files.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "streams/stream_fixture.h"

namespace txtsieve {
namespace {

// Checks that scratch files keep their bytes exactly and enforce who may open or remove them. The
// tests write through one stream and read through another, so the data must pass through the
// file's blocks. The fixture discards the shared store around each test, which lets them reuse
// names.
class ScratchTarget : public StreamTest {};

TEST_F(ScratchTarget, ScratchFilesKeepBytesWhateverTheMode) {
    const std::string bytes("a\r\nb\x1a\0\xff", 7);
    // Each write mode is read back in the other, so a translation on either side would change the
    // CR LF or the 0x1A.
    for (auto [write_mode, read_mode] : {std::pair{"w type=memory", "rb type=memory"}, {"wb type=memory", "r type=memory"}}) {
        SCOPED_TRACE(write_mode);
        ByteStream* w = open_stream("__tmp__", write_mode);
        ASSERT_NE(w, nullptr);
        for (char c : bytes) write_byte(*w, static_cast<unsigned char>(c));
        ASSERT_EQ(close(w), 0);
        ByteStream* r = open_stream("__tmp__", read_mode);
        ASSERT_NE(r, nullptr);
        std::array<unsigned char, kStreamBufferSize> ignored{};
        attach_buffer(*r, ignored);  // changes nothing on a scratch stream
        EXPECT_EQ(drain(*r), bytes);
        close(r);
    }
}

TEST_F(ScratchTarget, LargeScratchFileRoundTrips) {
    std::string bytes;
    // Neighbouring bytes differ, as each step adds 989 or 990 before the cast, so a byte lost
    // between blocks shows.
    for (unsigned i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 7919u) >> 3));
    put_scratch("__big__", bytes);
    EXPECT_EQ(scratch_bytes("__big__"), bytes);
    // Line reads across block boundaries give the same bytes.
    ByteStream* r = open_stream("__big__", "rb type=memory");
    std::string lines;
    std::array<char, 100> buf;
    // An empty piece ends the loop, so the pieces must keep their line feeds: a blank line without
    // one would stop it early.
    for (std::string_view piece = read_line(*r, buf); !piece.empty(); piece = read_line(*r, buf)) lines += piece;
    EXPECT_EQ(lines, bytes);
    close(r);
}

TEST_F(ScratchTarget, ScratchFileLifecycle) {
    EXPECT_EQ(open_stream("__tmp__", "rb type=memory"), nullptr) << "nothing created it yet";
    put_scratch("__tmp1__", "previous file");
    ByteStream* w = open_stream("__tmp1__", "wb type=memory");
    ASSERT_NE(w, nullptr);
    // A second writer would empty the file under the first, so any open stream on it refuses the
    // open.
    EXPECT_EQ(open_stream("__tmp1__", "w type=memory"), nullptr) << "open for writing already";
    EXPECT_EQ(remove_file("__tmp1__"), -1) << "open files stay";
    close(w);
    EXPECT_EQ(scratch_bytes("__tmp1__"), "") << "a write open empties";

    put_scratch("__tmp1__", "same");
    ByteStream* a = open_stream("__tmp1__", "r type=memory");
    ByteStream* b = open_stream("__tmp1__", "rb type=memory");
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

TEST_F(ScratchTarget, ReadersSeeWhatAnOpenWriterWrote) {
    ByteStream* w = open_stream("__tmp__", "w type=memory");
    write_text(*w, "early");
    // The writer is neither flushed nor closed: the reader's search for data first updates the
    // block's used count from the writer's position.
    ByteStream* r = open_stream("__tmp__", "r type=memory");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(drain(*r), "early");
    close(r);
    close(w);
}

}  // namespace
}  // namespace txtsieve
