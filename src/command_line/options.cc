/*
 * Turns a Unix-style argument vector into settled options, or into one message saying why it
 * cannot. parse_command_line drives getopt_long over a table merged from the plain options and the
 * conversion's switches, and values that need checking go through small parsers before they are
 * stored. After the loop the output encoding is applied, the operands are collected, and
 * mode_problem and then operand_problem judge the combinations; the first problem found is the one
 * reported. Errors, help and version come back as data for the caller to print. getopt_long keeps
 * its position in global variables, so two parses must not run at the same time.
 */
#include "command_line/options.h"

#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "command_line/messages.h"
#include "encoding/labels.h"
#include "html/link_url.h"
#include "passes/code_page.h"
#include "tables/entity_tables.h"

namespace txtsieve {

namespace {

// Values of the long options that have no short form; above every char.
enum : int { kLinks = 256, kFailFast, kProgress, kMaxPageSize, kWarc, kGzip, kInputEncoding, kBaseUrl,
             // The plain options count up from 256, and kWidth is 266, so new ones have room below
             // 512. Row i of kSwitches gets 512 + i, and the two ranges must not meet.
             kInclude, kFormat, kWidth, kFirstSwitch = 512 };

// The conversion's switches: each a long option without a value and what it
// sets. A new switch of the conversion is a row here (and its line in the
// help).
struct Switch {
    const char* name;
    // A plain function pointer, so a row's lambda cannot capture. It sees just the conversion
    // handed to it, and giving a switch twice has the effect of giving it once.
    void (*set)(Conversion& c);
};
// The order of rows is free: both kLongOptions and the parser's default case derive a switch's
// value from its index here. Conflicts such as --classic with --crlf are judged after the loop, so
// the switches may come in either order.
constexpr Switch kSwitches[] = {
    {"lf", [](Conversion& c) { c.lf = true; }},
    {"drop-scripts", [](Conversion& c) { c.drop_scripts = true; }},
    {"classic", [](Conversion& c) { c.pipeline = Pipeline::old_rules; }},
    {"crlf", [](Conversion& c) { c.crlf = true; }},
    {"main", [](Conversion& c) { c.main = true; }},
    {"references", [](Conversion& c) { c.references = true; }},
};

// A letter with ':' behind it takes a value, here o, j and e. With no '+' or '-' in front, glibc
// by default moves operands behind the options, so "a --lf b" still sets lf.
constexpr char kShortOptions[] = ":0o:j:e:hVrRc";  // ':' first: a missing value gives ':'

// The flag pointer is null in each row, so getopt_long returns the last column. Where that is a
// letter, the long and the short form reach the same case of the parser, and long_name_of can turn
// the letter back into the long name.
constexpr option kOtherOptions[] = {
    {"null", no_argument, nullptr, '0'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"links", required_argument, nullptr, kLinks},
    {"fail-fast", no_argument, nullptr, kFailFast},
    {"progress", no_argument, nullptr, kProgress},
    {"jobs", required_argument, nullptr, 'j'},
    {"encoding", required_argument, nullptr, 'e'},
    {"input-encoding", required_argument, nullptr, kInputEncoding},
    {"max-page-size", required_argument, nullptr, kMaxPageSize},
    {"warc", no_argument, nullptr, kWarc},
    {"gzip", no_argument, nullptr, kGzip},
    {"format", required_argument, nullptr, kFormat},
    {"base-url", required_argument, nullptr, kBaseUrl},
    {"recursive", no_argument, nullptr, 'r'},
    {"dereference-recursive", no_argument, nullptr, 'R'},
    {"include", required_argument, nullptr, kInclude},
    {"stdout", no_argument, nullptr, 'c'},
    {"width", required_argument, nullptr, kWidth},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
};

// Every long option, for getopt_long: the others, the switches, the end row.
constexpr auto kLongOptions = [] {
    // The size is computed at compile time: 20 plain options, 6 switches and the end row make 27.
    // A new row in either table needs no change here.
    std::array<option, std::size(kOtherOptions) + std::size(kSwitches) + 1> all{};
    std::size_t n = 0;
    for (const option& o : kOtherOptions) all[n++] = o;
    for (std::size_t i = 0; i < std::size(kSwitches); ++i)
        all[n++] = {kSwitches[i].name, no_argument, nullptr, kFirstSwitch + static_cast<int>(i)};
    // getopt_long takes no length and stops at a row whose name is null. Loops over this array
    // meet that row too, so they test the name before using it.
    all[n] = {nullptr, 0, nullptr, 0};
    return all;
}();

// What -e knows, for the usage error: kCodePagesWithTables and UTF-8.
constexpr const char* kKnownEncodings = "code page 437 or 850, or UTF-8";
// Ties the hand-written wording above to the table: a code page added there stops the build here
// until the message names it as well.
static_assert(std::size(kCodePagesWithTables) == 2 && kCodePagesWithTables[0] == 437 && kCodePagesWithTables[1] == 850);

// The pieces join into one literal, so each line carries its own line feed. options_test.cc holds
// the lines to 79 columns and looks for the number 256, which repeats kMaxJobs by hand.
constexpr std::string_view kHelp =
    "Usage: txtsieve [OPTION]... [FILE]...\n"
    "Turn each HTML FILE into plain text, FILE.txt, and its links, FILE.url.\n"
    "With no FILE, read the names of the pages from standard input, one a line.\n"
    "With FILE -, convert one page from standard input to standard output.\n"
    "The text is laid out as a browser shows the page (blocks, lists, tables),\n"
    "in UTF-8 with LF line ends, and the links are resolved URLs, one a line.\n"
    "\n"
    "  -0, --null             names on standard input end with NUL, not line feed\n"
    "  -o, --output-dir=DIR   write the outputs beneath DIR, created as needed\n"
    "  -r, --recursive        a folder FILE means every page beneath it (*.htm,\n"
    "                           *.html, *.xhtml; with --warc *.warc, *.warc.gz),\n"
    "                           in byte order of the paths, each page once\n"
    "  -R, --dereference-recursive  the same, following links to folders\n"
    "      --include=GLOB     with -r, the pages are the files whose base name\n"
    "                           matches GLOB (repeatable), not those above\n"
    "  -c, --stdout           write the texts (with --warc, the JSON Lines) to\n"
    "                           standard output, in order, and no files\n"
    "      --links=FILE       with FILE - or -c, write the link list to FILE\n"
    "      --fail-fast        stop at the first page that fails\n"
    "      --progress         show a status line on standard error\n"
    "  -j, --jobs=N           convert N pages at once (0 to 256, 0: one per CPU)\n"
    "      --input-encoding=LABEL  read the pages as LABEL (utf-8, latin1, euc-kr,\n"
    "                           shift_jis, ...) unless a byte-order mark says\n"
    "                           otherwise; by default, found as a browser does;\n"
    "                           with --classic and UTF-8 output, none: pass the\n"
    "                           pages' bytes as they are\n"
    "      --max-page-size=SIZE  refuse pages larger than SIZE bytes (K, M, G:\n"
    "                           KiB, MiB, GiB); pages of any size by default\n"
    "      --warc             read each FILE as a WARC file (plain or gzipped) and\n"
    "                           write its HTML records to FILE.jsonl, one JSON\n"
    "                           object a line; with FILE -, from standard input\n"
    "                           to standard output\n"
    "      --gzip             with --warc, write FILE.jsonl.gz\n"
    "      --crlf             end output lines with CR LF instead of LF\n"
    "      --main             write the page's main content alone (its title line,\n"
    "                           the article; no menus, footers or comments) and\n"
    "                           the links inside it\n"
    "      --format=FORMAT    text (the default), or markdown: FILE.md instead of\n"
    "                         FILE.txt, and Markdown in --warc's text field\n"
    "      --base-url=URL     resolve the links against the absolute URL\n"
    "      --width=N          wrap the text's lines at N columns (1 to 10000) for a\n"
    "                           terminal, block quotes indented and thematic\n"
    "                           breaks a line of dashes; preformatted text is\n"
    "                           never wrapped, and a longer word stands alone\n"
    "      --references       write [N] after each link's text, and the links'\n"
    "                           URLs numbered after the text\n"
    "      --classic          the old rules instead: the text as the old console\n"
    "                           writes it, the link list of whole tags; with it:\n"
    "  -e, --encoding=NAME    use code page NAME (437, 850, CP850, ...) or UTF-8 in\n"
    "                           place of the locale's code set\n"
    "      --lf               end output lines with LF instead of CR LF\n"
    "      --drop-scripts     drop the content of script and style elements\n"
    "                         (without --classic, -e UTF-8, --lf and --drop-scripts\n"
    "                           are taken and change nothing)\n"
    "  -h, --help             display this help and exit\n"
    "  -V, --version          output version information and exit\n"
    "\n"
    "Exit status is 0 if all went well, 1 if a page failed, 2 on a usage error.\n"
    "With no argument at all, txtsieve reads names from standard input as the old\n"
    "console tool did.\n";

// Folds ASCII letters alone, whatever the locale is; other bytes must match exactly. "uTf8" equals
// "UTF8", while "UTF-8" and "UTF8" differ in length and are unequal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Equal lengths are what allow one index to serve both views in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y) return false;
    }
    return true;
}

