#include "passes/blank_lines.h"

namespace txtsieve {

void pass_blank_lines(ScratchStream& in, ScratchStream& out) {
    int run = 0;  // line feeds since the last other byte
    for (int c = read_byte(in); !at_end(in); c = read_byte(in)) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) write_byte(out, c);
    }
}

}  // namespace txtsieve
