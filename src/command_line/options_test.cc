/*
 * Exercises the command line's public functions: whole parses, the size, encoding and job-count
 * helpers, and the texts for the user. Most parses go through one helper that builds a temporary
 * argv, and the larger tests walk tables whose rows pair arguments with a predicate or with the
 * exact error. Messages are compared in full, so rewording one in options.cc means changing its
 * row here. getopt_long keeps global state between calls, and one test checks that a failed parse
 * does not leak into the next.
 */
#include "command_line/options.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace txtsieve {
namespace {

// Runs the parser on "txtsieve" followed by `args`, on copies it may reorder.
Parsed parse(std::initializer_list<const char*> args) {
    // `words` owns the characters that argv points to, and both are gone when this returns. The
    // Parsed handed back must therefore hold copies and no views into argv.
    std::vector<std::string> words{"txtsieve"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Taken after the last insertion, because a growing vector moves its strings and short ones
    // keep their characters inside the object. data() on a non-const string gives the writable
    // char* that argv needs.
    for (std::string& w : words) argv.push_back(w.data());
    // Ends the array with a null pointer as main's argv does; it is not counted in the argc passed
    // below.
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(words.size()), argv.data());
}

using Files = std::vector<std::string>;

// The encoding -e gave the line, as parse_encoding names it.
std::optional<Encoding> given_encoding(const CommandLine& l) {
    // Tells "no -e" apart from "-e UTF-8", which would leave the same conversion. Encoding
    // compares both of its fields, so for UTF-8 the code page has to be 0 as well.
    if (!l.encoding_given) return std::nullopt;
    return Encoding{l.conversion.utf8, l.conversion.code_page};
}

// Pins what a parse without options gives, which callers take as the starting point.
TEST(ParseCommandLine, DefaultsWithOnlyFiles) {
    const Parsed p = parse({"a.htm", "b/c.htm"});
    EXPECT_EQ(p.error, "");
    EXPECT_FALSE(p.help || p.version);
    const CommandLine& l = p.line;
    // One check for the whole group: a failure says that some flag is on, but not which.
    EXPECT_FALSE(l.null_names || l.fail_fast || l.progress || l.conversion.lf || l.conversion.drop_scripts || l.filter);
    EXPECT_EQ(l.output_dir, "");
    EXPECT_EQ(l.links_file, "");
    EXPECT_EQ(l.jobs, 1);
    EXPECT_FALSE(l.encoding_given);
    // Compares the conversion as a whole, so the parser's last steps, the encoding and decode,
    // must leave the defaults untouched when no option asks for a change.
    EXPECT_EQ(l.conversion, command_conversion());
    EXPECT_EQ(l.files, (Files{"a.htm", "b/c.htm"}));
}

// Each row must parse without an error as well as set its field. That is why the rows with a code
// page also carry --classic: without it the combination check would refuse them.
TEST(ParseCommandLine, EachOptionSetsItsField) {
    struct Case {
        const char* what;
        // The list does not own its words. Initialising the rows in place with braces keeps the
        // arrays behind them alive as long as `cases`; passing the lists through a constructor
        // would not.
        std::initializer_list<const char*> args;
        // A function pointer, so a predicate cannot capture and sees nothing but the line it is
        // given.
        bool (*check)(const CommandLine&);
    };
    // Values appear attached, as the next word and behind '=', since getopt_long takes each of
    // these forms. Other rows cover repeated options: the last -j and the last --format win,
    // --include adds up, and -R holds against a later -r.
    const Case cases[] = {
        {"-0", {"-0", "a"}, [](const CommandLine& l) { return l.null_names; }},
        {"--null", {"--null"}, [](const CommandLine& l) { return l.null_names && l.files.empty(); }},
        {"-o DIR", {"-o", "out", "a"}, [](const CommandLine& l) { return l.output_dir == "out"; }},
        {"-oDIR", {"-oout", "a"}, [](const CommandLine& l) { return l.output_dir == "out"; }},
        {"--output-dir=DIR", {"--output-dir=o/d", "a"}, [](const CommandLine& l) { return l.output_dir == "o/d"; }},
        {"--output-dir DIR", {"--output-dir", "o d", "a"}, [](const CommandLine& l) { return l.output_dir == "o d"; }},
        {"--links", {"--links=l.url", "-"}, [](const CommandLine& l) { return l.links_file == "l.url" && l.filter; }},
        {"--fail-fast", {"--fail-fast", "a"}, [](const CommandLine& l) { return l.fail_fast; }},
        {"--progress", {"--progress", "a"}, [](const CommandLine& l) { return l.progress; }},
        {"-j 4", {"-j", "4", "a"}, [](const CommandLine& l) { return l.jobs == 4; }},
        {"--jobs=0", {"--jobs=0", "a"}, [](const CommandLine& l) { return l.jobs == 0; }},
        {"--jobs 256", {"--jobs", "256", "a"}, [](const CommandLine& l) { return l.jobs == kMaxJobs; }},
        {"-j 007", {"-j007", "a"}, [](const CommandLine& l) { return l.jobs == 7; }},
        {"last -j wins", {"-j2", "-j3", "a"}, [](const CommandLine& l) { return l.jobs == 3; }},
        {"-e 437", {"--classic", "-e", "437", "a"}, [](const CommandLine& l) { return given_encoding(l) == Encoding{false, 437}; }},
        {"-e ibm-850", {"-eibm-850", "--classic", "a"}, [](const CommandLine& l) { return given_encoding(l) == Encoding{false, 850}; }},
        {"--encoding=CP437", {"--encoding=CP437", "a", "--classic"}, [](const CommandLine& l) { return given_encoding(l) == Encoding{false, 437}; }},
        {"--encoding utf8", {"--encoding", "uTf8", "a"}, [](const CommandLine& l) { return given_encoding(l) == Encoding{true, 0}; }},
        {"--lf", {"--lf", "a"}, [](const CommandLine& l) { return l.conversion.lf; }},
        {"--drop-scripts", {"--drop-scripts", "a"}, [](const CommandLine& l) { return l.conversion.drop_scripts; }},
        {"the layout by default", {"-e", "UTF-8", "--lf", "a"}, [](const CommandLine& l) { return l.conversion.pipeline == Pipeline::layout && !l.conversion.crlf; }},
        {"--classic", {"--classic", "a"}, [](const CommandLine& l) { return l.conversion.pipeline == Pipeline::old_rules; }},
        {"--crlf", {"--crlf", "a"}, [](const CommandLine& l) { return l.conversion.crlf; }},
        {"--format=markdown", {"--format=markdown", "a"}, [](const CommandLine& l) { return l.conversion.format == Format::markdown; }},
        {"--format text", {"--format=markdown", "--format", "text", "a"}, [](const CommandLine& l) { return l.conversion.format == Format::text; }},
        {"--width", {"--width=72", "a"}, [](const CommandLine& l) { return l.conversion.width == 72; }},
        {"--width with --warc", {"--warc", "--width", "1", "a"}, [](const CommandLine& l) { return l.conversion.width == 1 && l.warc; }},
        {"no --width: unwrapped", {"a"}, [](const CommandLine& l) { return l.conversion.width == 0; }},
        {"--references", {"--references", "a"}, [](const CommandLine& l) { return l.conversion.references; }},
        {"no --references", {"a"}, [](const CommandLine& l) { return !l.conversion.references; }},
        {"--base-url", {"--base-url", "https://example.com/d/", "a"},
         [](const CommandLine& l) { return l.conversion.base_url == "https://example.com/d/"; }},
        {"abbreviated --prog", {"--prog", "a"}, [](const CommandLine& l) { return l.progress; }},
        {"options after files", {"a", "--lf", "b"}, [](const CommandLine& l) { return l.conversion.lf && l.files == Files{"a", "b"}; }},
        {"the filter", {"-"}, [](const CommandLine& l) { return l.filter && l.files.empty(); }},
        {"the filter with options", {"--lf", "-", "-e", "850", "--classic"}, [](const CommandLine& l) { return l.filter && l.conversion.lf && l.encoding_given; }},
        {"no operand", {"--lf"}, [](const CommandLine& l) { return !l.filter && l.files.empty(); }},
        {"-r", {"-r", "a"}, [](const CommandLine& l) { return l.recursive == 1; }},
        {"-R after -r", {"-rR", "a"}, [](const CommandLine& l) { return l.recursive == 2; }},
        {"-r after -R", {"--dereference-recursive", "--recursive", "a"}, [](const CommandLine& l) { return l.recursive == 2; }},
        {"--include twice", {"-r", "--include=*.md", "--include", "*.x", "a"},
         [](const CommandLine& l) { return l.include == Files{"*.md", "*.x"}; }},
        {"-c", {"-c", "a"}, [](const CommandLine& l) { return l.to_stdout; }},
        {"--stdout with --links", {"--stdout", "--links=l", "a"}, [](const CommandLine& l) { return l.to_stdout && l.links_file == "l"; }},
        {"abbreviated --std", {"--std"}, [](const CommandLine& l) { return l.to_stdout && l.files.empty(); }},
    };
    for (const Case& c : cases) {
        // Names the row in a failure's output, as the checks below are the same lines for each
        // row.
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.error, "");
        // EXPECT and not ASSERT, so one failing row does not hide the rows after it.
        EXPECT_TRUE(c.check(p.line));
    }
}

