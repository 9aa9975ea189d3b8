#pragma once

#include <functional>
#include <optional>
#include <string>

#include "command_line/options.h"

namespace txtsieve {

/// The next WARC file's name, or none at the end of the list; a line of the
/// list that is no name gives its failure line in `problem` instead.
using NextName = std::function<std::optional<std::string>(std::string& problem)>;

/// --warc: each WARC file named becomes FILE.jsonl (FILE.jsonl.gz with
/// --gzip), beside it or beneath -o DIR; with the filter `-`, standard input
/// becomes standard output. Each damaged record prints
/// "txtsieve: FILE: offset N: bad WARC record: WHAT". Gives the exit status.
int run_warc(const CommandLine& line, const NextName& next_name);

}  // namespace txtsieve