// The text goes in as it stands, so a quote inside it is not escaped. The result is meant for
// reading in a message.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// Works for letters as well as for long-only values: 'j' gives "jobs" and kLinks gives "links".
// The pointer refers to a string literal and needs no freeing.
const char* long_name_of(int value) {
    for (const option& o : kLongOptions)
        if (o.name && o.val == value) return o.name;
    // Empty and not null, because the callers build a std::string from the result, which must not
    // be done from a null pointer.
    return "";
}

bool is_short_option(int c) {
    // strchr also finds the closing NUL, hence c > 0, and converts its argument to char, hence c <
    // 256: 256 + 'h' would otherwise pass for 'h'. The ':' in the string is a marker and not an
    // option.
    return c > 0 && c < 256 && c != ':' && std::strchr(kShortOptions, c) != nullptr;
}

// How many long options `word` ("--na" or "--na=x") abbreviates.
int long_options_matching(std::string_view word) {
    // The word must begin with "--", which option_problem checks first; removing two characters
    // from a shorter view is undefined.
    word.remove_prefix(2);
    // Without a '=' find gives npos, and substr then keeps the whole word.
    word = word.substr(0, word.find('='));
    int matches = 0;
    // For "--l" both "links" and "lf" match, which gives 2. getopt_long prefers an exact name over
    // abbreviations, so a full name is not reported as ambiguous even if a longer name starts with
    // it.
    for (const option& o : kLongOptions)
        if (o.name && std::string_view(o.name).starts_with(word)) ++matches;
    return matches;
}

