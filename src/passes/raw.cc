#include "passes/raw.h"

#include <cstring>
#include <span>

namespace txtsieve {

void pass_raw(ScratchStream& in, ScratchStream& out) {
    while (!has_error(out)) {
        // A file comes straight into the output's memory; its NULs are mended there.
        if (const std::span<unsigned char> chunk = read_into(in, out); !chunk.empty()) {
            unsigned char* p = chunk.data();
            unsigned char* const end = p + chunk.size();
            while ((p = static_cast<unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p))))) {
                do *p++ = ' ';
                while (p != end && *p == 0);  // a run of NULs without a search each
            }
            continue;
        }
        copy_run(in, out, 0);
        // 0xFF is data: the end is judged by the end-of-file indicator, not the value.
        const int c = read_byte(in);
        if (at_end(in)) break;
        write_byte(out, c == 0 ? ' ' : c);
    }
}

}  // namespace txtsieve