TEST(ParseCommandLine, BundledShortOptions) {
    // 0 takes no value, so getopt_long reads on in the same word; j takes one and gets the rest,
    // "4".
    Parsed p = parse({"-0j4", "a"});
    EXPECT_EQ(p.error, "");
    EXPECT_TRUE(p.line.null_names);
    EXPECT_EQ(p.line.jobs, 4);
    EXPECT_EQ(p.line.files, Files{"a"});

    // A value-taking option swallows the rest of its word, even option letters.
    p = parse({"-0o-j4", "a"});
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.line.output_dir, "-j4");
    // Still the default of 1, which shows that "-j4" was taken as the folder's name and not read
    // as an option too.
    EXPECT_EQ(p.line.jobs, 1);

    // Here j is the last letter of its word, so its value is the next argument, "8". -e comes with
    // its value attached, and --classic is needed for a code page.
    p = parse({"-0j", "8", "-e850", "--classic", "a"});
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.line.jobs, 8);
    EXPECT_TRUE(p.line.encoding_given);
    EXPECT_FALSE(p.line.conversion.utf8);
    EXPECT_EQ(p.line.conversion.code_page, 850u);
}

TEST(ParseCommandLine, DoubleDashEndsOptions) {
    // Behind "--" the words "-x" and "--progress" are plain operands. The "-" is then one of
    // three, which the filter does not allow.
    Parsed p = parse({"--lf", "--", "-x", "--progress", "-"});
    EXPECT_EQ(p.error, "the filter '-' must be the only operand");

    p = parse({"--lf", "--", "-x", "--progress"});
    EXPECT_EQ(p.error, "");
    EXPECT_TRUE(p.line.conversion.lf);
    // The word is in the list of files instead, so it must not have switched anything on.
    EXPECT_FALSE(p.line.progress);
    EXPECT_EQ(p.line.files, (Files{"-x", "--progress"}));

    // After "--" a lone "-" is still the filter.
    p = parse({"--", "-"});
    EXPECT_EQ(p.error, "");
    // The parser looks at the collected operands and not at how they were reached, so "--" makes
    // no difference to a lone "-".
    EXPECT_TRUE(p.line.filter);
}

