/*
 * Turns the tokenizer's tokens into the text of one JSON array. Character data collects in a side
 * string until a token of another kind comes or the array is closed, so a run gives the same
 * element however feeding cut it. The callback appends each finished element to the output, and
 * closing writes the last run and the bracket. One function drives a whole input through reset,
 * state, feeds and finish, in that order.
 */
#include "html/tokenizer_json.h"

#include "html/tokenizer.h"

namespace txtsieve::html {
namespace {

void quote(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (b == '\n') {
            out.append("\\n");
        } else if (b < 0x20 || b == 0x7F) {
            out.append("\\u00");
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

// The output starts as "[", so a size above 1 means an element is already there and a comma is
// due. The caller closes the element.
void begin(std::string& out, std::string_view kind) {
    if (out.size() > 1) out.push_back(',');
    out.append("[\"");
    out.append(kind);
    out.append("\"");
}

void write_characters(JsonTokens& json) {
    if (json.characters.empty()) return;
    begin(json.out, "Character");
    json.out.push_back(',');
    quote(json.out, json.characters);
    json.out.push_back(']');
    json.characters.clear();
}

// Keeps a missing identifier (null) apart from one that is present but empty ("").
void optional(std::string& out, bool present, std::string_view s) {
    out.push_back(',');
    if (present)
        quote(out, s);
    else
        out.append("null");
}

}  // namespace

void json_token(void* user, const Token& token) {
    JsonTokens& json = *static_cast<JsonTokens*>(user);
    if (token.kind == TokenKind::character) {
        json.characters.append(token.data);
        return;
    }
    // The end_of_file token passes here too, so it writes the last run though it adds no element.
    write_characters(json);
    std::string& out = json.out;
    switch (token.kind) {
        case TokenKind::doctype:
            begin(out, "DOCTYPE");
            optional(out, token.has_name, token.name);
            optional(out, token.has_public_id, token.public_id);
            optional(out, token.has_system_id, token.system_id);
            out.append(token.force_quirks ? ",false]" : ",true]");
            break;
        case TokenKind::start_tag: {
            begin(out, "StartTag");
            out.push_back(',');
            quote(out, token.name);
            out.append(",{");
            bool first = true;
            for (const Attribute& a : token.attributes) {
                if (!first) out.push_back(',');
                first = false;
                quote(out, a.name);
                out.push_back(':');
                quote(out, a.value);
            }
            out.append(token.self_closing ? "},true]" : "}]");
            break;
        }
        case TokenKind::end_tag:
            begin(out, "EndTag");
            out.push_back(',');
            quote(out, token.name);
            out.push_back(']');
            break;
        case TokenKind::comment:
            begin(out, "Comment");
            out.push_back(',');
            quote(out, token.data);
            out.push_back(']');
            break;
        case TokenKind::character:
        case TokenKind::end_of_file:
            break;
    }
}

std::string json_close(JsonTokens& json) {
    write_characters(json);
    json.out.push_back(']');
    std::string result = std::move(json.out);
    // A moved-from string has no stated content, hence the clear. The opening bracket is gone too,
    // so another page needs a new JsonTokens.
    json.out.clear();
    return result;
}

std::string json_tokenize(std::string_view input, State state, std::string_view last_start_tag,
                          std::span<const std::size_t> splits) {
    Tokenizer t;
    tokenizer_reset(t);
    tokenizer_set_state(t, state);
    if (!last_start_tag.empty()) tokenizer_set_last_start_tag(t, last_start_tag);
    JsonTokens json;
    std::size_t at = 0;
    for (const std::size_t split : splits) {
        // An offset that goes back or lies past the end is skipped; a repeated one feeds an empty
        // piece.
        if (split < at || split > input.size()) continue;
        tokenizer_feed(t, input.substr(at, split - at), json_token, &json);
        at = split;
    }
    tokenizer_feed(t, input.substr(at), json_token, &json);
    tokenizer_finish(t, json_token, &json);
    return json_close(json);
}

}  // namespace txtsieve::html
