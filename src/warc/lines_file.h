#pragma once

// The JSON Lines' way to their file: gathered into large writes to a
// descriptor, gzipped on the way when asked. The command and the library
// write through it, so that both give the same bytes.

#include <cstddef>
#include <memory>

namespace txtsieve::warc {

class LinesFile {
public:
    /// The bytes gathered before a write(2); a larger piece of plain output
    /// goes out in one write of its own.
    static constexpr std::size_t kBuffer = 256 * 1024;

    /// Writes to `fd`, which stays the caller's; `gzip`: one gzip member over
    /// all the bytes, ended by finish(). Memory that cannot be had shows as
    /// error() ENOMEM, and every call then fails.
    LinesFile(int fd, bool gzip);
    ~LinesFile();
    LinesFile(const LinesFile&) = delete;
    LinesFile& operator=(const LinesFile&) = delete;

    /// Takes the next bytes; false with error() set. The first failure's
    /// errno is kept and every later call fails at once.
    bool write(const char* data, std::size_t size);

    /// Writes out what is held and ends the gzip stream: called once, after
    /// the last write. False with error() set.
    bool finish();

    /// The errno of the first failure, or 0.
    int error() const { return error_; }

private:
    struct Deflate;

    bool put(const char* data, std::size_t size);
    bool flush();
    bool deflate_some(const char* data, std::size_t size, bool last);

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<Deflate> deflate_;  // only for gzip
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace txtsieve::warc
