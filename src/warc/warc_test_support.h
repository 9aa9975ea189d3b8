#pragma once

// Builders of WARC bytes for the tests, and a handler that writes down what
// the reader tells it as one string that a check can compare.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "warc/warc_reader.h"

#ifdef TXTSIEVE_TEST_BROTLI
#include <brotli/encode.h>
#endif

namespace txtsieve::warc::testing {

/// A WARC/1.0 record: the version line, `headers` (lines ending CR LF), the
/// Content-Length of `block`, the block and the two line ends after it.
inline std::string warc_record(std::string_view headers, std::string_view block, std::string_view version = "WARC/1.0") {
    std::string r(version);
    r += "\r\n";
    r += headers;
    r += "Content-Length: " + std::to_string(block.size()) + "\r\n\r\n";
    r += block;
    r += "\r\n\r\n";
    return r;
}

/// The usual headers of a response record for `uri`.
inline std::string response_headers(std::string_view uri, int id = 1) {
    return "WARC-Type: response\r\nWARC-Target-URI: " + std::string(uri) +
           "\r\nWARC-Date: 2024-01-02T03:04:05Z\r\nWARC-Record-ID: <urn:uuid:" + std::to_string(id) +
           ">\r\nContent-Type: application/http; msgtype=response\r\n";
}

/// An HTTP response: the status line, `headers` (lines ending CR LF), the
/// empty line and the body.
inline std::string http_response(std::string_view headers, std::string_view body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

/// A response record of an HTML page.
inline std::string html_response(std::string_view uri, std::string_view body, int id = 1) {
    return warc_record(response_headers(uri, id), http_response("Content-Type: text/html\r\n", body));
}

/// `bytes` compressed: window_bits 16 + 15 gives a gzip member, 15 zlib's
/// wrapper, -15 raw deflate.
inline std::string compress(std::string_view bytes, int window_bits = 16 + 15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

#ifdef TXTSIEVE_TEST_BROTLI
/// `bytes` in the br coding.
inline std::string brotli(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}
#endif

/// What a reader told, one line an event: "begin OFFSET TYPE URI STATUS
/// MEDIA;CHARSET [truncated WHY]", "payload BYTES" (all data of the record
/// joined), "end [truncated WHY]", "damage OFFSET WHAT [open]".
struct Transcript {
    std::string log;
    std::string payload;

    static std::string truncated(const Record& r) {
        return r.truncated == Truncation::none ? "" : " truncated " + std::string(truncation_name(r.truncated));
    }

    Handler handler() {
        Handler h;
        h.user = this;
        h.begin = [](void* u, const Record& r) {
            auto* t = static_cast<Transcript*>(u);
            t->log += "begin " + std::to_string(r.offset) + " " + std::string(r.type) + " " +
                      std::string(r.target_uri) + " " + std::to_string(r.status) + " " + std::string(r.media_type) +
                      ";" + std::string(r.charset) + truncated(r) + "\n";
            t->payload.clear();
        };
        h.data = [](void* u, std::string_view piece) { static_cast<Transcript*>(u)->payload += piece; };
        h.end = [](void* u, const Record& r) {
            auto* t = static_cast<Transcript*>(u);
            t->log += "payload " + t->payload + "\nend" + truncated(r) + "\n";
        };
        h.damaged = [](void* u, const Damage& d) {
            auto* t = static_cast<Transcript*>(u);
            t->log += "damage " + std::to_string(d.offset) + " " + std::string(d.what) + (d.record_open ? " open" : "") + "\n";
        };
        return h;
    }
};

/// What reading `file` in one piece with `engine` tells, and the counts after it.
inline std::string read_with(InflateEngine engine, std::string_view file, Counts* counts = nullptr) {
    Transcript t;
    Reader reader(t.handler(), engine);
    if (!reader.feed(file) || !reader.finish()) t.log += "out of memory\n";
    if (counts) *counts = reader.counts();
    return t.log;
}

/// The same with this build's inflate; where that is not zlib, zlib reads the
/// file too, and what it tells otherwise is added, so that no comparison of
/// the log passes.
inline std::string read_whole(std::string_view file, Counts* counts = nullptr) {
    std::string log = read_with(InflateEngine::fast, file, counts);
    if (have_fast_inflate()) {
        const std::string by_zlib = read_with(InflateEngine::zlib, file);
        if (by_zlib != log) log += "damage 0 zlib tells otherwise:\n" + by_zlib;
    }
    return log;
}

/// Runs `prepare`, then `act` with almost no memory left to take, in a child
/// process; gives what `act` returned (prepare's non-zero return instead, or
/// -1 when the child died). Each must allocate nothing it needs to succeed
/// in `act` once memory is gone: report through plain fields, exit codes.
template <class Prepare, class Act>
int without_memory(Prepare prepare, Act act) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (const int failed = prepare()) ::_exit(failed);
        // Leave the child a little more address space than it has, then take that.
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGE_SIZE)) + (1u << 20);
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(120);
        void* volatile chain = nullptr;  // kept, so that the calls cannot be left out
        for (std::size_t size = 1u << 20; size >= 16; size /= 4) {
            while (void* block = std::malloc(size)) {
                *static_cast<void**>(block) = chain;
                chain = block;
            }
        }
        ::_exit(act());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace txtsieve::warc::testing
