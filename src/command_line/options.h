#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/signal_cleanup.h"
#include "tables/encoding_tables.h"

namespace txtsieve {

/// The bytes a --max-page-size value names: a positive decimal number,
/// optionally followed by K, M or G (times 1024, 1024^2, 1024^3); none for
/// anything else or a size past 2^64.
std::optional<std::uint64_t> parse_size(std::string_view text);

/// The code set named by --encoding: UTF-8, or a single-byte code page.
struct Encoding {
    bool utf8 = false;
    std::uint32_t code_page = 0;  // meaningful when !utf8

    bool operator==(const Encoding&) const = default;
};

/// The largest --jobs accepted; more is taken for a typing mistake. Each page
/// in flight needs removal slots for its outputs, so no more may run at once.
inline constexpr int kMaxJobs = 256;
static_assert(kMaxJobs <= static_cast<int>(kMaxPagesInFlight), "a page in flight whose outputs a signal would leave");

/// What the options and operands of a Unix-style invocation ask for.
struct CommandLine {
    bool null_names = false;        // -0: names on standard input end with NUL
    std::string output_dir;         // -o: empty when the outputs go beside the pages
    std::string links_file;         // --links: empty when the filter writes no link list
    bool fail_fast = false;
    bool progress = false;
    int jobs = 1;                   // 0: one per CPU the process may run on
    std::optional<Encoding> encoding;
    bool lf_line_ends = false;
    std::uint64_t max_page_size = 0;  // --max-page-size in bytes; 0: any size
    std::string max_page_size_text;   // as given
    bool drop_scripts = false;
    // --input-encoding: under UTF-8 output the page is decoded from the
    // encoding named (or else found) unless it was "none".
    bool decode = true;
    std::optional<Charset> input_encoding;
    bool warc = false;              // --warc: the files are WARC files, each made JSON Lines
    bool gzip_output = false;       // --gzip: the JSON Lines gzipped
    bool classic = false;           // --classic: the old rules instead of the layout
    bool crlf = false;              // --crlf: the layout's CR LF line ends
    bool markdown = false;          // --format=markdown: the layout's text as Markdown
    std::string base_url;           // --base-url: absolute, what the layout's links resolve against
    bool has_base_url = false;
    bool filter = false;            // `-` was the only operand; `files` is then empty
    std::vector<std::string> files;
};

struct Parsed {
    CommandLine line;
    std::string error;  // non-empty: a usage error, the problem in words
    bool help = false;
    bool version = false;
};

/// Reads the options and operands of argv with getopt_long. Prints nothing
/// and never exits; argv's pointers may be reordered, as getopt_long does.
/// --help and --version end the parse where they stand.
Parsed parse_command_line(int argc, char** argv);

/// Whether a code set's name says UTF-8: "UTF-8" or "UTF8" in any letter case.
bool names_utf8(std::string_view set);

/// The encoding an --encoding value names: UTF-8 (as names_utf8 tells), or a
/// code set such as "CP850" of a code page that has tables of its own; none
/// for anything else.
std::optional<Encoding> parse_encoding(std::string_view name);

/// The encoding without --encoding for a locale name such as "C.UTF-8":
/// UTF-8 when its code set says so, else `code_page`, the old console's.
Encoding encoding_of_locale(std::string_view locale, std::uint32_t code_page);

/// The number of pages to convert at once for a --jobs value: `requested`
/// itself, or for 0 the number of CPUs the process may run on (at least 1,
/// at most kMaxJobs).
int job_count(int requested);
/// The same for a machine with `cpus` CPUs.
int job_count(int requested, int cpus);

/// The two lines a usage error prints on standard error.
std::string usage_error_text(std::string_view problem);

/// The --help summary, for standard output.
std::string_view help_text();

/// The --version line, for standard output.
std::string version_text();

}  // namespace txtsieve