// The problem getopt_long reported with '?' or ':', in the words GNU tools use.
// `word` is the argument just behind optind.
std::string option_problem(int result, int bad_option, std::string_view word) {
    // For a bad letter inside a bundle such as "-x0", optind has not moved on yet and `word` is
    // the argument before it. The last return therefore goes by bad_option alone.
    const bool long_form = word.starts_with("--");
    // bad_option is then the value of the option that lacks its argument. "--enc" at the end
    // arrives as 'e' and is reported under its full name, '--encoding'.
    if (result == ':') {
        if (long_form) return "option '--" + std::string(long_name_of(bad_option)) + "' requires an argument";
        return "option requires an argument -- " + quoted(std::string(1, static_cast<char>(bad_option)));
    }
    // glibc leaves optopt at 0 for a long option it cannot settle, whether unknown or ambiguous.
    // The count tells them apart: "--bogus" matches nothing, "--d" matches two names.
    if (bad_option == 0) {
        if (long_form && long_options_matching(word) > 1) return "option " + quoted(word) + " is ambiguous";
        return "unrecognized option " + quoted(word);
    }
    // A known value here means a long option that takes no value was given one.
    if (bad_option >= 256 || is_short_option(bad_option))
        return "option '--" + std::string(long_name_of(bad_option)) + "' doesn't allow an argument";
    // A typed "-:" also ends here, since is_short_option turns ':' down, and gives "invalid option
    // -- ':'".
    return "invalid option -- " + quoted(std::string(1, static_cast<char>(bad_option)));
}

