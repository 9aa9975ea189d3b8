#include "passes/blank_lines.h"

#include <cstring>

namespace txtsieve {

namespace {

// Where a window's first run of three line feeds begins, or its size.
std::size_t find_third_line_feed_run(std::span<const unsigned char> bytes) {
    const void* at = ::memmem(bytes.data(), bytes.size(), "\n\n\n", 3);
    return at ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - bytes.data()) : bytes.size();
}

}  // namespace

void pass_blank_lines(ScratchStream& in, ScratchStream& out) {
    // Line feeds since the last other byte, counted no further than 3: any
    // run longer than two is treated alike, so an endless run cannot overflow it.
    int run = 0;
    while (!has_error(out)) {
        // Outside a run, everything up to the first three line feeds in a row
        // passes as it is, and the run that ends it is counted.
        const auto window = read_window(in);
        if (run == 0 && !window.empty()) {
            std::size_t n = find_third_line_feed_run(window);
            if (n < window.size()) n += 2;
            write_bytes(out, window.first(n));
            skip_bytes(in, n);
            while (run < 2 && static_cast<std::size_t>(run) < n && window[n - 1 - static_cast<std::size_t>(run)] == '\n') ++run;
            continue;
        }
        const int c = read_byte(in);
        if (at_end(in)) break;
        if (c != '\n') run = 0;
        else if (run < 3) ++run;
        if (run <= 2) write_byte(out, c);
    }
}

}  // namespace txtsieve
