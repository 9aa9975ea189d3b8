// The fuzzers' one way to fail: a difference found is printed and aborts, so
// that libFuzzer keeps the input that shows it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace txtsieve::fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

}  // namespace txtsieve::fuzz