// A --jobs value: decimal digits only, at most kMaxJobs.
std::optional<int> parse_jobs(std::string_view text) {
    // Without this an empty value would skip the loop and come out as 0, which asks for one job
    // per CPU.
    if (text.empty()) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
        // Tested after each digit, so the number is at most 256 * 10 + 9 = 2569 when it is refused
        // and cannot overflow however long the text is. Leading zeros pass: "007" is 7.
        if (number > kMaxJobs) return std::nullopt;
    }
    return number;
}

// A --width value: 1 to kMaxWidth columns, in decimal.
std::optional<int> parse_width(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
        // The same bound after each digit as in parse_jobs: with kMaxWidth at 10000 the number
        // stays at or below 100009.
        if (number > kMaxWidth) return std::nullopt;
    }
    // A width of 0 stands for unwrapped text in the conversion, so "0" or "000" must not be
    // accepted as a width.
    if (number == 0) return std::nullopt;
    return number;
}

// The command's words for what its conversion cannot do.
std::string conversion_problem(ConversionError error) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when ConversionError grows. `none` leaves the switch and gives the empty string, which
    // the callers read as no problem.
    switch (error) {
    case ConversionError::none: break;
    case ConversionError::crlf_needs_layout: return "--crlf needs the layout, not --classic";
    case ConversionError::main_needs_layout: return "--main needs the layout, not --classic";
    case ConversionError::format_needs_layout: return "--format=markdown needs the layout, not --classic";
    case ConversionError::base_url_needs_layout: return "--base-url needs the layout, not --classic";
    case ConversionError::width_needs_layout: return "--width needs the layout, not --classic";
    case ConversionError::width_out_of_range: return "invalid width (1 to " + std::to_string(kMaxWidth) + " columns)";
    case ConversionError::width_with_markdown: return "--width does not apply to --format=markdown";
    case ConversionError::references_needs_layout: return "--references needs the layout, not --classic";
    case ConversionError::references_with_markdown: return "--references does not apply to --format=markdown";
    case ConversionError::references_with_main: return "--references does not apply to --main";
    case ConversionError::code_page_needs_old_rules:
        return "--encoding with a code page needs --classic (the layout writes UTF-8)";
    case ConversionError::no_decoding_needs_old_rules:
        return "--input-encoding=none needs --classic (the layout decodes every page)";
    case ConversionError::input_encoding_needs_decoding: return "--input-encoding decodes into UTF-8: -e names a code page";
    }
    return "";
}

// The options that belong to one way of converting only.
std::string mode_problem(const CommandLine& line) {
    const Conversion& c = line.conversion;
    // With --warc the combinations are tested one by one and validate is not asked here. The order
    // of the tests decides which message wins when several apply.
    if (line.warc) {
        if (c.crlf) return "--crlf does not apply to --warc";
        if (c.main && c.pipeline != Pipeline::layout) return conversion_problem(ConversionError::main_needs_layout);
        if (c.format != Format::text && c.pipeline != Pipeline::layout)
            return conversion_problem(ConversionError::format_needs_layout);
        if (c.width != 0 && c.pipeline != Pipeline::layout) return conversion_problem(ConversionError::width_needs_layout);
        if (c.width != 0 && c.format == Format::markdown) return conversion_problem(ConversionError::width_with_markdown);
        if (c.references && c.pipeline != Pipeline::layout)
            return conversion_problem(ConversionError::references_needs_layout);
        if (c.references && c.format == Format::markdown)
            return conversion_problem(ConversionError::references_with_markdown);
        if (c.references && c.main) return conversion_problem(ConversionError::references_with_main);
        if (!c.base_url.empty()) return "--base-url does not apply to --warc";
        // A code page for the output and --input-encoding=none are also wrong with --warc, but
        // operand_problem reports them in words of their own.
        return "";
    }
    // An encoding the pages are not decoded from is told after --gzip's misuse, as it always was.
    const ConversionError error = validate(c);
    // The one error held back here is found again by operand_problem, which calls validate a
    // second time after its --gzip test.
    return error == ConversionError::input_encoding_needs_decoding ? "" : conversion_problem(error);
}

