#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace txtsieve::html {

/// What the tokenizer hands on. Every view points into the tokenizer's own
/// memory or the block being fed, and is valid only during the callback.
enum class TokenKind : unsigned char { doctype, start_tag, end_tag, comment, character, end_of_file };

struct Attribute {
    std::string_view name;   // lower-cased ASCII, as the tokenizer stores it
    std::string_view value;  // character references already decoded, UTF-8
};

struct Token {
    TokenKind kind = TokenKind::character;
    std::string_view name;  // tag name (ASCII lower-cased) or DOCTYPE name
    // Character data (a run; one run may come as several tokens, split
    // anywhere between characters) or comment data, UTF-8.
    std::string_view data;
    std::span<const Attribute> attributes;  // source order; a repeated name keeps its first value only
    bool self_closing = false;
    // DOCTYPE only.
    bool has_name = false;
    bool has_public_id = false;
    bool has_system_id = false;
    std::string_view public_id;
    std::string_view system_id;
    bool force_quirks = false;
};

/// The states a tree builder switches the tokenizer to after a start tag.
enum class State : unsigned char { data, rcdata, rawtext, script_data, plaintext, cdata_section };

/// Names, attribute names and values, comments and DOCTYPE fields are kept up
/// to this many bytes; the rest of such a field is dropped, so that an
/// endless tag or comment never grows memory. Character data is never held.
inline constexpr std::size_t kMaxTokenField = std::size_t{1} << 20;

}  // namespace txtsieve::html
