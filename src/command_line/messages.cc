/*
 * Builds the one-line messages about pages and their outputs, and writes finished text to a
 * descriptor. A page's name goes through shown_name, so that control bytes appear as escapes;
 * failure_line then adds the phrase what_text picks and, for a nonzero error, the system's reason.
 * The builders return strings and keep no state between calls; write_fd alone does output.
 */
#include "command_line/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace txtsieve {

namespace {

// A control character in a C1 form: U+0080..U+009F in UTF-8.
bool c1_at(std::string_view text, std::size_t i) {
    // The mask keeps the top three bits, so only 0x80..0x9F pass as second byte: C2 9B matches, C2
    // A9 gives 0xA0 and does not. The size is tested before the second byte is read, since a name
    // may end in a lone C2.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
}

// strerror_r comes in two kinds; either way the text ends up in one of these.
[[maybe_unused]] const char* reason_text(int /*xsi result*/, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* reason_text(const char* gnu_result, const char* /*buffer*/) {
    // The GNU form may return a fixed string and leave the buffer untouched, so its result has to
    // be used, not the buffer.
    return gnu_result;
}

// strerror_r, not strerror: workers on several threads report failures.
std::string reason(int error) {
    char buffer[128] = "";
    return reason_text(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace

// A terminal takes control characters for commands (an escape sequence can
// rewrite the screen), so a name holding them is shown escaped.
std::string shown_name(std::string_view name) {
    bool plain = true;
    for (std::size_t i = 0; i < name.size() && plain; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Other bytes from 0x80 up count as plain, which leaves UTF-8 names readable. Quotes and
        // backslashes alone do not start the quoted form either; they are escaped only once a
        // control character has called for it.
        plain = byte >= 0x20 && byte != 0x7F && !c1_at(name, i);
    }
    if (plain) return std::string(name);
    std::string out = "$'";
    // Three octal digits, so that a digit after the escape is not taken into it.
    auto octal = [&out](unsigned char b) {
        out += '\\';
        // Escape, 0x1B, is 27: the digits are 0, 3 and 3, giving \033.
        out += static_cast<char>('0' + (b >> 6));
        out += static_cast<char>('0' + (b >> 3 & 7));
        out += static_cast<char>('0' + (b & 7));
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte == '\\' || byte == '\'') {
            out += '\\';
            out += name[i];
        } else if (byte == '\n' || byte == '\t' || byte == '\r') {
            out += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
        } else if (c1_at(name, i)) {
            octal(byte);
            // Takes the pair's second byte here, so that the loop does not meet it again alone: C2
            // 9B becomes \302\233.
            octal(static_cast<unsigned char>(name[++i]));
        } else if (byte < 0x20 || byte == 0x7F) {
            octal(byte);
        } else {
            out += name[i];
        }
    }
    return out + "'";
}

std::string shell_word(std::string_view word) {
    if (shown_name(word) != word) return shown_name(word);
    // An empty word must be quoted as '', or it would vanish from the command line.
    bool plain = !word.empty();
    // strchr also finds the terminating NUL, so a NUL byte would pass as plain here; shown_name
    // has already dealt with words that hold one.
    for (const char c : word)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::strchr("_-./+,:@%=", c) != nullptr || static_cast<unsigned char>(c) >= 0x80);
    if (plain) return std::string(word);
    std::string out = "'";
    for (const char c : word) {
        // Nothing can be escaped within '...', so the quote is closed, an escaped one added and a
        // new quote opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string folder_operand_line(std::string_view name, std::string_view output_dir) {
    // A name that begins with '-' would be taken for an option.
    const std::string start = name.starts_with('-') ? "./" + std::string(name) : std::string(name);
    // For the folder -a and the output folder "out dir", the command shown ends in: txtsieve -r -o
    // 'out dir' ./-a
    std::string line = "txtsieve: " + shown_name(name) + ": Is a directory (for the pages beneath it: txtsieve -r";
    if (!output_dir.empty()) line += " -o " + shell_word(output_dir);
    return line + " " + shell_word(start) + ")\n";
}

namespace {

std::string what_text(Problem what, std::string_view output) {
    switch (what) {
    case Problem::cannot_open: return "cannot open";
    case Problem::cannot_read: return "cannot read";
    case Problem::cannot_create: return "cannot create " + shown_name(output);
    case Problem::cannot_write: return "cannot write " + shown_name(output);
    case Problem::output_is_page: return "output is the page itself: " + shown_name(output);
    case Problem::output_not_regular: return "cannot create " + shown_name(output) + ": Not a regular file";
    case Problem::links_are_output: return "refused: the link list is the standard output";
    case Problem::outside_output_folder: return "refused: the name leads outside the output folder";
    case Problem::too_large: return "refused: larger than " + std::string(output);
    case Problem::out_of_memory: return "out of memory";
    case Problem::main_written_whole: return "too large for --main: written whole";
    case Problem::cannot_spill: return "cannot keep its links in a temporary file in " + shown_name(output);
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler that
    // warns of unhandled enumerators can point out a new Problem without a text.
    return "failed";
}

}  // namespace

std::string failure_line(std::string_view name, Problem what, std::string_view output, int error) {
    std::string line = "txtsieve: " + shown_name(name) + ": " + what_text(what, output);
    if (error != 0) line += ": " + reason(error);
    return line + "\n";
}

std::string one_file_line(std::string_view name, std::string_view first, std::string_view second) {
    return "txtsieve: " + shown_name(name) + ": refused: " + shown_name(first) + " and " + shown_name(second) +
           " are one file\n";
}

std::string standard_output_failure_line(int error) {
    return "txtsieve: standard output: cannot write: " + reason(error) + "\n";
}

bool write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take only part of the text, so the loop goes on from the first byte not yet
        // written.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace txtsieve