// The checks that need every option and operand seen.
std::string operand_problem(const CommandLine& line) {
    const Conversion& c = line.conversion;
    if (line.gzip_output && !line.warc) return "--gzip needs --warc";
    if (line.warc) {
        // JSON is UTF-8: a code page for the output has no place in it.
        if (!c.utf8) return "--warc writes UTF-8: -e names a code page";
        if (!line.links_file.empty()) return "--links does not apply to --warc";
        if (!c.decode) return "--warc decodes every page into UTF-8: --input-encoding=none does not apply";
    }
    // Reached with and without --warc. It reports the error that mode_problem kept quiet about.
    if (validate(c) == ConversionError::input_encoding_needs_decoding)
        return conversion_problem(ConversionError::input_encoding_needs_decoding);
    if (!line.include.empty() && line.recursive == 0) return "--include needs --recursive";
    // The filter has no page names to derive output files from, so options about folders are
    // refused. Returning here also skips the --links test at the end, which is how "--links=FILE
    // -" is accepted.
    if (line.filter) {
        if (!line.output_dir.empty()) return "--output-dir does not apply to the filter '-'";
        if (line.recursive != 0) return "--recursive does not apply to the filter '-'";
        return "";
    }
    if (line.to_stdout && !line.output_dir.empty()) return "--output-dir does not apply to --stdout";
    // A lone "-" has already become the filter and left the list empty, so a "-" found here stands
    // beside another operand, even if that is a second "-".
    for (const std::string& file : line.files)
        if (file == "-") return "the filter '-' must be the only operand";
    // Without the filter or --stdout each page gets its own link file, so a single name would have
    // no meaning.
    if (!line.links_file.empty() && !line.to_stdout) return "--links needs the filter '-' or --stdout";
    return "";
}

}  // namespace

// The hyphen is optional and nothing else is: these two spellings in any letter case, with no
// blanks or suffix around them.
bool names_utf8(std::string_view set) { return equal_ignoring_case(set, "UTF-8") || equal_ignoring_case(set, "UTF8"); }

std::optional<Encoding> parse_encoding(std::string_view name) {
    if (names_utf8(name)) return Encoding{true, 0};
    // Any other number would quietly give 437's bytes.
    const auto code_page = parse_code_set(name);
    // A name may parse to a number that has no tables, so the number is looked up as well. "CP850"
    // gives 850 and passes, "1252" gives nothing.
    if (code_page && std::ranges::find(kCodePagesWithTables, *code_page) != std::end(kCodePagesWithTables))
        return Encoding{false, *code_page};
    return std::nullopt;
}

// Unlike parse_encoding, this does not check `code_page` against the tables; it hands back what
// the caller gave.
Encoding encoding_of_locale(std::string_view locale, std::uint32_t code_page) {
    if (names_utf8(code_set_of_locale(locale))) return {true, 0};
    return {false, code_page};
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K': unit = 1ull << 10; break;
        case 'M': unit = 1ull << 20; break;
        case 'G': unit = 1ull << 30; break;
        default: break;
        }
        // Cut after the switch, so "K" alone leaves an empty text, which the next test refuses. In
        // "1KB" the last letter is no unit, nothing is cut, and the 'K' fails as a digit.
        if (unit != 1) text.remove_suffix(1);
    }
    // UINT64_MAX has 20 digits, so a longer text is turned down without reading it, leading zeros
    // included.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. At n =
        // 1844674407370955161 a last digit of 5 still fits and gives UINT64_MAX, while 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    // 0 is refused because a stored limit of 0 means pages of any size. The division guards the
    // product: for G the largest n is 2^34 - 1, so "17179869184G", exactly 2^64, fails.
    if (n == 0 || n > UINT64_MAX / unit) return std::nullopt;
    return n * unit;
}

