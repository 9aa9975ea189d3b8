#pragma once

namespace txtsieve {

/// The Unix interface, for any invocation with at least one argument: options
/// and operands, failures on standard error, the run going on after a failed
/// page. Gives the exit status: 0 when every page was converted, 1 when any
/// failed, 2 for a usage error.
int run_command_line(int argc, char** argv);

}  // namespace txtsieve
