#pragma once

// Helpers for the unit tests: temporary files and string-in, string-out
// access to scratch files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "streams/byte_stream.h"

namespace txtsieve {

/// The unit tests' own store: one for the whole test program, which runs its
/// tests one after another.
inline ScratchStore& test_store() {
    static ScratchStore store;
    return store;
}

/// The stream functions on the tests' store, so that a check reads as one line.
inline ByteStream* open_stream(std::string_view name, std::string_view mode) {
    return open_stream(test_store(), name, mode);
}
inline int remove_file(std::string_view name) { return remove_file(test_store(), name); }
inline ScratchFile* find_scratch_file(std::string_view name) { return find_scratch_file(test_store(), name); }
inline void discard_scratch_store() {
    close_all_streams(test_store());
    clear_scratch_store(test_store());
}

}  // namespace txtsieve

namespace txtsieve::testing {

/// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/txtsieve-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string path(std::string_view name) const { return path_ + "/" + std::string(name); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

/// Replaces the scratch file `name` by `bytes`.
inline void put_scratch(std::string_view name, std::string_view bytes) {
    ByteStream* s = open_stream(name, "wb type=memory");
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(write_text(*s, bytes), static_cast<std::ptrdiff_t>(bytes.size()));
    EXPECT_EQ(close(s), 0);
}

/// Everything a stream delivers byte by byte until at_end.
inline std::string drain(ByteStream& s) {
    std::string bytes;
    for (int c = read_byte(s); !at_end(s); c = read_byte(s)) bytes.push_back(static_cast<char>(c));
    return bytes;
}

/// The bytes of the scratch file `name`.
inline std::string scratch_bytes(std::string_view name) {
    ByteStream* s = open_stream(name, "rb type=memory");
    if (!s) return "<no such scratch file>";
    std::string bytes = drain(*s);
    close(s);
    return bytes;
}

/// Runs `pass(in, out)` on `input` through two scratch files and gives the output.
template <class Pass>
std::string run_pass(std::string_view input, Pass pass) {
    put_scratch("__test_in__", input);
    ByteStream* in = open_stream("__test_in__", "rb type=memory");
    ByteStream* out = open_stream("__test_out__", "wb type=memory");
    pass(*in, *out);
    close(in);
    close(out);
    return scratch_bytes("__test_out__");
}

}  // namespace txtsieve::testing
