/*
 * Moves a page from its stream through the converter and out to the output files. feed_page drives
 * the converter, whose sink write_output keeps the first failure in its OutputSink. close_output
 * comes last and adds what only flushing or closing reveals.
 */
#include "process/page_feed.h"

#include <cerrno>
#include <cstring>

namespace txtsieve {

namespace {

int error_of(const ByteStream& s) { return s.error_number ? s.error_number : EIO; }

// Later failures change nothing, so an ENOSPC from a write is not replaced by a later call's
// errno.
void keep_failure(OutputSink& out) {
    if (out.failed) return;
    out.failed = true;
    out.error = error_of(*out.stream);
}

}  // namespace

int write_output(void* user, const char* data, std::size_t size) {
    auto& out = *static_cast<OutputSink*>(user);
    if (!out.failed && write_text(*out.stream, {data, size}) < 0) keep_failure(out);
    return out.failed && out.stop_on_failure ? 1 : 0;
}

bool close_output(OutputSink& out) {
    if (!out.stream) return !out.failed;
    const bool flushed = out.failed || flush(*out.stream) == 0;
    if (!flushed) keep_failure(out);
    // close() keeps the failing call's errno (the last write, or close(2)
    // itself, as NFS and some file systems report a failed write only there).
    errno = 0;
    if (close(out.stream) != 0 && !out.failed) {
        out.failed = true;
        out.error = errno ? errno : EIO;
    }
    out.stream = nullptr;
    return !out.failed;
}

FeedResult feed_page(Converter& c, ByteStream& page, std::span<unsigned char> buffer, const FeedRules& rules) {
    FeedResult r;
    bool converting = true;
    for (;;) {
        const ssize_t n = read_raw(page, buffer);
        if (n < 0) {
            r.read_failed = true;
            r.read_error = page.error_number ? page.error_number : EIO;
            break;
        }
        if (n == 0) break;
        r.bytes += static_cast<std::uint64_t>(n);
        // The piece that passes the limit is not converted: with limit 100 and 64-byte reads, the
        // second makes 128 and stops; exactly 100 passes.
        if (rules.limit != 0 && r.bytes > rules.limit) {
            r.too_large = true;
            break;
        }
        if (converting) {
            r.status = write(c, buffer.first(static_cast<std::size_t>(n)));
            converting = r.status == ConvertStatus::ok;
            // A pipe's page ends at its first 0x1A: nothing after it is read.
            if (page_ended(c)) break;
        }
        if (!converting && !rules.read_on) break;
        // The converter no longer sees these bytes, so the page's end mark is looked for here.
        if (!converting && page.marker_ends && std::memchr(buffer.data(), 0x1A, static_cast<std::size_t>(n))) break;
    }
    // When the converter itself stopped, neither call is made and r.status keeps its failure.
    if (r.read_failed || r.too_large) {
        reset(c);
    } else if (converting) {
        r.status = finish(c);
    }
    return r;
}

}  // namespace txtsieve
