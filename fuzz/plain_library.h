#pragma once

// The library built once more with the plain paths only (TXTSIEVE_PLAIN),
// loaded beside the one the fuzzer links, so that the whole conversion of
// every input is held to the plain build's. Its own calls bind within it
// (-Bsymbolic), so each copy runs its own code throughout.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "txtsieve/txtsieve.h"

namespace fuzz {

struct PlainLibrary {
    decltype(&txtsieve_convert) convert;
    decltype(&txtsieve_output_free) output_free;
    decltype(&txtsieve_stream_new) stream_new;
    decltype(&txtsieve_stream_set_base_url) stream_set_base_url;
    decltype(&txtsieve_stream_write) stream_write;
    decltype(&txtsieve_stream_finish) stream_finish;
    decltype(&txtsieve_stream_free) stream_free;
};

inline const PlainLibrary& plain_library() {
    static const PlainLibrary library = [] {
        void* const handle = dlopen(TXTSIEVE_PLAIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "the plain build's library: %s\n", dlerror());
            std::abort();
        }
        const auto get = [handle]<typename F>(F& to, const char* name) {
            void* const f = dlsym(handle, name);
            if (f == nullptr) {
                std::fprintf(stderr, "the plain build's library lacks %s\n", name);
                std::abort();
            }
            to = reinterpret_cast<F>(f);
        };
        PlainLibrary l{};
        get(l.convert, "txtsieve_convert");
        get(l.output_free, "txtsieve_output_free");
        get(l.stream_new, "txtsieve_stream_new");
        get(l.stream_set_base_url, "txtsieve_stream_set_base_url");
        get(l.stream_write, "txtsieve_stream_write");
        get(l.stream_finish, "txtsieve_stream_finish");
        get(l.stream_free, "txtsieve_stream_free");
        return l;
    }();
    return library;
}

}  // namespace fuzz
