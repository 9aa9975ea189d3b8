#include "passes/blank_lines.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace txtsieve {

namespace {

// 0x80 in each byte of `word` that is a line feed, 0 in the others.
constexpr std::uint64_t line_feed_bytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Aull;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}
static_assert(line_feed_bytes(0x0A00000000000A0Aull) == 0x8000000000008080ull);

// Where `bytes` first holds three line feeds in a row, or its size. Eight
// bytes are looked at together, and the next eight start six further on, so
// every run of three lies whole in one of them.
std::size_t find_three_line_feeds(std::span<const unsigned char> bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 6) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        const std::uint64_t m = line_feed_bytes(word);
        // A byte whose next two are line feeds as well; bytes in memory order.
        const std::uint64_t three = std::endian::native == std::endian::little ? m & (m >> 8) & (m >> 16)
                                                                                : m & (m << 8) & (m << 16);
        if (three == 0) continue;
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(three) : std::countl_zero(three);
        return i + static_cast<std::size_t>(bit / 8);
    }
    for (; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == '\n' && bytes[i + 1] == '\n' && bytes[i + 2] == '\n') return i;
    return bytes.size();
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
