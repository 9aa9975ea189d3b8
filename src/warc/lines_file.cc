/*
 * Gathers output in one 256 KiB buffer and hands it to a descriptor in large writes. Plain bytes
 * are copied into the buffer; for gzip, deflate writes its output straight there, so used_ counts
 * what is ready for the descriptor either way. Failures in the constructor, in a write or in
 * deflate land in error_, which write() and finish() test first. finish() has to end the run,
 * since the destructor writes nothing.
 */
#include "warc/lines_file.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace txtsieve::warc {

namespace {

// Writes all of `data`; false with errno set (EIO for a write that took nothing).
bool write_all(int fd, const char* data, std::size_t size) {
    // An interrupted write is repeated, and a short one goes on from where it stopped. A write of
    // 0 bytes counts as a failure, or the loop could spin forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return errno = EIO, false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What one deflate call is given at most, within zlib's uInt.
constexpr std::size_t kDeflateInput = std::size_t{1} << 30;

}  // namespace

struct LinesFile::Deflate {
    z_stream z{};
    bool ready = false;
    ~Deflate() {
        if (ready) deflateEnd(&z);
    }
};

LinesFile::LinesFile(int fd, bool gzip) : fd_(fd), buffer_(new (std::nothrow) char[kBuffer]) {
    if (!buffer_) {
        error_ = ENOMEM;
        return;
    }
    if (!gzip) return;
    deflate_.reset(new (std::nothrow) Deflate);
    // A gzip wrapper (16 + the largest window), zlib's usual level and memory.
    if (deflate_ && deflateInit2(&deflate_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY) == Z_OK)
        deflate_->ready = true;
    else
        error_ = ENOMEM;
}

LinesFile::~LinesFile() = default;

bool LinesFile::write(const char* data, std::size_t size) {
    // Tested before deflate_: had that allocation failed, the null pointer would send gzip output
    // down the plain path.
    if (error_) return false;
    if (deflate_) {
        for (;;) {
            const std::size_t piece = size < kDeflateInput ? size : kDeflateInput;
            if (!deflate_some(data, piece, false)) return false;
            data += piece;
            size -= piece;
            if (size == 0) return true;
        }
    }
    // A piece that just fits is held: with used_ at 0, kBuffer bytes are copied. With used_ at 100
    // the 100 bytes go out first, then the piece in a write of its own.
    if (used_ + size > kBuffer) {
        if (!flush()) return false;
        if (size >= kBuffer) return put(data, size);
    }
    if (size > 0) std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return true;
}

bool LinesFile::finish() {
    if (error_) return false;
    if (deflate_ && !deflate_some(nullptr, 0, true)) return false;
    return flush();
}

bool LinesFile::put(const char* data, std::size_t size) {
    if (write_all(fd_, data, size)) return true;
    error_ = errno ? errno : EIO;
    return false;
}

bool LinesFile::flush() {
    const std::size_t n = used_;
    used_ = 0;
    return n == 0 || put(buffer_.get(), n);
}

// Deflates into the buffer, writing it out whenever it fills; with `last`,
// to the end of the stream.
bool LinesFile::deflate_some(const char* data, std::size_t size, bool last) {
    z_stream& z = deflate_->z;
    const int mode = last ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer_.get() + used_);
        z.avail_out = static_cast<uInt>(kBuffer - used_);
        const int rc = deflate(&z, mode);
        used_ = kBuffer - z.avail_out;
        if (rc == Z_STREAM_ERROR) return error_ = EIO, false;
        if (z.avail_out == 0 && !flush()) return false;
        // A full buffer may mean that deflate still holds output, so the input counts as done only
        // when room is left over. flush() leaves avail_out at 0, which forces another round.
        if (last ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) return true;
    }
}

}  // namespace txtsieve::warc
