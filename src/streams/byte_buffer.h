#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace txtsieve {

/// Bytes a resumable pass hands to the next one. It grows only when a block
/// brings more than it ever held, so a conversion that has warmed up
/// allocates nothing; a growth that fails sets `failed` and drops the bytes,
/// and the caller looks at the flag once per block.
struct ByteBuffer {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool failed = false;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    std::span<const unsigned char> bytes() const { return {data, size}; }
    void clear() { size = 0; }
};

/// Makes room for `more` bytes past the end; false (and `failed` set) when
/// memory ran out.
bool grow(ByteBuffer& b, std::size_t more);

/// Room for `more` bytes past the end, without a test per byte after it.
inline bool reserve(ByteBuffer& b, std::size_t more) { return more <= b.capacity - b.size || grow(b, more); }

inline void put(ByteBuffer& b, unsigned char c) {
    if (b.size == b.capacity && !grow(b, 1)) return;
    b.data[b.size++] = c;
}

inline void put(ByteBuffer& b, const void* bytes, std::size_t n) {
    if (n == 0 || !reserve(b, n)) return;
    std::memcpy(b.data + b.size, bytes, n);
    b.size += n;
}

inline void put(ByteBuffer& b, std::string_view text) { put(b, text.data(), text.size()); }
inline void put(ByteBuffer& b, std::span<const unsigned char> bytes) { put(b, bytes.data(), bytes.size()); }

}  // namespace txtsieve
