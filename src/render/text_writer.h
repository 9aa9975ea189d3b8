#pragma once

// The lines of the layout's text: white space, line breaks and blank lines
// are owed until the next visible character, so that none is ever written at
// the start or the end of the text, or at the end of a line, and at most one
// blank line stands anywhere. While a list's numbers are still unknown the
// text is held back, its markers as placeholders.

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/line_wrap.h"

namespace txtsieve::render {

using ByteSink = void (*)(void* user, std::string_view bytes);

struct TextWriter {
    ByteSink sink = nullptr;
    void* user = nullptr;
    bool crlf = false;
    std::string out;         // the buffer of the bytes not yet handed to the sink
    std::size_t out_size = 0;  // how many of its first bytes they are
    // What decides whether text goes on within its line, but the marker:
    // side by side in one word, which text_flowing reads at once.
    struct Flow {
        bool holding = false;
        bool line_open = false;        // some text has been written, and its line not ended
        std::uint8_t owed_lines = 0;   // line ends owed before the next text: 0, 1 or 2 (a blank line)
        std::uint8_t unused = 0;
        std::uint32_t owed_tabs = 0;
    } flow;
    bool owed_space = false;
    int indent = 0;  // columns before the text of a line begun now
    // When not empty, what begins each line instead of the indent's spaces
    // (Markdown's containers: "> ", a list item's indent); a blank line
    // carries it less its trailing spaces.
    std::string prefix;
    std::string line_prefix;  // the prefix when the last line began: a blank line carries what both share
    std::uint64_t flushes = 0;  // times the buffer went to the sink: bytes in it may be taken back till the next
    // The markers of list items begun and not yet shown: they stand before
    // the item's first text. Each 0xFF in them stands for a number not yet known.
    std::string marker;
    int marker_indent = 0;
    int marker_end = 0;  // the column after the marker
    std::string held;  // the text held back (flow.holding), with placeholders
    // With a width, each line is wrapped where it ends, in the buffer: it
    // begins at line_start, and a line of preformatted text stays as it is.
    // The buffer holds it until then, at most kMaxWrapLine bytes of it.
    bool wrapping = false;
    int width = 0;
    std::size_t line_start = 0;
    int line_hang = 0;       // the columns of the line's indent and marker
    bool line_pre = false;   // the line holds preformatted text
    bool in_pre = false;     // preformatted text is being written
    bool releasing = false;  // held text is written: its lines' hangs are read from them
    std::string wrapped;
    LineWrap wrap;
};

/// The most of a line held before it is wrapped.
inline constexpr std::size_t kMaxWrapLine = 16 * 1024;

/// Text goes on within its line, owing at most a space, and is not held:
/// what the fast paths ask, derived here alone from the fields it stands for.
inline bool text_flowing(const TextWriter& w) {
    constexpr TextWriter::Flow kFlowing{.line_open = true};
    return std::bit_cast<std::uint64_t>(w.flow) == std::bit_cast<std::uint64_t>(kFlowing) && w.marker.empty();
}

/// The byte that stands for an item's number in held text.
inline constexpr char kNumberPlaceholder = '\xFF';

/// Empties the writer and points it at `sink`; a writer takes text only
/// once reset, which sizes its buffer.
void text_reset(TextWriter& w, ByteSink sink, void* user, bool crlf);

/// Owes a line end (1) or a blank line (2) before the next text.
inline void text_break(TextWriter& w, int lines) {
    if (lines > w.flow.owed_lines) w.flow.owed_lines = static_cast<std::uint8_t>(lines);
    w.owed_space = false;
    w.flow.owed_tabs = 0;
}

/// Ends a line, or after a line end adds an empty one (br).
inline void text_line_break(TextWriter& w) {
    if (w.flow.owed_lines < 2) ++w.flow.owed_lines;
    w.owed_space = false;
    w.flow.owed_tabs = 0;
}

/// Owes a space between the text before and the text after, on one line.
inline void text_space(TextWriter& w) { w.owed_space = true; }

/// Owes a tab (a table cell's separator) before the next text.
inline void text_tab(TextWriter& w) { ++w.flow.owed_tabs; }

/// Wraps the lines from now on at `width` columns (0: never); after text_reset.
void text_wrap(TextWriter& w, int width);

/// Sets a list item's marker ("• ", "3. ", with placeholders) at column `indent`.
void text_marker(TextWriter& w, std::string_view marker, int indent);

/// Writes the markers still waiting, as a line of their own: an item without text.
void text_flush_marker(TextWriter& w);

/// ASCII white space as HTML counts it (not the vertical tab).
constexpr bool is_html_space(char c) {
    constexpr std::uint64_t kSpaces = 1ull << ' ' | 1ull << '\t' | 1ull << '\n' | 1ull << '\f' | 1ull << '\r';
    return static_cast<unsigned char>(c) <= ' ' && ((kSpaces >> static_cast<unsigned char>(c)) & 1) != 0;
}

/// text_collapsed of any text but a lone white space.
void text_collapsed_slow(TextWriter& w, std::string_view text);

/// Writes `text`, ASCII white space collapsed into owed spaces.
inline void text_collapsed(TextWriter& w, std::string_view text) {
    // A line feed or a space alone between two tags, a quarter of all
    // texts, only owes a space.
    if (text.size() == 1 && is_html_space(text[0])) {
        w.owed_space = true;
        return;
    }
    text_collapsed_slow(w, text);
}

/// Writes `text` as it stands but for its line feeds, each a line end.
void text_preformatted(TextWriter& w, std::string_view text);

/// Ends the text with one line feed when it has any, and hands on every byte.
void text_finish(TextWriter& w);

/// From now on, the text is held back.
void text_hold(TextWriter& w);

/// Writes the held text, its n-th placeholder replaced by numbers[n].
void text_release(TextWriter& w, std::span<const std::int64_t> numbers);

/// `n` in decimal into `out`, which holds 24 bytes; gives the end.
char* format_number(std::int64_t n, char* out);

/// Pays what is owed before the next visible byte: line ends, the line's
/// start, a space or tab.
void text_pay_owed(TextWriter& w);

/// Writes `bytes` as they stand, paying nothing: markup whose place the caller settled.
void text_put(TextWriter& w, std::string_view bytes);

/// Hands the bytes written so far to the sink (not held text).
void text_flush(TextWriter& w);

}  // namespace txtsieve::render