// Both options return from inside the loop, so what follows them is not looked at and the checks
// on combinations are skipped.
TEST(ParseCommandLine, HelpAndVersionEndTheParse) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h", "-", "x"}).help) << "operand checks do not apply";
    EXPECT_TRUE(parse({"-0h"}).help);
    EXPECT_TRUE(parse({"-V"}).version);
    // Covers an abbreviation and an operand in front: "--vers" matches just "version", and
    // getopt_long steps over "a" to reach it.
    EXPECT_TRUE(parse({"a", "--vers"}).version);
    // Words are judged from left to right, so the unknown option ends the parse before --help is
    // seen. The opposite order would give help and no error.
    const Parsed late = parse({"--bogus", "--help"});
    EXPECT_FALSE(late.help);
    EXPECT_EQ(late.error, "unrecognized option '--bogus'");
}

// Covers the three places an error can come from: getopt_long's own results, a value that its
// parser refuses, and combinations checked after the loop. A row with several mistakes would also
// pin which one is reported first.
TEST(ParseCommandLine, UsageErrors) {
    const struct {
        std::initializer_list<const char*> args;
        // The complete text of Parsed::error, without the "txtsieve: " prefix and the second line
        // that usage_error_text adds.
        const char* problem;
    } cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"a", "--bogus=1"}, "unrecognized option '--bogus=1'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-0x", "a"}, "invalid option -- 'x'"},
        {{"-x0", "a"}, "invalid option -- 'x'"},
        {{"--lf", "-:"}, "invalid option -- ':'"},
        {{"--l", "a"}, "option '--l' is ambiguous"},
        {{"--lf=yes", "a"}, "option '--lf' doesn't allow an argument"},
        {{"--null=1", "a"}, "option '--null' doesn't allow an argument"},
        {{"a", "-o"}, "option requires an argument -- 'o'"},
        {{"a", "-0j"}, "option requires an argument -- 'j'"},
        {{"a", "--output-dir"}, "option '--output-dir' requires an argument"},
        {{"-", "--links"}, "option '--links' requires an argument"},
        {{"a", "--enc"}, "option '--encoding' requires an argument"},
        {{"-o", "", "a"}, "the output folder name is empty"},
        {{"--links=", "-"}, "the link list file name is empty"},
        {{"-j", "x", "a"}, "invalid number of jobs: 'x' (0 to 256)"},
        {{"-j", "", "a"}, "invalid number of jobs: '' (0 to 256)"},
        {{"-j-1", "a"}, "invalid number of jobs: '-1' (0 to 256)"},
        {{"-j+2", "a"}, "invalid number of jobs: '+2' (0 to 256)"},
        {{"-j", "4 ", "a"}, "invalid number of jobs: '4 ' (0 to 256)"},
        {{"--jobs=257", "a"}, "invalid number of jobs: '257' (0 to 256)"},
        {{"--jobs=99999999999999999999", "a"}, "invalid number of jobs: '99999999999999999999' (0 to 256)"},
        {{"-e", "latin1", "a"},
         "invalid encoding: 'latin1' (code page 437 or 850, or UTF-8; the pages' encoding: --input-encoding=latin1)"},
        {{"-e", "850", "a"}, "--encoding with a code page needs --classic (the layout writes UTF-8)"},
        {{"-", "--encoding=CP437"}, "--encoding with a code page needs --classic (the layout writes UTF-8)"},
        {{"--classic", "--crlf", "a"}, "--crlf needs the layout, not --classic"},
        {{"--format=markdown", "--classic", "a"}, "--format=markdown needs the layout, not --classic"},
        {{"--format=md", "a"}, "unknown format: 'md' (text or markdown)"},
        {{"--format=markdown", "--width=80", "a"}, "--width does not apply to --format=markdown"},
        {{"--classic", "--width=80", "a"}, "--width needs the layout, not --classic"},
        {{"--warc", "--classic", "--width=80", "a"}, "--width needs the layout, not --classic"},
        {{"--warc", "--format=markdown", "--references", "a"}, "--references does not apply to --format=markdown"},
        {{"--warc", "--main", "--references", "a"}, "--references does not apply to --main"},
        {{"--width=0", "a"}, "invalid width: '0' (a number of columns, 1 to 10000)"},
        {{"--width=10001", "a"}, "invalid width: '10001' (a number of columns, 1 to 10000)"},
        {{"--width=7x", "a"}, "invalid width: '7x' (a number of columns, 1 to 10000)"},
        {{"--base-url=http://x/", "a", "--classic"}, "--base-url needs the layout, not --classic"},
        {{"--base-url=docs/", "a"}, "--base-url needs an absolute URL, such as https://example.com/: 'docs/'"},
        {{"--base-url=", "a"}, "--base-url needs an absolute URL, such as https://example.com/: ''"},
        {{"--base-url", "//host/", "a"}, "--base-url needs an absolute URL, such as https://example.com/: '//host/'"},
        {{"--warc", "--crlf", "a"}, "--crlf does not apply to --warc"},
        {{"--warc", "a", "--base-url=http://x/"}, "--base-url does not apply to --warc"},
        {{"-eCP", "a"}, "invalid encoding: 'CP' (code page 437 or 850, or UTF-8)"},
        {{"-e", "CP-850", "a"}, "invalid encoding: 'CP-850' (code page 437 or 850, or UTF-8)"},
        {{"-e", "4294967296", "a"}, "invalid encoding: '4294967296' (code page 437 or 850, or UTF-8)"},
        {{"-e", "UTF-16", "a"},
         "invalid encoding: 'UTF-16' (code page 437 or 850, or UTF-8; the pages' encoding: --input-encoding=UTF-16)"},
        // Code pages without tables of their own would give 437's bytes.
        {{"-e", "1252", "a"}, "invalid encoding: '1252' (code page 437 or 850, or UTF-8)"},
        {{"-e", "65001", "a"}, "invalid encoding: '65001' (code page 437 or 850, or UTF-8)"},
        {{"-e", "0", "a"}, "invalid encoding: '0' (code page 437 or 850, or UTF-8)"},
        {{"--encoding=CP0", "a"}, "invalid encoding: 'CP0' (code page 437 or 850, or UTF-8)"},
        {{"-eibm-852", "a"}, "invalid encoding: 'ibm-852' (code page 437 or 850, or UTF-8)"},
        {{"-", "a"}, "the filter '-' must be the only operand"},
        {{"a", "-"}, "the filter '-' must be the only operand"},
        {{"-", "-"}, "the filter '-' must be the only operand"},
        {{"--links=l", "a"}, "--links needs the filter '-' or --stdout"},
        {{"--links=l"}, "--links needs the filter '-' or --stdout"},
        {{"-o", "d", "-"}, "--output-dir does not apply to the filter '-'"},
        {{"-c", "-o", "d", "a"}, "--output-dir does not apply to --stdout"},
        {{"--include=*.md", "a"}, "--include needs --recursive"},
        {{"-r", "--include", "", "a"}, "the --include pattern is empty"},
        {{"-R", "-"}, "--recursive does not apply to the filter '-'"},
        {{"--warc", "-c", "--links=l", "a"}, "--links does not apply to --warc"},
        {{"--d", "a"}, "option '--d' is ambiguous"},
        {{"--i=x", "a"}, "option '--i=x' is ambiguous"},
    };
    for (const auto& c : cases) {
        // Several rows share a message, such as the three for 'x', so the trace narrows a failure
        // down to the wording and not always to one row.
        SCOPED_TRACE(c.problem);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.error, c.problem);
        // An error and a request for help or version exclude each other, so a caller may test them
        // in any order.
        EXPECT_FALSE(p.help || p.version);
    }
}

