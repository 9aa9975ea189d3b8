#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "encoding/decoder.h"
#include "passes/entities.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/tidy.h"
#include "passes/trim.h"
#include "streams/byte_buffer.h"

namespace txtsieve {
struct LayoutPipeline;
}

namespace txtsieve {

/// Where a conversion's bytes go. `write` gives 0 to go on; anything else
/// stops the page. Called on the thread that feeds the converter.
struct Sink {
    int (*write)(void* user, const char* data, std::size_t size) = nullptr;
    void* user = nullptr;
};

/// The way from the page's bytes to its text.
enum class Pipeline : unsigned char {
    old_rules,  // raw -> markup -> entities -> trim -> line ends and blank lines
    layout,     // sniffer and decoder -> HTML tokenizer -> layout: UTF-8, LF unless crlf
};

/// How a page is converted.
struct ConverterOptions {
    std::uint32_t code_page = 437;  // the entities' bytes: 850's tables for 850, 437's for any other
    bool utf8 = false;              // entities as UTF-8 instead, and no line cut inside a character
    bool drop_scripts = false;      // drop the content of script and style elements
    bool lf = false;                // LF line ends in both outputs instead of CR LF
    bool pipe_rule = false;         // the page ends at its first 0x1A, as one read from a pipe
    // The page decoded from its encoding into UTF-8 before the passes (utf8
    // then holds whatever its value): the caller's encoding, else the one
    // sniffed.
    bool decode = false;
    std::optional<Charset> input_encoding;
    Pipeline pipeline = Pipeline::old_rules;
    bool crlf = false;  // the layout: CR LF line ends in both outputs
    bool zlib_inflate = false;  // WARC input: zlib inflates, even where ISA-L is built
};

/// What a write or a finish gave. After anything but `ok` the page is
/// abandoned, and the next write begins a new one.
enum class ConvertStatus : unsigned char { ok, stopped /* a sink gave non-zero */, no_memory };

/// Bytes the converter takes through all its passes at once, so that a
/// block is still in the cache when the next pass reads it.
inline constexpr std::size_t kConvertBlock = 16 * 1024;

/// Bytes of an output of the old rules gathered before its sink is called;
/// the layout hands on its text and links from buffers of its own, as large.
inline constexpr std::size_t kSinkChunk = 64 * 1024;

/// One conversion context: a page goes in by write() in pieces of any size,
/// its text and links come out to the sinks as they are made, in bounded
/// memory whatever the page's size. The caller owns it and may convert page
/// after page with it, on one thread at a time; after the first pages it
/// allocates nothing. Large: keep it on the heap (new_converter).
struct Converter {
    ConverterOptions options;
    Sink text_sink, links_sink;
    bool page_open = false;  // a write came since the last finish or failure
    RawPass raw;
    MarkupPass markup;
    EntityPass entities;
    TrimPass trim;
    TidyPass tidy;
    // The text between the passes, one block of it at a time.
    ByteBuffer between[2];
    ByteBuffer text, links;
    // Decoding: the page's top waits in `head` until its encoding is known.
    bool encoding_known = false;
    std::optional<Charset> caller_encoding;  // options.input_encoding when the page began
    std::optional<Charset> encoding;  // the current page's once known, else the last page's
    Decoder decoder;
    ByteBuffer head, decoded;
    std::size_t next_sniff = 0;  // the size of head at which to try the sniffer again
    // The layout's way, made for the first page that takes it.
    std::unique_ptr<LayoutPipeline> layout;
    std::string base_url;  // the layout's links resolve against it; empty for none
    Converter();
    ~Converter();
};

/// A converter for `options`, or nullptr without memory. `links` may have a
/// null write: the links are dropped then.
Converter* new_converter(const ConverterOptions& options, Sink text, Sink links);
void free_converter(Converter* c);

/// The base URL of the layout's links from the next page on: absolute, or
/// empty for none. False, with nothing changed, without memory.
bool set_base_url(Converter& c, std::string_view url);

/// Takes the next bytes of the page.
ConvertStatus write(Converter& c, std::span<const unsigned char> bytes);

/// Ends the page: what the passes held goes out, and both sinks have had
/// everything. The next write begins a new page.
ConvertStatus finish(Converter& c);

/// Abandons the page midway; nothing more reaches the sinks for it.
void reset(Converter& c);

/// The encoding the page is decoded from, or nothing when the converter
/// does not decode or the current page's encoding is not known yet (its top
/// waits for the sniffer); after a finish, the finished page's.
std::optional<Charset> page_encoding(const Converter& c);

/// True when the page has ended before its bytes did (the pipe rule met a
/// 0x1A): whatever else is written for it is dropped, so a caller reading a
/// pipe may stop.
inline bool page_ended(const Converter& c) { return c.raw.ended; }

}  // namespace txtsieve
