#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "command_line/options.h"
#include "process/name_reader.h"
#include "streams/byte_stream.h"

namespace txtsieve {

/// The list of pages: the operands, or the names on standard input.
class NameSource {
public:
    NameSource(const CommandLine& line, ScratchStore& console);

    /// The next name, or none at the end of the list. A line that is no name
    /// gives its failure line in `problem` instead.
    std::optional<std::string> next(std::string& problem);

private:
    const CommandLine& line_;
    std::size_t next_operand_ = 0;
    ByteStream* in_ = nullptr;
    std::optional<NameList> list_;
    bool ended_ = false;
};

}  // namespace txtsieve
