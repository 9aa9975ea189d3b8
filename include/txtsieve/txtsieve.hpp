// txtsieve: HTML pages to plain text and link lists, in-process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "txtsieve/txtsieve.h"

namespace txtsieve {

/// How a page is converted. Fields are added with defaults that keep the
/// bytes the same.
struct Options {
    std::uint32_t code_page = 437;  // the entities' bytes: 850's tables for 850, 437's for any other
    bool utf8 = false;          // entities as UTF-8 (overrides code_page); the page's bytes pass as they are
    bool lf = false;            // LF line ends instead of CR LF
    bool drop_scripts = false;  // drop the content of script and style elements
};

/// The bytes of NAME.txt and NAME.url, CR LF line ends included (LF with `lf`).
struct Output {
    std::string text;
    std::string links;
};

/// Converts a page held in memory exactly as the command converts a regular
/// file of those bytes. Throws std::bad_alloc when memory (or the process's
/// ceiling on it) runs out, and nothing else. Safe to call from many threads
/// at once.
TXTSIEVE_API Output convert(std::string_view page, const Options& options = {});

/// The code page the old console takes from the locale; 437 when it names
/// none, a UTF-8 locale included (see txtsieve_code_page_from_environment).
TXTSIEVE_API std::uint32_t code_page_from_environment();

/// The library's version, such as "1.16".
TXTSIEVE_API std::string_view version();

}  // namespace txtsieve
