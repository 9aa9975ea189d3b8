/*
 * Trims a name by shortening the view, so the result still points into the caller's own
 * characters.
 */
#include "old_console/normalise_name.h"

#include "streams/char_class.h"

namespace txtsieve {

std::string_view normalise_name(std::string_view name) {
    if (name.empty() || name[0] == ',') return {};
    while (!name.empty() && is_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    return name;
}

}  // namespace txtsieve
