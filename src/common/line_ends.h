#pragma once

#include <cstddef>
#include <cstring>

namespace txtsieve {

/// Turns each CR LF pair in [base, base + len) into LF, in place; gives the
/// length left. A CR that no LF follows stays, the last byte's too.
inline std::size_t join_line_ends(unsigned char* base, std::size_t len) {
    auto* w = static_cast<unsigned char*>(std::memchr(base, 0x0D, len));
    if (!w) return len;
    const unsigned char* r = w;
    const unsigned char* const end = base + len;
    while (r < end) {
        const auto* cr = static_cast<const unsigned char*>(std::memchr(r, 0x0D, static_cast<std::size_t>(end - r)));
        if (!cr) cr = end;
        if (w != r) std::memmove(w, r, static_cast<std::size_t>(cr - r));
        w += cr - r;
        r = cr;
        // CRs that no LF follows stay, a run of them at a time.
        while (r < end && *r == 0x0D && !(r + 1 < end && r[1] == 0x0A)) *w++ = *r++;
        if (r < end && *r == 0x0D) ++r;  // the pair's CR goes; its LF is copied with the next run
    }
    return static_cast<std::size_t>(w - base);
}

}  // namespace txtsieve
