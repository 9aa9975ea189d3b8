/*
 * Hands the three locale variables, null where unset, to first_locale, which picks one.
 */
#include "process/environment.h"

#include <cstdlib>

#include "passes/code_page.h"

namespace txtsieve {

std::string_view locale_from_environment() {
    return first_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace txtsieve
