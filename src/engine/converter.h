#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "passes/entities.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/tidy.h"
#include "passes/trim.h"
#include "streams/byte_buffer.h"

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
};

/// How a page is converted.
struct ConverterOptions {
    std::uint32_t code_page = 437;  // the entities' bytes: 850's tables for 850, 437's for any other
    bool utf8 = false;              // entities as UTF-8 instead, and no line cut inside a character
    bool drop_scripts = false;      // drop the content of script and style elements
    bool lf = false;                // LF line ends in both outputs instead of CR LF
    bool pipe_rule = false;         // the page ends at its first 0x1A, as one read from a pipe
    Pipeline pipeline = Pipeline::old_rules;
};

/// What a write or a finish gave. After anything but `ok` the page is
/// abandoned, and the next write begins a new one.
enum class ConvertStatus : unsigned char { ok, stopped /* a sink gave non-zero */, no_memory };

/// Bytes the converter takes through all its passes at once, so that a
/// block is still in the cache when the next pass reads it.
inline constexpr std::size_t kConvertBlock = 16 * 1024;

/// Bytes of an output gathered before its sink is called.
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
    ByteBuffer line_ends;  // the links' line feeds made CR LF before they go out
};

/// A converter for `options`, or nullptr without memory. `links` may have a
/// null write: the links are dropped then.
Converter* new_converter(const ConverterOptions& options, Sink text, Sink links);
void free_converter(Converter* c);

/// Takes the next bytes of the page.
ConvertStatus write(Converter& c, std::span<const unsigned char> bytes);

/// Ends the page: what the passes held goes out, and both sinks have had
/// everything. The next write begins a new page.
ConvertStatus finish(Converter& c);

/// Abandons the page midway; nothing more reaches the sinks for it.
void reset(Converter& c);

/// True when the page has ended before its bytes did (the pipe rule met a
/// 0x1A): whatever else is written for it is dropped, so a caller reading a
/// pipe may stop.
inline bool page_ended(const Converter& c) { return c.raw.ended; }

}  // namespace txtsieve
