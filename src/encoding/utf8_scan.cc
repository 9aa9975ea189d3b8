#include "encoding/utf8_scan.h"

namespace txtsieve {

namespace {

// The size of the valid character at p[0] (lead >= 0x80) within n bytes, or 0.
// The second byte's range depends on the first, which is how overlong forms
// and surrogates are kept out.
inline std::size_t valid_character(const unsigned char* p, std::size_t n) {
    const unsigned lead = p[0];
    std::size_t size;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n < size || p[1] < low || p[1] > high) return 0;
    for (std::size_t k = 2; k < size; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return size;
}

}  // namespace

std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (;;) {
        i += ascii_prefix(p + i, n - i);
        if (i == n) return i;
        // Text with many non-ASCII letters has short ASCII runs between them:
        // the next 32 bytes are taken one by one before scanning in bulk again.
        const std::size_t stop = n - i > 32 ? i + 32 : n;
        while (i < stop) {
            if (p[i] < 0x80) {
                ++i;
                continue;
            }
            const std::size_t size = valid_character(p + i, n - i);
            if (size == 0) return i;
            i += size;
        }
        if (i >= n) return n;
    }
}

}  // namespace txtsieve
