#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "streams/byte_stream.h"
#include "tables/encoding_tables.h"

namespace txtsieve {

/// How a page's text is made.
struct ConvertOptions {
    std::uint32_t code_page = 437;  // the entities' bytes: 850's tables for 850, 437's for any other
    bool utf8 = false;              // entities as UTF-8 instead, and no line cut inside a character
    bool drop_scripts = false;      // drop the content of script and style elements
    bool lf = false;                // LF line ends instead of CR LF (the Unix interface)
    bool decode = false;            // the page decoded into UTF-8 first (the Unix interface, under UTF-8)
    std::optional<Charset> input_encoding;  // the user's encoding for it; none: sniffed
    std::uint64_t max_page_size = 0;  // larger pages are refused (the Unix interface); 0: any size
    std::string max_page_size_text;   // that size as the user gave it
    std::uint64_t memory_ceiling = 0;  // the old console: a larger page fails as memory exhausted; 0: none
    bool layout = false;              // the layout for today instead: code_page to lf are not used
    bool crlf = false;                // the layout: CR LF line ends
    bool markdown = false;            // the layout: the text as Markdown, in NAME.md
    std::string base_url;             // the layout: what links resolve against, absolute; empty for none
};

/// The named streams of one page: the page read, and its two outputs.
struct PageStreams {
    ByteStream* page;
    std::string_view page_name;
    ByteStream* txt;
    std::string_view txt_name;
    ByteStream* url;
    std::string_view url_name;
};

}  // namespace txtsieve
