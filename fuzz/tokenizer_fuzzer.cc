// The HTML tokenizer on any bytes: no crash, no field past its cap, and the
// same tokens whether the page comes whole, one byte at a time, or cut at
// points drawn from the input, and whether the shortcuts read it or the
// states alone. A small tree builder switches the states as
// a real one would, so that every state is reached from the data state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "html/tokenizer.h"
#include "html/tokenizer_json.h"

using namespace txtsieve::html;

namespace {

using txtsieve::fuzz::check;

struct Builder {
    Tokenizer* t;
    JsonTokens json;
};

void on_token(void* user, const Token& token) {
    Builder& b = *static_cast<Builder*>(user);
    check(token.name.size() <= kMaxTokenField && token.data.size() <= kMaxTokenField, "a field past the cap");
    check(token.attributes.size() <= kMaxAttributes, "attributes past the cap");
    if (token.kind == TokenKind::start_tag) {
        const std::string_view n = token.name;
        if (n == "title" || n == "textarea") tokenizer_set_state(*b.t, State::rcdata);
        if (n == "style" || n == "xmp" || n == "iframe") tokenizer_set_state(*b.t, State::rawtext);
        if (n == "script") tokenizer_set_state(*b.t, State::script_data);
        if (n == "plaintext") tokenizer_set_state(*b.t, State::plaintext);
        if (n == "svg" || n == "math") tokenizer_set_foreign(*b.t, true);
        if (n == "p") tokenizer_set_foreign(*b.t, false);
    }
    json_token(&b.json, token);
}

// The tokens of `page` fed in pieces ending at `splits`, from `state`.
std::string tokens(Tokenizer& t, std::string_view page, const std::vector<std::size_t>& splits, State state,
                   bool shortcuts = true) {
    t.shortcuts = shortcuts;
    tokenizer_reset(t);
    tokenizer_set_state(t, state);
    Builder b{&t, {}};
    std::size_t at = 0;
    for (const std::size_t split : splits) {
        tokenizer_feed(t, page.substr(at, split - at), on_token, &b);
        at = split;
    }
    tokenizer_feed(t, page.substr(at), on_token, &b);
    tokenizer_finish(t, on_token, &b);
    return json_close(b.json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr State kStates[] = {State::data,      State::data,      State::rcdata,       State::rawtext,
                                        State::script_data, State::plaintext, State::cdata_section, State::data};
    const State state = kStates[data[0] & 7];
    const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);

    Tokenizer t;
    const std::string whole = tokens(t, page, {}, state);
    check(tokens(t, page, {}, state, false) == whole, "the shortcuts against the states alone");

    std::vector<std::size_t> bytes(page.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i;
    check(tokens(t, page, bytes, state) == whole, "one byte at a time");
    check(tokens(t, page, bytes, state, false) == whole, "one byte at a time, the states alone");

    std::vector<std::size_t> cuts;
    std::uint32_t rng = 2166136261u;
    for (const char c : page) rng = (rng ^ static_cast<unsigned char>(c)) * 16777619u;
    for (std::size_t at = 0; page.size() > 0;) {
        rng = rng * 1664525u + 1013904223u;
        at += 1 + (rng >> 8) % 64;
        if (at >= page.size()) break;
        cuts.push_back(at);
    }
    check(tokens(t, page, cuts, state) == whole, "cut at drawn points");
    check(tokens(t, page, cuts, state, false) == whole, "cut at drawn points, the states alone");

    const std::size_t held = t.tag_name.capacity() + t.comment.capacity() + t.public_id.capacity() +
                             t.system_id.capacity() + t.arena.capacity();
    check(held <= 8 * kMaxTokenField + 2 * kMaxAttributeBytes, "memory held");
    return 0;
}
