#pragma once

// Runs the built txtsieve as a user would: in a directory of its own, with a
// name list on a pipe as standard input, and a clean locale.

#include <sys/resource.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace txtsieve::testing {

struct Outcome {
    std::string console;  // every byte written to standard output
    int status;           // the exit status, or -1 when a signal ended it
};

struct RunOptions {
    std::string argv0 = "txtsieve";
    std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
    rlim_t address_space = RLIM_INFINITY;                   // a memory limit for the child
};

/// Runs the binary in `dir` with `list` on standard input. LC_ALL, LC_CTYPE
/// and LANG are unset unless `options.env` sets them.
Outcome run_txtsieve(const std::string& dir, std::string_view list, const RunOptions& options = {});

/// The directory of the test's fixture files.
std::string fixture(std::string_view name);

}  // namespace txtsieve::testing
