#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "html/token.h"

namespace txtsieve::html {

/// Writes tokens as one JSON array, one element a token:
/// ["DOCTYPE", name, public_id, system_id, correctness] (null for what is
/// missing, correctness false when quirks are forced), ["StartTag", name,
/// {attributes}] and `true` after them when self-closing, ["EndTag", name],
/// ["Comment", data], ["Character", data] with adjacent runs merged. The end
/// of the input gives no element.
struct JsonTokens {
    std::string out = "[";
    std::string characters;  // the run not yet written
};

/// A TokenCallback whose user is a JsonTokens.
void json_token(void* user, const Token& token);

/// The whole array, once the end_of_file token came; `json` is left empty.
std::string json_close(JsonTokens& json);

/// The JSON array of `input` tokenized from `state` with `last_start_tag`,
/// fed in pieces that end at each offset of `splits` (ascending).
std::string json_tokenize(std::string_view input, State state = State::data, std::string_view last_start_tag = {},
                          std::span<const std::size_t> splits = {});

}  // namespace txtsieve::html
