#pragma once

#include <string_view>

namespace txtsieve {

/// Strips every file named on standard input, one name a line. An empty
/// first line, or no input, prints the usage screen with `invocation_name`.
/// Gives the exit status of a run that got to the end of the list: 0.
int run_batch(std::string_view invocation_name);

}  // namespace txtsieve
