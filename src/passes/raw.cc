/*
 * Applies the text rules block by block, working in place in the output buffer: a held byte and
 * the new block are copied behind what is already there, CR LF pairs are joined and NULs blanked,
 * and the size grows last. A CR or 0x1A at a block's end can stay in the pass until the next block
 * or finish_raw settles it.
 */
#include "passes/raw.h"

#include <cstring>
#include <span>

#include "common/line_ends.h"

namespace txtsieve {

namespace {

void mend_nuls(unsigned char* p, unsigned char* const end) {
    while ((p = static_cast<unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p))))) {
        do *p++ = ' ';
        while (p != end && *p == 0);  // a run of NULs without a search each
    }
}

}  // namespace

bool raw_as_is(const RawPass& p, std::span<const unsigned char> in) {
    if (p.ended || p.held >= 0) return false;
    for (const int c : {0x0D, 0x00, 0x1A})
        if (std::memchr(in.data(), c, in.size())) return false;
    return true;
}

void feed_raw(RawPass& p, std::span<const unsigned char> in, ByteBuffer& out) {
    if (p.ended || in.empty()) return;
    std::size_t n = in.size();
    if (p.pipe_rule) {
        if (const void* sub = std::memchr(in.data(), 0x1A, n)) {
            n = static_cast<std::size_t>(static_cast<const unsigned char*>(sub) - in.data());
            p.ended = true;
        }
    }
    if (!reserve(out, n + 1)) return;
    unsigned char* const base = out.data + out.size;
    std::size_t len = 0;
    if (p.held >= 0) base[len++] = static_cast<unsigned char>(p.held);
    p.held = -1;
    std::memcpy(base + len, in.data(), n);
    len += n;
    // Fed "a\r" and then "\nb", the first call holds the CR, so the second can join "\r\nb" into
    // "\nb".
    if (!p.ended && len > 0 && (base[len - 1] == 0x0D || (base[len - 1] == 0x1A && !p.pipe_rule)))
        p.held = base[--len];
    len = join_line_ends(base, len);
    mend_nuls(base, base + len);
    out.size += len;
}

void finish_raw(RawPass& p, ByteBuffer& out) {
    if (p.held == 0x0D) put(out, 0x0D);
    p = RawPass{p.pipe_rule};
}

}  // namespace txtsieve
