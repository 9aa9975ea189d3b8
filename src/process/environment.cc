/*
 * Looks each setting up afresh on every call and caches nothing; the temporary folder's view
 * points into the environment's own string, so a later setenv can invalidate it.
 */
#include "process/environment.h"

#include <cstdio>
#include <cstdlib>

#include "passes/code_page.h"

namespace txtsieve {

std::string_view locale_from_environment() {
    return first_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

std::string_view temporary_folder_from_environment() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : P_tmpdir;
}

bool zlib_inflate_from_environment() {
    const char* value = std::getenv("TXTSIEVE_INFLATE");
    return value && std::string_view(value) == "zlib";
}

}  // namespace txtsieve
