/*
 * Reads one byte ahead, so the byte that ends the leading breaks is still written by the second
 * loop.
 */
#include "passes/line_ends.h"

namespace txtsieve {

void pass_line_ends(ByteStream& in, ByteStream& out) {
    int c = read_byte(in);
    while (!at_end(in) && (c == '\n' || c == '\r')) c = read_byte(in);
    while (!at_end(in) && !has_error(out)) {
        write_byte(out, c == '\r' ? '\n' : c);
        copy_run(in, out, '\r');
        c = read_byte(in);
    }
}

}  // namespace txtsieve
