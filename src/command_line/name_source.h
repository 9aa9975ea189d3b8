#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/options.h"
#include "command_line/tree_walk.h"
#include "process/name_reader.h"
#include "streams/byte_stream.h"

namespace txtsieve {

/// The outputs the names of a run have taken, so that no two names write
/// one output. Two names map to one output when their output paths are one
/// string after the mapping the command does: beneath -o the name's folders
/// kept, leading slashes, empty and "." components dropped; beside the pages
/// the folder's empty and "." components dropped, the last one kept as it is
/// (`a.htm`, `./a.htm` and `.//a.htm` are one output). Nothing resolves ".."
/// or links: two paths of one file that differ so are two outputs. Holds
/// each name once in blocks, and a table of a hash and a pointer per name.
class OutputClaims {
public:
    /// For the outputs of `line`: beneath its -o folder or beside the names,
    /// `suffix` the first output's (".txt", ".jsonl", ".jsonl.gz").
    OutputClaims(const CommandLine& line, std::string suffix);
    ~OutputClaims();
    OutputClaims(const OutputClaims&) = delete;
    OutputClaims& operator=(const OutputClaims&) = delete;

    /// Takes `name`'s output for it: none when no earlier name had it (or it
    /// has none: a name that leads outside -o's folder), else that name.
    /// Where memory runs out the name goes unchecked, and its conversion
    /// meets the shortage itself.
    std::optional<std::string> claim(std::string_view name);

    /// The output both write, as messages show it.
    std::string shown_output(std::string_view name) const;

    /// "txtsieve: A and B would both write OUT": the usage error's problem.
    std::string both_write(std::string_view first, std::string_view second) const;

private:
    struct Entry {
        std::uint64_t hash = 0;
        const char* name = nullptr;  // in blocks_, NUL-ended; null: a free entry
        std::size_t size = 0;
    };
    std::optional<std::string> key(std::string_view name) const;
    const char* keep(std::string_view name);
    bool grow();

    bool beneath_;
    std::string folder_;  // beneath: the folder as messages show it, ending in '/'
    std::string suffix_;
    std::vector<Entry> table_;
    std::size_t used_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_left_ = 0;
    char* block_at_ = nullptr;
};

/// The first two operands of `line` that would write one output (with -r,
/// the first two pages, the trees walked), as the usage error's problem;
/// empty when there are none.
std::string operands_sharing_an_output(const CommandLine& line);

/// The list of pages: the operands, or the names on standard input; with -r
/// a folder among them stands for the pages beneath it, and a page reached
/// twice is given once.
class NameSource {
public:
    /// `claims`, when given, refuses a name whose output an earlier one took
    /// (without -r only names from standard input are given it: the operands
    /// are checked before the run).
    NameSource(const CommandLine& line, ScratchStore& console, OutputClaims* claims = nullptr);
    ~NameSource();

    /// The next name, or none at the end of the list. A line that is no name
    /// (or a folder that cannot be read) gives its failure line in `problem`
    /// instead.
    std::optional<std::string> next(std::string& problem);

    /// The last name refused by the claims: "A and B would both write OUT".
    const std::string& conflict() const { return conflict_; }

private:
    std::optional<std::string> next_listed(std::string& problem);
    std::optional<std::string> claimed(std::string name, std::string& problem);

    const CommandLine& line_;
    OutputClaims* claims_;
    std::string conflict_;
    std::unique_ptr<Reached> reached_;  // with -r
    std::unique_ptr<TreeWalk> walk_;
    std::size_t next_operand_ = 0;
    ByteStream* in_ = nullptr;
    std::optional<NameList> list_;
    bool ended_ = false;
};

}  // namespace txtsieve
