#pragma once

// The conversion written the plain way, on whole strings, one rule after
// another. The fuzzers and the random-page tests hold the real pipeline
// (streams, windows, bulk runs) against it byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

namespace txtsieve::reference {

/// What text-mode reading of a regular file (or, with `pipe`, a pipe) delivers.
std::string text_mode(std::string_view bytes, bool pipe);

/// What a text-mode disk stream stores for `text`: every LF as CR LF.
std::string crlf(std::string_view text);

struct Converted {
    std::string txt;  // the text file's bytes before CR LF line ends
    std::string url;  // the URL file's bytes before CR LF line ends
};

/// The choices that change the text besides the code page.
struct Flags {
    bool utf8 = false;
    bool drop_scripts = false;
};

/// The six passes on bytes as text-mode reading delivered them.
Converted convert(std::string_view delivered, std::uint32_t code_page, Flags flags = {});

}  // namespace txtsieve::reference
