#pragma once

// The stream tests' fixture: a fresh scratch store and a folder for each
// test, and string-in, string-out access to disk streams and pipes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "streams/byte_stream.h"
#include "streams/test_support.h"

namespace txtsieve {

// The helpers every stream test calls, by their short names.
using testing::drain;
using testing::put_scratch;
using testing::read_file;
using testing::scratch_bytes;
using testing::write_file;

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { discard_scratch_store(); }
    void TearDown() override { discard_scratch_store(); }

    // What a text-mode read of a regular file holding `bytes` delivers.
    std::string read_disk(std::string_view bytes) {
        testing::write_file(dir.path("in"), bytes);
        ByteStream* s = open_stream(dir.path("in"), "r");
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        std::string got = testing::drain(*s);
        EXPECT_FALSE(has_error(*s));
        EXPECT_EQ(read_byte(*s), -1) << "the end stays the end";
        EXPECT_TRUE(at_end(*s));
        EXPECT_EQ(close(s), 0);
        return got;
    }

    // A text-mode read stream on a pipe that holds `bytes` (at most a pipe's
    // capacity) and has no writer left.
    static ByteStream* open_pipe(std::string_view bytes) {
        int fds[2];
        if (::pipe(fds) != 0) return nullptr;
        const bool written = ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fds[1]);
        ByteStream* s = written ? open_stream("/proc/self/fd/" + std::to_string(fds[0]), "r") : nullptr;
        ::close(fds[0]);  // the stream has a descriptor of its own
        return s;
    }

    // What a text-mode disk stream stores for the bytes written to it.
    std::string write_disk(std::string_view bytes) {
        ByteStream* s = open_stream(dir.path("out"), "w");
        EXPECT_NE(s, nullptr);
        if (!s) return {};
        for (char c : bytes) EXPECT_EQ(write_byte(*s, static_cast<unsigned char>(c)), static_cast<unsigned char>(c));
        EXPECT_EQ(close(s), 0);
        return testing::read_file(dir.path("out"));
    }

    testing::TempDir dir;
};

}  // namespace txtsieve
