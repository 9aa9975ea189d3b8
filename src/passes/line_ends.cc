#include "passes/line_ends.h"

namespace txtsieve {

void pass_line_ends(ScratchStream& in, ScratchStream& out) {
    int c = read_byte(in);
    while (!at_end(in) && (c == '\n' || c == '\r')) c = read_byte(in);
    while (!at_end(in)) {
        write_byte(out, c == '\r' ? '\n' : c);
        // Runs without CR move as they are.
        const auto run = read_window(in);
        const std::size_t n = find_byte(run, '\r');
        write_bytes(out, run.first(n));
        skip_bytes(in, n);
        c = read_byte(in);
    }
}

}  // namespace txtsieve
