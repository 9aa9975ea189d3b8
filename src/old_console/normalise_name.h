#pragma once

#include <string_view>

namespace txtsieve {

/// The name the old console opens for a line of its list: trailing white
/// space dropped; empty when the name is refused (empty, blank or comma-led).
std::string_view normalise_name(std::string_view name);

}  // namespace txtsieve
