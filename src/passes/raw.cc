#include "passes/raw.h"

namespace txtsieve {

void pass_raw(ScratchStream& in, ScratchStream& out) {
    // 0xFF is data: the end is judged by the end-of-file indicator, not the value.
    for (int c = read_byte(in); !at_end(in); c = read_byte(in)) write_byte(out, c == 0 ? ' ' : c);
}

}  // namespace txtsieve
