#pragma once

// Which encoding a page is in, found as a browser finds it: a byte-order
// mark; else the encoding the caller was told (an HTTP header's charset, the
// user's choice); else a <meta> declaration near the top; else UTF-8 when the
// top is valid UTF-8; else windows-1252.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tables/encoding_tables.h"

namespace txtsieve {

/// How much of a page's top the <meta> search and the UTF-8 check read: more
/// than the 1,024 bytes browsers wait for, so that a declaration after a long
/// comment or script is still found, as a browser finds it while parsing.
inline constexpr std::size_t kSniffWindow = 64 * 1024;

enum class SniffSource : std::uint8_t { bom, caller, meta, utf8, fallback };

struct Sniffed {
    bool decided = false;  // false: the answer needs more of the page
    Charset encoding = Charset::windows_1252;
    SniffSource source = SniffSource::fallback;
    std::uint8_t bom_size = 0;  // bytes of the byte-order mark, which the text leaves out
};

/// The encoding of a page whose first bytes are `head`; `at_end` says they
/// are the whole page. Undecided only while `head` is shorter than the window
/// and the page goes on and nothing but the window's end can settle it (a
/// <meta> may still come); a head of kSniffWindow bytes or more always
/// decides. A <meta> cut off by the window's end is not read; a UTF-8
/// character cut off by it does not count against UTF-8 (one cut off by the
/// page's own end does).
Sniffed sniff(std::span<const unsigned char> head, std::optional<Charset> caller, bool at_end);

/// The encoding of the <meta> declaration in `head` (only its first
/// kSniffWindow bytes are read), or nothing. A declared UTF-16 is UTF-8 (the
/// declaration could not be read were it true) and x-user-defined is
/// windows-1252; an unknown label declares nothing. A top that reads "<?x" in
/// UTF-16 (an XML declaration without a byte-order mark) gives that UTF-16.
std::optional<Charset> prescan(std::span<const unsigned char> head);

}  // namespace txtsieve
