// html_tokens: the tokens of the UTF-8 page on standard input, as one JSON
// array on standard output. A tool for testing the tokenizer, not installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "html/tokenizer.h"
#include "html/tokenizer_json.h"

using namespace txtsieve::html;

namespace {

// An argument has to match a name here in full, with its spaces and its letter case, so a shell
// caller quotes the whole option.
constexpr struct {
    std::string_view name;
    State state;
} kStates[] = {
    {"Data state", State::data},
    {"PLAINTEXT state", State::plaintext},
    {"RCDATA state", State::rcdata},
    {"RAWTEXT state", State::rawtext},
    {"Script data state", State::script_data},
    {"CDATA section state", State::cdata_section},
};

int usage() {
    std::fputs("usage: html_tokens [--state=NAME] [--last-start-tag=NAME] < page.html\n", stderr);
    return 2;
}

}  // namespace

// The exit status is 0 after a complete array, 1 for a failed read or write and 2 for a bad
// option. Output starts only after the last read, so a read error leaves standard output empty.
int main(int argc, char** argv) {
    Tokenizer t;
    tokenizer_reset(t);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--state=")) {
            // 8 is the length of "--state=", as 17 below is that of "--last-start-tag=".
            const std::string_view name = arg.substr(8);
            bool found = false;
            for (const auto& s : kStates)
                if (s.name == name) tokenizer_set_state(t, s.state), found = true;
            if (!found) {
                std::fprintf(stderr, "html_tokens: unknown state '%.*s'\n", static_cast<int>(name.size()), name.data());
                return usage();
            }
        } else if (arg.starts_with("--last-start-tag=")) {
            tokenizer_set_last_start_tag(t, arg.substr(17));
        } else {
            return usage();
        }
    }
    JsonTokens json;
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(0, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is no error, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "html_tokens: standard input: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0) break;
        // A read may end anywhere, even inside a tag or a character, so t carries the unfinished
        // part from one call to the next.
        tokenizer_feed(t, std::string_view(buffer, static_cast<std::size_t>(n)), json_token, &json);
    }
    // This must come before json_close, because the end of input can still release tokens into
    // json.
    tokenizer_finish(t, json_token, &json);
    const std::string out = json_close(json);
    // Output is buffered, so a full disk may show only at the flush.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fputc('\n', stdout) == EOF ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "html_tokens: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
