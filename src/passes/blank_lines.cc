#include "passes/blank_lines.h"

namespace txtsieve {

void pass_blank_lines(ScratchStream& in, ScratchStream& out) {
    int run = 0;  // line feeds since the last other byte
    for (;;) {
        // Bytes up to the next line feed end any run and move as they are.
        const auto text = read_window(in);
        const std::size_t n = find_byte(text, '\n');
        if (n > 0) {
            write_bytes(out, text.first(n));
            skip_bytes(in, n);
            run = 0;
            if (n == text.size()) continue;
        }
        const int c = read_byte(in);
        if (at_end(in)) break;
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) write_byte(out, c);
    }
}

}  // namespace txtsieve