// Tests the parser directly and then through --max-page-size, where the value and its spelling are
// both kept.
TEST(ParseSize, BytesOrKMG) {
    EXPECT_EQ(parse_size("1"), 1u);
    EXPECT_EQ(parse_size("4096"), 4096u);
    EXPECT_EQ(parse_size("4K"), 4096u);
    EXPECT_EQ(parse_size("10M"), 10u << 20);
    EXPECT_EQ(parse_size("2G"), 2ull << 30);
    // The largest 64-bit value, with the full 20 digits that parse_size accepts. One more, in the
    // list below, has the same length and is caught at its last digit.
    EXPECT_EQ(parse_size("18446744073709551615"), UINT64_MAX);
    // The refusals have different causes: "K" has no digits left once its unit is cut, "1k" and
    // "1KB" contain a letter that is no digit, "0K" is zero, and "17179869184G" is a fine number
    // until the unit makes it 2^64.
    for (const char* bad : {"", "0", "0K", "K", "-1", "1.5M", "1k", "1KB", " 1", "18446744073709551616", "17179869184G"})
        EXPECT_EQ(parse_size(bad), std::nullopt) << bad;
    const Parsed p = parse({"--max-page-size=1M", "a"});
    EXPECT_EQ(p.line.max_page_size, 1u << 20);
    // The spelling is stored beside the number, since 1048576 alone would not tell that "1M" was
    // typed.
    EXPECT_EQ(p.line.max_page_size_text, "1M");
    // Units are upper case only. The message repeats the value as typed.
    EXPECT_EQ(parse({"--max-page-size=1m", "a"}).error, "invalid page size: '1m' (a number of bytes, K, M or G after it)");
}

