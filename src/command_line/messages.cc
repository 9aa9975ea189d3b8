#include "command_line/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace txtsieve {

namespace {

// strerror_r comes in two kinds; either way the text ends up in one of these.
[[maybe_unused]] const char* reason_text(int /*xsi result*/, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* reason_text(const char* gnu_result, const char* /*buffer*/) {
    return gnu_result;
}

// strerror_r, not strerror: workers on several threads report failures.
std::string reason(int error) {
    char buffer[128] = "";
    return reason_text(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string what_text(Problem what, std::string_view output) {
    switch (what) {
    case Problem::cannot_open: return "cannot open";
    case Problem::cannot_read: return "cannot read";
    case Problem::cannot_create: return "cannot create " + std::string(output);
    case Problem::cannot_write: return "cannot write " + std::string(output);
    case Problem::output_is_page: return "output is the page itself: " + std::string(output);
    case Problem::output_not_regular: return "cannot create " + std::string(output) + ": Not a regular file";
    case Problem::links_are_output: return "refused: the link list is the standard output";
    case Problem::outside_output_folder: return "refused: the name leads outside the output folder";
    case Problem::too_large: return "refused: larger than " + std::string(output);
    case Problem::out_of_memory: return "out of memory";
    }
    return "failed";
}

}  // namespace

std::string failure_line(std::string_view name, Problem what, std::string_view output, int error) {
    std::string line = "txtsieve: " + std::string(name) + ": " + what_text(what, output);
    if (error != 0) line += ": " + reason(error);
    return line + "\n";
}

std::string one_file_line(std::string_view name, std::string_view first, std::string_view second) {
    return "txtsieve: " + std::string(name) + ": refused: " + std::string(first) + " and " + std::string(second) +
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
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace txtsieve
