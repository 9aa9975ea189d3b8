#pragma once

#include <string_view>

// Everything the tool says on the console. "%s" stands for the name that
// belongs there. Failure messages start with a line feed and end without one.

namespace txtsieve::messages {

inline constexpr std::string_view kUsage[] = {
    "\r\n TXTSIEVE 1.16  HTML stripper ",
    "\n usage:  dir /b *.htm | %s \n",  // %s: the invocation name
    "\n\tfile.htm == html file\n",
    "\toutput file == file.htm.txt == stripped text output file\n",
    "\tURL file == file.htm.url == URLs from html source file \n",
};

inline constexpr std::string_view kStripping = "Stripping %s\n";
inline constexpr std::string_view kNotFound = "\n %s was not found ! ";
inline constexpr std::string_view kNotCreated = "\n %s could not be created";
inline constexpr std::string_view kNotOpened = "\n %s could not be opened";
inline constexpr std::string_view kNotWritten = "\n %s could not be written";
inline constexpr std::string_view kNotRead = "\n %s could not be read";

}  // namespace txtsieve::messages
