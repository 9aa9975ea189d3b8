#pragma once

// What decides a page's output, described once. Each front end parses its
// own spelling (the command's options, the C flags, Python through the C
// flags) into a Conversion, checks it with validate(), and hands it down
// whole: the engine, the layout and the WARC path read it and nothing else.
// A new way of converting is a field here, read where it matters, and one
// line at each edge.

#include <cstdint>
#include <optional>
#include <string>

#include "tables/encoding_tables.h"

namespace txtsieve {

/// The way from the page's bytes to its text.
enum class Pipeline : unsigned char {
    old_rules,  // raw -> markup -> entities -> trim -> line ends and blank lines
    layout,     // sniffer and decoder -> HTML tokenizer -> tree stage -> a renderer: UTF-8, LF unless crlf
};

/// What the layout's renderer makes of the tree stage's events.
enum class Format : unsigned char {
    text,      // the page's text as a browser shows it
    markdown,  // CommonMark with GitHub's pipe tables
};

struct Conversion {
    Pipeline pipeline = Pipeline::old_rules;
    Format format = Format::text;   // the layout's
    // The old rules' output: the entities' bytes from code_page (850's tables
    // for 850, 437's for any other), or UTF-8 with no line cut inside a
    // character; decode: the page decoded into UTF-8 first (utf8 then holds
    // whatever its value). The layout always decodes and writes UTF-8.
    std::uint32_t code_page = 437;
    bool utf8 = false;
    bool decode = false;
    std::optional<Charset> input_encoding;  // the caller's for the page, which wins but for a byte-order mark; none: sniffed
    bool lf = false;                // the old rules: LF line ends in both outputs instead of CR LF
    bool crlf = false;              // the layout: CR LF line ends in both outputs instead of LF
    bool drop_scripts = false;      // the old rules: drop the content of script and style elements
    std::string base_url;           // the layout: what links resolve against, absolute; empty for none
    bool main = false;              // the layout: the page's main content alone
    // WARC input: zlib inflates even where ISA-L is built (the same bytes,
    // for checking one against the other).
    bool zlib_inflate = false;
    int width = 0;                  // the layout: text lines wrapped at so many columns; 0: not wrapped
    bool references = false;        // the layout's text: [N] after each link, the numbered URLs at the end

    bool operator==(const Conversion&) const = default;
};

/// Why a conversion cannot be made: each front end says it in its own words
/// (the command's usage errors, the C interface's EINVAL).
enum class ConversionError : unsigned char {
    none,
    crlf_needs_layout,
    main_needs_layout,
    format_needs_layout,
    base_url_needs_layout,
    width_needs_layout,
    width_out_of_range,             // 0, or 1 to kMaxWidth
    width_with_markdown,            // lines are wrapped in the text format alone
    references_needs_layout,
    references_with_markdown,       // Markdown keeps its links where they stand
    references_with_main,           // the main content's replay keeps no link's href
    code_page_needs_old_rules,    // the layout writes UTF-8
    no_decoding_needs_old_rules,  // the layout decodes every page
    input_encoding_needs_decoding,  // only a conversion that decodes reads it (into UTF-8 alone)
};

/// The suffix of a page's text file: ".md" for Markdown, else ".txt".
inline const char* text_suffix(const Conversion& c) { return c.format == Format::markdown ? ".md" : ".txt"; }
/// The widest text lines may be wrapped at.
inline constexpr int kMaxWidth = 10000;

/// The first thing wrong with `c`, in the order of the enum, or none.
ConversionError validate(const Conversion& c);

/// The old rules' output in UTF-8 (`utf8`), or in `code_page`; decoding
/// stays only under UTF-8.
void set_output_encoding(Conversion& c, bool utf8, std::uint32_t code_page);

/// `c` as a WARC record's text is made: UTF-8 with LF line ends, whatever
/// it said.
Conversion record_conversion(Conversion c);

}  // namespace txtsieve
