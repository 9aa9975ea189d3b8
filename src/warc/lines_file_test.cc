#include "warc/lines_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "streams/test_support.h"

namespace txtsieve::warc {
namespace {

using testing::read_file;
using testing::TempDir;

// The bytes of one whole gzip member and nothing after it; "(not gzip)" else.
std::string gunzip(const std::string& member) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "(no inflate)";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    std::string out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        char piece[65536];
        z.next_out = reinterpret_cast<Bytef*>(piece);
        z.avail_out = sizeof piece;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(piece, sizeof piece - z.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "(not gzip)";
}

// Bytes that deflate hardly shrinks, so that gzip output fills the buffer too.
std::string noise(std::size_t size) {
    std::mt19937 random(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// Pieces of all sizes around the buffer's: small ones gathered, one that
// fills it exactly, larger ones written past it, empty ones.
std::vector<std::string> pieces() {
    const std::size_t b = LinesFile::kBuffer;
    std::vector<std::string> p;
    for (int i = 0; i < 100; ++i) p.push_back("{\"line\":" + std::to_string(i) + "}\n");
    p.push_back("");
    p.push_back(noise(b - 5));
    p.push_back(noise(b));
    p.push_back(noise(3 * b + 7));
    p.push_back("{\"end\":true}\n");
    return p;
}

TEST(LinesFile, PlainAndGzipOutputHoldTheBytesGiven) {
    const std::vector<std::string> given = pieces();
    std::string joined;
    for (const std::string& p : given) joined += p;
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        TempDir dir;
        const std::string path = dir.path("out");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            LinesFile file(fd, gzip);
            // Small pieces wait in the buffer: nothing is written yet.
            for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(file.write(given[i].data(), given[i].size()));
            EXPECT_EQ(read_file(path), "");
            for (std::size_t i = 100; i < given.size(); ++i) ASSERT_TRUE(file.write(given[i].data(), given[i].size()));
            ASSERT_TRUE(file.finish());
            EXPECT_EQ(file.error(), 0);
        }
        ::close(fd);
        const std::string written = read_file(path);
        if (gzip) {
            EXPECT_LT(written.size(), joined.size()) << "the lines at least are compressed";
            EXPECT_TRUE(gunzip(written) == joined) << "the member inflates to the bytes given";
        } else {
            EXPECT_TRUE(written == joined) << written.size() << " bytes written of " << joined.size();
        }
    }
}

TEST(LinesFile, NoLinesAtAllAreAnEmptyFileOrAnEmptyMember) {
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        TempDir dir;
        const std::string path = dir.path("out");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            LinesFile file(fd, gzip);
            ASSERT_TRUE(file.finish());
        }
        ::close(fd);
        const std::string written = read_file(path);
        if (gzip) {
            EXPECT_FALSE(written.empty());
            EXPECT_EQ(gunzip(written), "");
        } else {
            EXPECT_EQ(written, "");
        }
    }
}

// The first failure's errno stays, and nothing is tried again: every later
// call fails with it, finish too.
TEST(LinesFile, AFailedWriteKeepsItsErrnoAndFailsEveryLaterCall) {
    struct Case {
        const char* what;
        const char* path;
        int flags;
        int error;
    };
    const Case cases[] = {
        {"a full disk", "/dev/full", O_WRONLY, ENOSPC},
        {"a descriptor not open for writing", "/dev/null", O_RDONLY, EBADF},
    };
    // Past the buffer, compressed too: it must go out at once.
    const std::string big = noise(2 * LinesFile::kBuffer);
    for (const Case& c : cases) {
        for (const bool gzip : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gzip ? ", gzip" : ", plain"));
            const int fd = ::open(c.path, c.flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            LinesFile file(fd, gzip);
            EXPECT_TRUE(file.write("{}\n", 3)) << "held, not written yet";
            EXPECT_FALSE(file.write(big.data(), big.size()));
            EXPECT_EQ(file.error(), c.error);
            ::close(fd);  // were anything tried again, it would fail with EBADF
            EXPECT_FALSE(file.write("{}\n", 3));
            EXPECT_FALSE(file.finish());
            EXPECT_EQ(file.error(), c.error);
        }
    }
}

TEST(LinesFile, AFailureAtFinishIsKept) {
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        LinesFile file(fd, gzip);
        EXPECT_TRUE(file.write("{}\n", 3));
        EXPECT_FALSE(file.finish());
        EXPECT_EQ(file.error(), ENOSPC);
        ::close(fd);
    }
}

}  // namespace
}  // namespace txtsieve::warc
