/*
 * Hands out page names one at a time, from the operands if there are some and otherwise from a
 * list read on standard input. The constructor opens descriptor 0 only in the second case, and
 * next() then reads until it has a name, a failure or the end. Once ended_ is set, no further read
 * is made.
 */
#include "command_line/name_source.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include "command_line/messages.h"

namespace txtsieve {

namespace {

constexpr std::string_view kStandardInput = "standard input";

}  // namespace

NameSource::NameSource(const CommandLine& line, ScratchStore& console) : line_(line) {
    if (line.files.empty()) in_ = open_fd_stream(console, 0, line.null_names ? "rb" : "r", false);
    if (in_) list_.emplace(NameList{*in_, line.null_names ? '\0' : '\n'});
}

std::optional<std::string> NameSource::next(std::string& problem) {
    problem.clear();
    if (!line_.files.empty()) {
        if (next_operand_ == line_.files.size()) return std::nullopt;
        return line_.files[next_operand_++];
    }
    if (!list_ || ended_) return std::nullopt;
    for (;;) {
        NameLine got = read_name(*list_);
        switch (got.status) {
            case NameStatus::end: ended_ = true; return std::nullopt;
            case NameStatus::read_error:
                ended_ = true;
                problem = failure_line(kStandardInput, Problem::cannot_read, {}, in_->error_number);
                return std::nullopt;
            case NameStatus::too_long:
                problem = failure_line(got.name, Problem::cannot_open, {}, ENAMETOOLONG);
                // An empty string, unlike nullopt, leaves the list open: ended_ stays false and
                // the next call reads on behind the overlong name.
                return std::string();
            case NameStatus::name:
                if (got.name.empty()) continue;  // an empty line names nothing
                return std::move(got.name);
        }
    }
}

}  // namespace txtsieve
