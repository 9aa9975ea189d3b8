#include "passes/raw.h"

namespace txtsieve {

void pass_raw(ScratchStream& in, ScratchStream& out) {
    for (;;) {
        // Runs without NUL move as they are.
        const auto run = read_window(in);
        const std::size_t n = find_byte(run, 0);
        write_bytes(out, run.first(n));
        skip_bytes(in, n);
        if (n > 0 && n == run.size()) continue;
        // 0xFF is data: the end is judged by the end-of-file indicator, not the value.
        const int c = read_byte(in);
        if (at_end(in)) break;
        write_byte(out, c == 0 ? ' ' : c);
    }
}

}  // namespace txtsieve