TEST(ParseCommandLine, RepeatedParsesStartAfresh) {
    // A failure inside a bundle must not leave getopt_long halfway through it.
    EXPECT_NE(parse({"-x0"}).error, "");
    // A new command line with different options, so that anything kept from the failed parse would
    // show in the fields checked below.
    const Parsed p = parse({"-j2", "a"});
    EXPECT_EQ(p.error, "");
    // The check that matters: the word that failed was "-x0", and a parse that resumed behind its
    // 'x' would read the 0 and set null_names.
    EXPECT_FALSE(p.line.null_names);
    EXPECT_EQ(p.line.jobs, 2);
    EXPECT_EQ(p.line.files, Files{"a"});
}

// The overload with one argument asks the system, so it is compared with this thread's own mask;
// the limits are tested on the overload that takes the CPU count.
TEST(JobCount, ZeroMeansTheCpusWeMayUse) {
    EXPECT_EQ(job_count(3), 3);
    cpu_set_t set;
    CPU_ZERO(&set);
    // ASSERT, because without the mask the comparison below would have nothing to compare with.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(job_count(0), CPU_COUNT(&set));
    // No more pages at once than a signal can clean up after.
    EXPECT_EQ(job_count(0, 300), kMaxJobs);
    // Even a count of no CPUs must give one job, or nothing would be converted.
    EXPECT_EQ(job_count(0, 0), 1);
    // An explicit request wins over the number of CPUs, whether that is smaller or larger.
    EXPECT_EQ(job_count(5, 300), 5);
}

