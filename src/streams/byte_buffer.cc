/*
 * Grows the buffer by doubling; a failure is sticky, refusing every later growth.
 */
#include "streams/byte_buffer.h"

#include <cstdlib>

namespace txtsieve {

ByteBuffer::~ByteBuffer() { std::free(data); }

bool grow(ByteBuffer& b, std::size_t more) {
    if (b.failed) return false;
    if (more <= b.capacity - b.size) return true;
    std::size_t capacity = b.capacity ? b.capacity : 4096;
    // With 4000 of 4096 bytes used and 5000 more wanted, 8192 leaves 4192, so it doubles again to
    // 16384.
    while (capacity - b.size < more) {
        if (capacity > static_cast<std::size_t>(-1) / 2) {
            b.failed = true;
            return false;
        }
        capacity *= 2;
    }
    auto* data = static_cast<unsigned char*>(std::realloc(b.data, capacity));
    if (!data) {
        b.failed = true;
        return false;
    }
    b.data = data;
    b.capacity = capacity;
    return true;
}

}  // namespace txtsieve
