#pragma once

#include <string>
#include <string_view>

namespace txtsieve {

/// What went wrong with one page.
enum class Problem {
    cannot_open,            // the page
    cannot_read,            // the page
    cannot_create,          // an output
    cannot_write,           // an output
    output_is_page,         // an output that is the page file itself
    output_not_regular,     // an output that is a FIFO or a socket
    links_are_output,       // the filter's link list is its standard output
    outside_output_folder,  // the name climbs out of the output folder with ".."
    too_large,              // the page is larger than --max-page-size (its text as given: the output)
    out_of_memory,
    cannot_spill,           // a record's links could not wait in a temporary file (its folder: the output)
    main_written_whole,     // no failure: the page was too large for --main, and was written whole
};

/// `name` as a line shows it: as it is, or in the shell's $'...' form when it
/// holds control characters (C0, DEL, C1), each of them escaped, so that the
/// line cannot drive the terminal and the name can be pasted back.
std::string shown_name(std::string_view name);

/// `word` as one word of a shell command line: as it is when no character of
/// it means anything to the shell, else in '...' (a control character: the
/// $'...' of shown_name).
std::string shell_word(std::string_view word);

/// The line for an operand `name` that is a folder: "txtsieve: NAME: Is a
/// directory", and the command line (-r) that converts the pages of the tree
/// beneath it, with `-o OUTPUT_DIR` when one was given.
std::string folder_operand_line(std::string_view name, std::string_view output_dir);

/// The line that reports `what` for page `name`: "txtsieve: NAME: WHAT" or
/// "txtsieve: NAME: WHAT: REASON", ended by "\n", its names as shown_name
/// shows them. `output` is the output's
/// name where WHAT names one; REASON is strerror(`error`), left out for 0.
std::string failure_line(std::string_view name, Problem what, std::string_view output = {}, int error = 0);

/// The line that refuses page `name`'s outputs `first` and `second` for
/// being one file.
std::string one_file_line(std::string_view name, std::string_view first, std::string_view second);

/// The line that reports a failed write to standard output.
std::string standard_output_failure_line(int error);

/// Writes all of `text` to a descriptor; false with errno set when it could not.
bool write_fd(int fd, std::string_view text);

}  // namespace txtsieve