// Checks the texts for their form and for a few words that must be there, and leaves the rest of
// the help's wording free.
TEST(UsageTexts, ErrorHelpAndVersion) {
    EXPECT_EQ(usage_error_text("invalid option -- 'x'"), "txtsieve: invalid option -- 'x'\nTry 'txtsieve --help'.\n");
    // Built from the same macro as the function, so a new version number needs no change here.
    EXPECT_EQ(version_text(), "txtsieve " TXTSIEVE_VERSION "\n");

    const std::string_view help = help_text();
    EXPECT_TRUE(help.starts_with("Usage: txtsieve [OPTION]... [FILE]...\n"));
    // The loop further down depends on this: it looks for a line feed at the end of each line, the
    // last one included.
    EXPECT_TRUE(help.ends_with("\n"));
    // Mostly option names with their short forms. "256" stands for the limit on --jobs, which the
    // help spells out by hand and which has to follow kMaxJobs.
    for (const char* option : {"-0, --null", "-o, --output-dir=DIR", "--links=FILE", "--fail-fast", "--progress",
                               "-j, --jobs=N", "-e, --encoding=NAME", "--lf", "--drop-scripts", "-h, --help",
                               "-V, --version", "256", "Exit status", "no argument at all"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string_view::npos);
    }
    // Fits an 80-column terminal.
    for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
        // Since the text closes with a line feed, the last search succeeds and the next start
        // equals help.size(), which ends the loop.
        end = help.find('\n', start);
        // The difference counts the line without its line feed, so 79 leaves the last column of
        // the terminal free.
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    }
}

// The code set is the part of a locale name behind the dot, without a modifier such as "@euro".
// "UTF-8" alone has no dot and so names no code set, and "x.UTF-8x" shows that the match must be
// complete.
TEST(EncodingOfLocale, AUtf8CodeSetMeansUtf8) {
    const struct {
        std::string_view locale;
        bool utf8;
    } cases[] = {
        {"C.UTF-8", true},   {"en_US.utf8", true},   {"de_DE.UTF-8@euro", true}, {"x.Utf-8", true},
        {"C", false},        {"UTF-8", false},       {"x.UTF-16", false},        {"x.UTF-8x", false},
        {"a.b.UTF-8", false}, {"x.CP850", false},    {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale));
        // 852 is a page that parse_encoding refuses. Getting it back shows that the fallback is
        // passed through as given and not replaced by a page with tables.
        const Encoding want = c.utf8 ? Encoding{true, 0} : Encoding{false, 852};
        EXPECT_EQ(encoding_of_locale(c.locale, 852), want) << "any other gives the code page handed in";
    }
}

}  // namespace
}  // namespace txtsieve
