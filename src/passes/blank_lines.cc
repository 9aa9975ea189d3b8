#include "passes/blank_lines.h"

namespace txtsieve {

void pass_blank_lines(ScratchStream& in, ScratchStream& out) {
    // Line feeds since the last other byte, counted no further than 3: any
    // run longer than two is treated alike, so an endless run cannot overflow it.
    int run = 0;
    while (!has_error(out)) {
        // Bytes up to the next line feed end any run and move as they are.
        if (copy_run(in, out, '\n') > 0) {
            run = 0;
            if (read_window(in).empty()) continue;
        }
        const int c = read_byte(in);
        if (at_end(in)) break;
        if (c != '\n') run = 0;
        else if (run < 3) ++run;
        if (run <= 2) write_byte(out, c);
    }
}

}  // namespace txtsieve
