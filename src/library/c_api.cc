// The C interface over the C++ one: no exception and no std:: type crosses it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"

namespace {

constexpr unsigned kKnownFlags = TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS;

// A malloc'd NUL-terminated copy, for the caller to free through the library.
char* copy_out(const std::string& bytes) {
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

}  // namespace

extern "C" {

int txtsieve_convert(const char* page, size_t size, unsigned code_page, unsigned flags, struct txtsieve_output* out) {
    if (!out) {
        errno = EINVAL;
        return -1;
    }
    *out = txtsieve_output{};
    if ((flags & ~kKnownFlags) != 0 || (!page && size != 0)) {
        errno = EINVAL;
        return -1;
    }
    try {
        txtsieve::Options options;
        options.code_page = code_page;
        options.utf8 = (flags & TXTSIEVE_UTF8) != 0;
        options.lf = (flags & TXTSIEVE_LF) != 0;
        options.drop_scripts = (flags & TXTSIEVE_DROP_SCRIPTS) != 0;
        const txtsieve::Output converted = txtsieve::convert({page ? page : "", size}, options);
        out->text = copy_out(converted.text);
        out->links = copy_out(converted.links);
        if (!out->text || !out->links) {
            txtsieve_output_free(out);
            errno = ENOMEM;
            return -1;
        }
        out->text_size = converted.text.size();
        out->links_size = converted.links.size();
        return 0;
    } catch (...) {
        txtsieve_output_free(out);
        errno = ENOMEM;
        return -1;
    }
}

void txtsieve_output_free(struct txtsieve_output* out) {
    if (!out) return;
    std::free(out->text);
    std::free(out->links);
    *out = txtsieve_output{};
}

unsigned txtsieve_code_page_from_environment(void) { return txtsieve::code_page_from_environment(); }

const char* txtsieve_version(void) { return TXTSIEVE_VERSION; }

}  // extern "C"
