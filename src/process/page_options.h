#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/conversion.h"
#include "streams/byte_stream.h"

namespace txtsieve {

/// How a front end converts its pages: the conversion, and what a page may take.
struct ConvertOptions {
    Conversion conversion;
    std::uint64_t max_page_size = 0;  // larger pages are refused (the Unix interface); 0: any size
    std::string max_page_size_text;   // that size as the user gave it
    std::uint64_t memory_ceiling = 0;  // the old console: a larger page fails as memory exhausted; 0: none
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
