#include "passes/blank_lines.h"

#include <cstdint>

namespace txtsieve {

namespace {

// Where `bytes` first holds three line feeds in a row, or its size. Eight
// bytes are looked at together, and the next eight start six further on, so
// every run of three lies whole in one of them.
std::size_t find_three_line_feeds(std::span<const unsigned char> bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 6) {
        const std::uint64_t m = bytes_equal_to(load_word(bytes.data() + i), '\n');
        // A line feed whose next two bytes are line feeds as well.
        const std::uint64_t three = m & (m >> 8) & (m >> 16);
        if (three != 0) return i + first_marked(three);
    }
    for (; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == '\n' && bytes[i + 1] == '\n' && bytes[i + 2] == '\n') return i;
    return bytes.size();
}

}  // namespace

void pass_blank_lines(ByteStream& in, ByteStream& out) {
    // Line feeds since the last other byte, counted no further than 3: any
    // run longer than two is treated alike, so an endless run cannot overflow it.
    int run = 0;
    while (!has_error(out)) {
        // Outside a run, everything up to the first three line feeds in a row
        // passes as it is, and the run that ends it is counted.
        const auto window = read_window(in);
        if (run == 0 && !window.empty()) {
            std::size_t n = find_three_line_feeds(window);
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
