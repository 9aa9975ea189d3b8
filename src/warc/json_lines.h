#pragma once

// The JSON Lines that a WARC's records become: one object a line, its keys
// in a fixed order, every string valid JSON and valid UTF-8 however the
// bytes given were formed.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fast_paths.h"

namespace txtsieve::warc {

/// The inside of one JSON string, written in pieces as they come. A UTF-8
/// sequence split between pieces is kept whole; a malformed one becomes
/// U+FFFD, one for each maximal part that does not fit. Control characters
/// (C0, DEL, C1) and U+2028, U+2029 are escaped, as are '"' and '\'.
struct JsonString {
    std::uint8_t needed = 0;  // continuation bytes the held sequence still wants
    std::uint8_t held_len = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;  // the bounds of the next continuation byte
    std::uint32_t code_point = 0;
    char held[4] = {};
};

/// Appends `piece`, escaped, to `out`.
void append_json_piece(JsonString& s, std::string& out, std::string_view piece);
/// The same a byte at a time, and with runs found sixteen bytes a step;
/// append_json_piece is the SSE2 one where the build has it, unless
/// TXTSIEVE_PLAIN. The tests and the fuzzers hold them to each other.
void plain_append_json_piece(JsonString& s, std::string& out, std::string_view piece);
#if TXTSIEVE_HAVE_SSE2
void sse2_append_json_piece(JsonString& s, std::string& out, std::string_view piece);
#endif

/// Ends the string's inside: a sequence still open becomes U+FFFD. The state
/// is then fresh for another string.
void end_json_piece(JsonString& s, std::string& out);

/// Appends `text` as a whole JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

/// What a record's line says before its text.
struct JsonRecordHead {
    std::string_view uri, date, record_id;
    int status = -1;  // -1 writes null
    std::string_view encoding;
};

/// Appends `{"uri":...,"date":...,"record_id":...,"status":...,"encoding":...,"text":"`;
/// the text's pieces follow through append_json_piece.
void begin_json_record(std::string& out, const JsonRecordHead& head);

/// The link list of a line, written in pieces as they come: one JSON string
/// for each line (lines end with LF; the empty string after the last line
/// end is no line), a line split between pieces kept one string.
struct JsonLinks {
    bool first = true;      // no string written yet
    bool in_string = false; // a line is open
    JsonString line;
};

/// Ends the text (see end_json_piece) and begins the links: `","links":[`.
void begin_json_links(JsonString& text, std::string& out);

/// Appends the strings of the lines in `piece`.
void append_json_links(JsonLinks& links, std::string& out, std::string_view piece);

/// Ends the links and the line: `]}` and a line feed, or, for a record whose
/// payload was cut short, `],"truncated":"WHY"}` and a line feed; `main_whole`:
/// `"main":false` first, for a record too large for the main content.
void end_json_links(JsonLinks& links, std::string& out, std::string_view truncated = {}, bool main_whole = false);

/// Ends the text (see end_json_piece) and the line: `","links":[...]}` and a
/// line feed, one string for each line of `link_lines` (lines end with LF;
/// the empty string after the last line end is no line).
void end_json_record(JsonString& text, std::string& out, std::string_view link_lines);

}  // namespace txtsieve::warc
