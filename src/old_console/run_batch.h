#pragma once

#include <string_view>

namespace txtsieve {

/// The old console: strips every file named on standard input, one name a
/// line, printing its messages on standard output. An empty first line, or no
/// input, prints the usage screen with `invocation_name`. The first failure
/// ends the run. Gives the exit status: 0, or 1 after a failure (a failed
/// write to standard output included, which is also told on standard error).
int run_batch(std::string_view invocation_name);

}  // namespace txtsieve
