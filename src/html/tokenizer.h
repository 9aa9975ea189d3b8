#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fast_paths.h"
#include "html/token.h"

namespace txtsieve::html {

/// Called once for each token, in input order. The token and every view in it
/// are valid only during the call. From here a tree builder may call
/// tokenizer_set_state, tokenizer_set_foreign and tokenizer_set_last_start_tag.
using TokenCallback = void (*)(void* user, const Token& token);

/// A tag's attributes are kept up to this many; later ones are dropped whole.
inline constexpr std::size_t kMaxAttributes = 1024;
/// All attribute names and values of one tag together are kept up to this
/// many bytes (each one also up to kMaxTokenField); the rest is dropped.
inline constexpr std::size_t kMaxAttributeBytes = 4 * kMaxTokenField;

/// Where the machine stands between two feeds: one value per state of the
/// standard's tokenization, and a few more that wait for characters the
/// standard looks ahead at (after "<!", after a DOCTYPE name).
enum class Mode : unsigned char {
    data, rcdata, rawtext, script_data, plaintext,
    tag_open, end_tag_open, tag_name,
    rcdata_less_than, rcdata_end_tag_open, rcdata_end_tag_name,
    rawtext_less_than, rawtext_end_tag_open, rawtext_end_tag_name,
    script_less_than, script_end_tag_open, script_end_tag_name,
    script_escape_start, script_escape_start_dash,
    script_escaped, script_escaped_dash, script_escaped_dash_dash,
    script_escaped_less_than, script_escaped_end_tag_open, script_escaped_end_tag_name,
    script_double_escape_start, script_double_escaped, script_double_escaped_dash,
    script_double_escaped_dash_dash, script_double_escaped_less_than, script_double_escape_end,
    before_attribute_name, attribute_name, after_attribute_name, before_attribute_value,
    attribute_value_double, attribute_value_single, attribute_value_unquoted,
    after_attribute_value_quoted, self_closing_start_tag,
    bogus_comment, markup_declaration_open,
    comment_start, comment_start_dash, comment, comment_less_than, comment_less_than_bang,
    comment_less_than_bang_dash, comment_less_than_bang_dash_dash,
    comment_end_dash, comment_end, comment_end_bang,
    doctype, before_doctype_name, doctype_name, after_doctype_name, after_doctype_name_keyword,
    after_doctype_public_keyword, before_doctype_public_id,
    doctype_public_id_double, doctype_public_id_single, after_doctype_public_id,
    between_doctype_public_and_system_ids, after_doctype_system_keyword,
    before_doctype_system_id, doctype_system_id_double, doctype_system_id_single,
    after_doctype_system_id, bogus_doctype,
    cdata_section, cdata_section_bracket, cdata_section_end,
    character_reference, named_character_reference, ambiguous_ampersand,
    numeric_character_reference, hexadecimal_character_reference_start,
    decimal_character_reference_start, hexadecimal_character_reference,
    decimal_character_reference,
    done,  // end_of_file was emitted
};

/// One page's tokenization. The caller owns it and may reuse it for page
/// after page (tokenizer_reset); nothing is shared between two of them.
/// Character data is never held (at most the three bytes of a character a
/// feed ends inside); a token's fields are held up to kMaxTokenField bytes
/// each and its attributes up to kMaxAttributes and kMaxAttributeBytes, so
/// the buffers never pass about 20 MiB whatever the input.
struct Tokenizer {
    Mode mode = Mode::data;
    Mode return_mode = Mode::data;  // where a character reference goes back to
    bool foreign = false;           // the adjusted current node is not HTML
    bool skip_lf = false;           // the last feed ended with a CR
    bool self_closing = false;
    bool force_quirks = false;
    bool has_doctype_name = false;
    bool has_public_id = false;
    bool has_system_id = false;
    bool is_end_tag = false;
    bool attribute_dropped = false;  // the attribute being read is not kept
    TokenKind tag_kind = TokenKind::start_tag;
    // False: the states alone read every byte, none of the shortcuts that
    // read a whole tag, declaration, end tag or reference at once. The
    // tokens are the same; tests and fuzzers hold the two ways to that, in
    // every build. A build with TXTSIEVE_PLAIN starts with it false. Kept by
    // tokenizer_reset.
    bool shortcuts = !TXTSIEVE_PLAIN_PATHS;

    // The token being built; each field keeps at most kMaxTokenField bytes.
    std::string tag_name;
    std::string comment;  // comment data, or the DOCTYPE name
    std::string public_id;
    std::string system_id;

    // The tag's attributes: names and values back to back in one arena.
    struct Span {
        std::uint32_t name_at = 0, name_size = 0, value_at = 0, value_size = 0;
    };
    std::string arena;
    std::vector<Span> spans;
    std::vector<Attribute> attributes;  // views handed on with the tag

    // The standard's temporary buffer, as far as it is needed: an end tag
    // name while it can still be appropriate, "script" while it can still be
    // matched, the letters after "<!" or after a DOCTYPE name, a character
    // reference's characters. An end tag name longer than this is taken as
    // text at once, as it could never be appropriate.
    char temp[40] = {};
    std::uint8_t temp_size = 0;
    // The last start tag's name, which makes an end tag in text appropriate.
    // As an end tag name there is held no longer than temp, a longer name is
    // kept only as being longer: its size one past the buffer's.
    char last_start_tag[sizeof temp] = {};
    std::uint8_t last_start_tag_size = 0;
    // The named references whose names begin with temp (past its '&'), and
    // the longest of them matched whole so far.
    std::uint16_t ref_low = 0, ref_high = 0;
    std::uint16_t ref_match = 0;       // index of that name, valid when ref_match_size > 0
    std::uint8_t ref_match_size = 0;   // its length
    std::uint32_t code = 0;            // a numeric reference's value, held at 0x110000 past the range

    // A UTF-8 character the last feed ended inside, emitted when it is whole.
    char carry[4] = {};
    std::uint8_t carry_size = 0;
    char scratch[8] = {};  // bytes of a character made here (a reference's value)
};

/// Begins a new page: state Data, no token pending, nothing foreign, no last
/// start tag. Keeps the buffers of ordinary pages; gives back large ones.
void tokenizer_reset(Tokenizer& t);

/// Tokenizes the next piece of the page. Any split of the input gives the same
/// tokens (a run of characters may come in other pieces); a token that is not
/// finished waits for the next feed.
void tokenizer_feed(Tokenizer& t, std::string_view utf8, TokenCallback callback, void* user);

/// The end of the page: emits what is pending, then an end_of_file token.
void tokenizer_finish(Tokenizer& t, TokenCallback callback, void* user);

/// Switches to `state` from the next input character on; a tree builder calls
/// it from the callback of a start tag (title, textarea: RCDATA; style, xmp,
/// iframe, noembed, noframes: RAWTEXT; script: script data; plaintext).
void tokenizer_set_state(Tokenizer& t, State state);

/// Says whether the adjusted current node is outside the HTML namespace:
/// then "<![CDATA[" opens a CDATA section, otherwise a bogus comment.
void tokenizer_set_foreign(Tokenizer& t, bool foreign);

/// Sets the last start tag's name (lower case), which makes an end tag in
/// RCDATA, RAWTEXT and script data appropriate. Each start tag emitted sets it too.
void tokenizer_set_last_start_tag(Tokenizer& t, std::string_view name);

}  // namespace txtsieve::html
