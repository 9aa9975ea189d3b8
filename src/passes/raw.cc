#include "passes/raw.h"

namespace txtsieve {

void pass_raw(ScratchStream& in, ScratchStream& out) {
    while (!has_error(out)) {
        copy_run(in, out, 0);
        // 0xFF is data: the end is judged by the end-of-file indicator, not the value.
        const int c = read_byte(in);
        if (at_end(in)) break;
        write_byte(out, c == 0 ? ' ' : c);
    }
}

}  // namespace txtsieve
