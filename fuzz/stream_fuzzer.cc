// Text-mode reading of a regular file and of a pipe under a fuzz-chosen mix
// of byte reads, line reads and push-backs, held against the plain rules.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "check.h"
#include "reference.h"
#include "streams/byte_stream.h"

using namespace txtsieve;

namespace {

using txtsieve::fuzz::check;

// Reads `s` to its end with operations drawn from `rng` and checks every
// byte against `expected`.
void read_all(ByteStream& s, const std::string& expected, std::uint32_t rng) {
    // The state advances first, then is returned without its low eight bits, which repeat after
    // short periods in a generator modulo 2^32.
    auto next = [&rng] { return rng = rng * 1664525u + 1013904223u, rng >> 8; };
    std::size_t pos = 0;  // bytes of `expected` delivered and not pushed back
    int pending = 0;      // pushed-back bytes not yet read again
    for (int steps = 0; steps < 1 << 20; ++steps) {
        const unsigned op = next() % 10;
        if (op < 6) {
            const int c = read_byte(s);
            // The end shows only after a read has failed, so it is tested after the read; by then
            // no pushed-back byte may be left over.
            if (at_end(s)) {
                check(c == -1 && pos == expected.size() && pending == 0, "end of data");
                return;
            }
            check(pos < expected.size() && c == static_cast<unsigned char>(expected[pos]), "byte");
            ++pos;
            if (pending > 0) --pending;
        } else if (op < 9) {
            char buf[64];
            const std::size_t limit = 2 + next() % 40;
            // Set before the read, so that a line filling all limit - 1 bytes passes the check
            // below only if its NUL was really written here.
            buf[limit - 1] = '#';
            const std::string_view line = read_line(s, std::span<char>(buf, limit));
            // A line keeps its line feed and the limit is at least 2, so even a blank line has one
            // byte and an empty result can only mean the end.
            if (line.empty()) {
                check(at_end(s) && pos == expected.size(), "no line only at the end");
                return;
            }
            check(line.size() <= limit - 1 && buf[line.size()] == '\0', "line fits its buffer");
            // compare clips its range at the end of `expected`, so a line running past it differs
            // in length and fails.
            check(expected.compare(pos, line.size(), line) == 0, "line bytes");
            pos += line.size();
            // A line takes the pushed-back bytes first: with 2 pending, a line of 1 leaves 1 and a
            // line of 5 leaves 0.
            pending = std::max(0, pending - static_cast<int>(line.size()));
            const bool whole = line.back() == '\n' || line.size() == limit - 1 || pos == expected.size();
            check(whole, "a line stops only at a line feed, the limit or the end");
        } else if (pos > 0) {
            // Pushing back the very byte last delivered keeps `expected` true for the reads that
            // follow.
            const int c = static_cast<unsigned char>(expected[pos - 1]);
            const int got = unread_byte(s, c);
            // Two bytes may wait at once; the refused third must change nothing, so `pos` and
            // `pending` stay.
            if (pending == 2) {
                check(got == -1, "a third push-back fails");
            } else {
                check(got == c && !at_end(s), "push-back");
                --pos;
                ++pending;
            }
        }
    }
    std::abort();  // a stream that never ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process; each input then overwrites the same file.
    static const std::string path = [] {
        std::string p = "/tmp/txtsieve-fuzz-stream-XXXXXX";
        const int fd = ::mkstemp(p.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return p;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::uint32_t seed = static_cast<std::uint32_t>(size);
    for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed * 31 + data[i];

    // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
    // it is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ScratchStore store;
    ByteStream* file = open_stream(store, path, "r");
    check(file != nullptr, "open file");
    read_all(*file, reference::text_mode(bytes, false), seed);
    check(close(file) == 0, "close file");

    int fds[2];
    check(::pipe(fds) == 0, "pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    // Nothing reads until this returns, so the input must fit in the pipe or the write would
    // block.
    check(::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "fill pipe");
    ::close(fds[1]);
    // With the write end closed, the reader meets the end of data once the pipe is drained,
    // instead of waiting.
    ByteStream* pipe = open_stream(store, "/proc/self/fd/" + std::to_string(fds[0]), "r");
    check(pipe != nullptr, "open pipe");
    // The changed seed draws a different mix of operations than the file got.
    read_all(*pipe, reference::text_mode(bytes, true), seed ^ 0x5A5A5A5Au);
    close(pipe);
    ::close(fds[0]);
    return 0;
}
