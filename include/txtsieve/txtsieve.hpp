// txtsieve: HTML pages to plain text and link lists, in-process, from C++.
// Everything here is inline over the C interface of <txtsieve/txtsieve.h>,
// which is the library's whole ABI: these types may grow without breaking it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "txtsieve/txtsieve.h"

namespace txtsieve {

/// How a page is converted.
struct Options {
    std::uint32_t code_page = 437;  // the entities' bytes: 850's tables for 850, 437's for any other
    bool utf8 = false;              // entities as UTF-8 (overrides code_page); the page's bytes pass as they are
    bool lf = false;                // LF line ends instead of CR LF
    bool drop_scripts = false;      // drop the content of script and style elements
    bool decode = false;            // the page decoded from its own encoding into UTF-8 first (implies utf8)
    bool layout = false;            // the layout for today: decoded, UTF-8, LF; the fields above ignored
    bool crlf = false;              // with layout: CR LF line ends
    bool main = false;              // with layout: the page's main content alone
    bool markdown = false;          // with layout: the text as Markdown

    unsigned flags() const {
        return (utf8 ? TXTSIEVE_UTF8 : 0u) | (lf ? TXTSIEVE_LF : 0u) | (drop_scripts ? TXTSIEVE_DROP_SCRIPTS : 0u) |
               (decode ? TXTSIEVE_DECODE : 0u) | (layout ? TXTSIEVE_LAYOUT : 0u) | (crlf ? TXTSIEVE_CRLF : 0u) |
               (main ? TXTSIEVE_MAIN : 0u) | (markdown ? TXTSIEVE_MARKDOWN : 0u);
    }
};

/// The bytes of NAME.txt and NAME.url, CR LF line ends included (LF with `lf`).
struct Output {
    std::string text;
    std::string links;
};

namespace detail {
[[noreturn]] inline void throw_errno(int error) {
    if (error == ENOMEM) throw std::bad_alloc();
    throw std::invalid_argument("txtsieve: invalid argument");
}

// The C library's output as strings; the C buffers are freed in every case.
inline Output take_output(txtsieve_output& out) {
    Output result;
    try {
        result.text.assign(out.text, out.text_size);
        result.links.assign(out.links, out.links_size);
    } catch (...) {
        txtsieve_output_free(&out);
        throw;
    }
    txtsieve_output_free(&out);
    return result;
}
}  // namespace detail

/// Converts a page held in memory exactly as the command converts a regular
/// file of those bytes. Throws std::bad_alloc when memory runs out. Safe to
/// call from many threads at once.
inline Output convert(std::string_view page, const Options& options = {}) {
    txtsieve_output out;
    if (txtsieve_convert(page.data(), page.size(), options.code_page, options.flags(), &out) != 0)
        detail::throw_errno(errno);
    return detail::take_output(out);
}

/// convert() with decode set and the page's encoding named by `label`, as
/// txtsieve_convert_from. Throws std::invalid_argument for a label that
/// names no encoding.
inline Output convert_from(std::string_view page, const std::string& label, const Options& options = {}) {
    txtsieve_output out;
    if (txtsieve_convert_from(page.data(), page.size(), label.c_str(), options.flags(), &out) != 0)
        detail::throw_errno(errno);
    return detail::take_output(out);
}

/// The canonical name of the encoding decode finds for the page when the
/// caller names none ("UTF-8", "windows-1252", "EUC-KR", ...).
inline std::string_view sniff(std::string_view page) { return txtsieve_sniff(page.data(), page.size()); }

/// A page in pieces, page after page: each write hands its text to the
/// sinks as it is made; for any split the pieces joined are convert()'s.
/// A sink may throw to stop the page: the write or finish that called it
/// throws the same exception, and the next write begins a new page.
class Stream {
public:
    using Sink = std::function<void(std::string_view)>;

