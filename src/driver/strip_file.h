#pragma once

#include <string_view>

namespace txtsieve {

/// Writes NAME.txt and NAME.url for the HTML file NAME through the six
/// passes. A failure prints its message and ends the process with status 1.
void strip_file(std::string_view name);

/// Writes `message` to standard output with its "%s" replaced by `text`.
void print(std::string_view message, std::string_view text = {});

/// Prints the message and ends the process with status 1.
[[noreturn]] void fail(std::string_view message, std::string_view text);

}  // namespace txtsieve