// Sets three fields and leaves the others at their defaults. A parse without options must end with
// an equal conversion, which DefaultsWithOnlyFiles compares.
Conversion command_conversion() {
    Conversion c;
    c.pipeline = Pipeline::layout;
    c.utf8 = true;
    c.decode = true;
    return c;
}

Parsed parse_command_line(int argc, char** argv) {
    Parsed parsed;
    // Both references point into `parsed`, so each early return carries what was read so far. When
    // error is set, the line may be half filled and should not be acted on.
    CommandLine& line = parsed.line;
    Conversion& conversion = line.conversion;
    std::optional<Encoding> encoding;  // -e
    // Kept apart from conversion.decode because the final value also depends on -e, which may come
    // later on the command line.
    bool decode = true;                // no --input-encoding=none
    // Keeps getopt_long from printing its own messages; option_problem words them instead.
    opterr = 0;
    optind = 0;  // 0, not 1: glibc then also forgets where it was inside a bundle
    for (;;) {
        const int c = getopt_long(argc, argv, kShortOptions, kLongOptions.data(), nullptr);
        if (c == -1) break;
        // optarg is null for an option without a value, and a string_view must not be built from
        // null. The view points into argv, so the fields that outlive the loop take copies.
        const std::string_view value = optarg ? optarg : "";
        switch (c) {
        case '0': line.null_names = true; break;
        case 'o':
            // An empty output_dir means "beside the pages", so storing an empty name would quietly
            // ignore the option. The same reasoning holds for --links below.
            if (value.empty()) {
                parsed.error = "the output folder name is empty";
                return parsed;
            }
            line.output_dir = value;
            break;
        case kLinks:
            if (value.empty()) {
                parsed.error = "the link list file name is empty";
                return parsed;
            }
            line.links_file = value;
            break;
        case kFailFast: line.fail_fast = true; break;
        case kProgress: line.progress = true; break;
        case 'j':
            if (const auto jobs = parse_jobs(value)) {
                line.jobs = *jobs;
                break;
            }
            parsed.error = "invalid number of jobs: " + quoted(value) + " (0 to " + std::to_string(kMaxJobs) + ")";
            return parsed;
        case 'e':
            // The assignment in the condition is intended: it stores the result and tests it. A
            // later -e replaces an earlier one.
            if ((encoding = parse_encoding(value))) break;
            parsed.error = "invalid encoding: " + quoted(value) + " (" + kKnownEncodings;
            // -e names the output's bytes; a label of the pages' own encoding
            // belongs to --input-encoding.
            if (charset_for_label(value)) parsed.error += "; the pages' encoding: --input-encoding=" + shell_word(value);
            parsed.error += ")";
            return parsed;
        case kInputEncoding:
            // Clears what an earlier --input-encoding left, so the last one wins both ways:
            // "latin1" then "none" ends with no charset and no decoding, and the reverse ends with
            // latin1 and decoding on.
            conversion.input_encoding.reset();
            decode = !equal_ignoring_case(value, "none");
            if (!decode || (conversion.input_encoding = charset_for_label(value))) break;
            parsed.error = "unknown input encoding: " + quoted(value) + " (a label such as utf-8, latin1 or euc-kr, or none)";
            return parsed;
        case kMaxPageSize:
            if (const auto size = parse_size(value)) {
                line.max_page_size = *size;
                line.max_page_size_text = value;
                break;
            }
            parsed.error = "invalid page size: " + quoted(value) + " (a number of bytes, K, M or G after it)";
            return parsed;
        case kWarc: line.warc = true; break;
        case kGzip: line.gzip_output = true; break;
        // max keeps a 2 set by an earlier -R, so -r and -R give 2 in either order.
        case 'r': line.recursive = std::max(line.recursive, 1); break;
        case 'R': line.recursive = 2; break;
        case kInclude:
            // Patterns add up instead of replacing one another. operand_problem takes a non-empty
            // list as the sign that --include was given.
            if (value.empty()) {
                parsed.error = "the --include pattern is empty";
                return parsed;
            }
            line.include.emplace_back(value);
            break;
        case 'c': line.to_stdout = true; break;
        case kFormat:
            if (value == std::string_view("markdown") || value == std::string_view("text")) {
                conversion.format = value == std::string_view("markdown") ? Format::markdown : Format::text;
                break;
            }
            parsed.error = "unknown format: " + quoted(value) + " (text or markdown)";
            return parsed;
        case kWidth:
            if (const auto width = parse_width(value)) {
                conversion.width = *width;
                break;
            }
            parsed.error = "invalid width: " + quoted(value) + " (a number of columns, 1 to " + std::to_string(kMaxWidth) + ")";
            return parsed;
        case kBaseUrl:
            // An empty value fails this test as well, so a non-empty base_url is a reliable sign
            // that the option was given, and mode_problem relies on it.
            if (!html::is_absolute_url(value)) {
                parsed.error = "--base-url needs an absolute URL, such as https://example.com/: " + quoted(value);
                return parsed;
            }
            conversion.base_url = value;
            break;
        // Returns at once: later words are not read and the combination checks do not run, so "-h
        // - x" is no error. A bad option standing earlier has already ended the parse.
        case 'h': parsed.help = true; return parsed;
        case 'V': parsed.version = true; return parsed;
        default:
            // Maps a switch's value back to its row: 515 is row 3, "crlf". The '?' and ':' results
            // lie far below 512 and fall through to the error.
            if (c >= kFirstSwitch && c < kFirstSwitch + static_cast<int>(std::size(kSwitches))) {
                kSwitches[c - kFirstSwitch].set(conversion);
                break;
            }
            // Whenever the word matters (a long option, or a value missing at
            // the end), getopt_long has already stepped past it.
            parsed.error = option_problem(c, optopt, argv[optind - 1]);
            return parsed;
        }
    }
    line.encoding_given = encoding.has_value();
    if (encoding) set_output_encoding(conversion, encoding->utf8, encoding->code_page);
    // Must follow set_output_encoding, which settles utf8. With -e 437 the result is false even
    // though --input-encoding=none was not given.
    conversion.decode = conversion.utf8 && decode;
    // By now getopt_long has moved the options to the front, so everything from optind on is an
    // operand, including words after "--" that look like options.
    for (int i = optind; i < argc; ++i) line.files.emplace_back(argv[i]);
    // Goes by the number of operands and not by their place, so "--lf - -e 850" is the filter too.
    // Emptying the list lets later code read `files` as names of pages.
    if (line.files.size() == 1 && line.files[0] == "-") {
        line.filter = true;
        line.files.clear();
    }
    parsed.error = mode_problem(line);
    // Runs just when mode_problem found nothing, so that the earlier message is not overwritten.
    if (parsed.error.empty()) parsed.error = operand_problem(line);
    return parsed;
}