    /// `links` may be empty: the links are dropped. Throws std::bad_alloc,
    /// or std::invalid_argument for an empty `text`.
    explicit Stream(Sink text, Sink links = {}, const Options& options = {})
        : sinks_(new Sinks{std::move(text), std::move(links), nullptr}) {
        if (!sinks_->text) throw std::invalid_argument("txtsieve::Stream: no text sink");
        stream_ = txtsieve_stream_new(options.code_page, options.flags(), &call_text,
                                      sinks_->links ? &call_links : nullptr, sinks_.get());
        if (!stream_) detail::throw_errno(errno);
    }
    Stream(Stream&& other) noexcept : sinks_(std::move(other.sinks_)), stream_(std::exchange(other.stream_, nullptr)) {}
    Stream& operator=(Stream&& other) noexcept {
        std::swap(sinks_, other.sinks_);
        std::swap(stream_, other.stream_);
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { txtsieve_stream_free(stream_); }

    /// Takes the page's next bytes.
    void write(std::string_view bytes) { check(txtsieve_stream_write(stream_, bytes.data(), bytes.size())); }

    /// Ends the page; the sinks have had all of it when this returns.
    void finish() { check(txtsieve_stream_finish(stream_)); }

    /// Abandons the page midway.
    void reset() { txtsieve_stream_reset(stream_); }

    /// With decode: the encoding of the pages from the next one on, until
    /// set again; nullptr goes back to finding it. Gives the canonical name
    /// (empty for nullptr); throws std::invalid_argument for a label that
    /// names no encoding, and on a stream that does not decode.
    std::string_view set_encoding(const char* label) {
        const char* name = txtsieve_stream_set_encoding(stream_, label);
        if (!name && label) detail::throw_errno(EINVAL);
        return name ? name : "";
    }

    /// With decode: the canonical name of the current page's encoding, or the
    /// finished page's; empty while it is not known yet.
    std::string_view encoding() const {
        const char* name = txtsieve_stream_encoding(stream_);
        return name ? name : "";
    }

    /// After a finish with Options::main: the page was too large for its main content, and written whole.
    bool main_whole() const { return txtsieve_stream_main_whole(stream_) == 1; }

    /// The base URL of the layout's links from the next page on; empty for
    /// none. Throws std::invalid_argument for a URL that is not absolute,
    /// and on a stream without the layout.
    void set_base_url(const std::string& url) {
        check(txtsieve_stream_set_base_url(stream_, url.empty() ? nullptr : url.c_str()));
    }

private:
    struct Sinks {
        Sink text, links;
        std::exception_ptr thrown;  // what a sink threw, for the call that ran it
    };

    static int call(Sink& sink, Sinks& sinks, const char* data, std::size_t size) {
        try {
            sink(std::string_view(data, size));
            return 0;
        } catch (...) {
            sinks.thrown = std::current_exception();
            return 1;
        }
    }
    static int call_text(void* user, const char* data, std::size_t size) {
        auto& sinks = *static_cast<Sinks*>(user);
        return call(sinks.text, sinks, data, size);
    }
    static int call_links(void* user, const char* data, std::size_t size) {
        auto& sinks = *static_cast<Sinks*>(user);
        return call(sinks.links, sinks, data, size);
    }

    void check(int result) {
        if (result == 0) return;
        const int error = errno;
        if (std::exception_ptr thrown = std::exchange(sinks_->thrown, nullptr)) std::rethrow_exception(thrown);
        detail::throw_errno(error);
    }

    std::unique_ptr<Sinks> sinks_;
    txtsieve_stream* stream_ = nullptr;
};

/// The code page the old console takes from the locale; 437 when it names
/// none, a UTF-8 locale included (see txtsieve_code_page_from_environment).
inline std::uint32_t code_page_from_environment() { return txtsieve_code_page_from_environment(); }

/// The library's version, such as "2.0".
inline std::string_view version() { return txtsieve_version(); }

}  // namespace txtsieve
