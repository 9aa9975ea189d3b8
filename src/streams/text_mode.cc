// The text-mode translation: CR LF and the 0x1A end marker on the way in,
// CR LF for each line feed on the way out.
#include <cstring>

#include "common/byte_search.h"
#include "common/line_ends.h"
#include "streams/stream_targets.h"

namespace txtsieve::detail {

// A pipe ends at its first 0x1A; a CR or (in a regular file) a 0x1A that
// ends the chunk is held until its successor is seen; each CR LF pair
// becomes LF.
std::size_t translate(ByteStream& s, unsigned char* base, std::size_t len) {
    if (s.marker_ends) {
        if (const void* sub = std::memchr(base, 0x1A, len)) {
            len = static_cast<std::size_t>(static_cast<const unsigned char*>(sub) - base);
            s.ended = true;
        }
    }
    if (!s.ended && len > 0 && (base[len - 1] == 0x0D || (base[len - 1] == 0x1A && !s.marker_ends)))
        s.held = base[--len];
    return join_line_ends(base, len);
}

std::size_t expand_line_feeds(std::span<const unsigned char> in, unsigned char* out) {
    const unsigned char* p = in.data();
    const unsigned char* const end = p + in.size();
    std::size_t n = 0;
    while (p != end) {
        const std::size_t run = find_byte({p, static_cast<std::size_t>(end - p)}, '\n');
        const unsigned char* lf = p + run == end ? nullptr : p + run;
        const unsigned char* stop = lf ? lf : end;
        std::memcpy(out + n, p, static_cast<std::size_t>(stop - p));
        n += static_cast<std::size_t>(stop - p);
        p = stop;
        if (lf) {
            out[n++] = '\r';
            out[n++] = '\n';
            ++p;
        }
    }
    return n;
}

}  // namespace txtsieve::detail