// A positive request passes unchanged, since parse_jobs has already limited it. Otherwise the CPU
// count is brought into range: 300 gives 256 and 0 gives 1.
int job_count(int requested, int cpus) {
    if (requested > 0) return requested;
    return std::clamp(cpus, 1, kMaxJobs);
}

int job_count(int requested) {
    if (requested > 0) return requested;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks for the CPUs this thread may run on, so a limit set from outside with an affinity mask
    // is respected. The call fails when the kernel's mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return job_count(0, CPU_COUNT(&set));
    // More CPUs than a cpu_set_t holds, or no answer: count the online ones.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it has no answer, which the clamp turns into 1. Clamping as long comes
    // first so that the cast to int cannot lose anything.
    return job_count(0, static_cast<int>(std::clamp<long>(online, 1, kMaxJobs)));
}

std::string usage_error_text(std::string_view problem) {
    return "txtsieve: " + std::string(problem) + "\nTry 'txtsieve --help'.\n";
}

// The view refers to a constant with static storage and stays valid for the whole run.
std::string_view help_text() {
    return kHelp;
}

std::string version_text() {
    // The literals are joined at compile time, so TXTSIEVE_VERSION must be defined as a quoted
    // string.
    return "txtsieve " TXTSIEVE_VERSION "\n";
}

}  // namespace txtsieve
