#include "driver/run_batch.h"

#include <string>

#include "driver/messages.h"
#include "driver/strip_file.h"
#include "streams/scratch_stream.h"

namespace txtsieve {

namespace {

// A name ends at its first NUL byte, as it would in a C string.
std::string_view name_of(const std::string& line) {
    return std::string_view(line).substr(0, line.find('\0'));
}

}  // namespace

int run_batch(std::string_view invocation_name) {
    std::string line;
    read_input_line(line);  // at the end of input the line stays empty
    if (name_of(line).empty()) {
        for (std::string_view text : messages::kUsage) print(text, invocation_name);
        end_process(0);
    }
    // Only the first line is tested for being empty: a later one is a name.
    do strip_file(name_of(line));
    while (read_input_line(line));
    return 0;
}

}  // namespace txtsieve
