// The batch run as a user sees it: console bytes, exit status, files left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "run_binary.h"
#include "streams/test_support.h"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;

// The exact bytes of the usage screen, compared whole, so the doubled carriage return at the start
// and the blank before some line ends count too. The program name after the bar is the part that
// follows argv[0].
const std::string kUsage =
    "\r\r\n TXTSIEVE 1.16  HTML stripper "
    "\r\n usage:  dir /b *.htm | txtsieve \r\n"
    "\r\n\tfile.htm == html file\r\n"
    "\toutput file == file.htm.txt == stripped text output file\r\n"
    "\tURL file == file.htm.url == URLs from html source file \r\n";

// Gives each test its own folder with two small pages, one with a link and one without markup. A
// test runs the binary there on a list of names, then looks at the console bytes, the status and
// the files left.
class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.path("a.htm"), "<p>A page</p><a href=\"b.htm\">to b</a>\r\n");
        write_file(dir.path("b.htm"), "B page\r\n");
    }
    Outcome run(std::string_view list, const RunOptions& options = {}) { return run_txtsieve(dir.path(), list, options); }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    // Looks at the entry itself and does not follow a link, so a symlink left behind counts as
    // existing wherever it points.
    bool exists(std::string_view name) const { return fs::exists(fs::symlink_status(dir.path(name))); }
    size_t file_count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {})); }

    const std::string a_txt = "A page\r\n\r\nto b\r\n\r\n";
    // The link file holds the whole start tag as the page wrote it, not just the address in it.
    const std::string a_url = "<a href=\"b.htm\">\r\n";
    const std::string b_txt = "B page\r\n\r\n";
    TempDir dir;
};

TEST_F(Batch, UsageScreenWhenTheFirstLineIsEmpty) {
    // The empty first line comes as no input at all, as a bare line feed and as CR LF. In the last
    // two a.htm follows, and it must not be converted.
    for (std::string_view list : {std::string_view(""), std::string_view("\na.htm\n"), std::string_view("\r\na.htm\n")}) {
        SCOPED_TRACE(list);
        const Outcome r = run(list);
        EXPECT_EQ(r.console, kUsage);
        EXPECT_EQ(r.status, 0);
        // The two are the pages from SetUp; an output of a.htm would make it four.
        EXPECT_EQ(file_count(), 2u) << "nothing created";
    }
    RunOptions named;
    named.argv0 = "/usr/local/bin/txtsieve";
    // With another argv[0] the usage line must show it in full, folders included.
    EXPECT_NE(run("", named).console.find("| /usr/local/bin/txtsieve \r\n"), std::string::npos);
}

TEST_F(Batch, TwoGoodFiles) {
    const Outcome r = run("a.htm\nb.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\nStripping b.htm\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("a.htm.txt"), a_txt);
    EXPECT_EQ(file("a.htm.url"), a_url);
    EXPECT_EQ(file("b.htm.txt"), b_txt);
    EXPECT_EQ(file("b.htm.url"), "");
}

TEST_F(Batch, NameListForms) {
    // The third column is the output file checked after the run. The fourth case opens b.htm, yet
    // the console line and the output name keep the blank and the tab.
    const struct {
        std::string_view list, console, output;
    } cases[] = {
        {"a.htm\r\nb.htm\r\n", "Stripping a.htm\r\nStripping b.htm\r\n", "b.htm.txt"},  // CR LF line ends
        {"a.htm\nb.htm", "Stripping a.htm\r\nStripping b.htm\r\n", "b.htm.txt"},        // no final line feed
        {"b.htm\nb.htm\n", "Stripping b.htm\r\nStripping b.htm\r\n", "b.htm.txt"},      // the same name twice
        // Trailing blanks are dropped to open the page, not from the output names.
        {"b.htm \t\n", "Stripping b.htm \t\r\n", "b.htm \t.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // Old content shows whether the output is replaced: a file opened for appending would
        // begin with "stale". In the case that lists b.htm twice, appending would also double the
        // text.
        write_file(dir.path(c.output), "stale");
        const Outcome r = run(c.list);
        EXPECT_EQ(r.console, c.console);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file(c.output), b_txt) << "replaced";
    }
}

TEST_F(Batch, TheFirstFailureEndsTheRunWithStatus1) {
    // A page that is not found gets no "Stripping" line, only the message. An empty line after the
    // first is a name like any other, so its message has two blanks in a row. The line of three
    // blanks gives five: one before the name, three of the name, one after it.
    const struct {
        std::string_view list, console;
    } cases[] = {
        {"a.htm\nb.htm\nnope.htm\nb.htm\n", "Stripping a.htm\r\nStripping b.htm\r\n\r\n nope.htm was not found ! "},
        {"a.htm\n\nb.htm\n", "Stripping a.htm\r\n\r\n  was not found ! "},
        {"   \n", "\r\n     was not found ! "},
        {",a.htm\n", "\r\n ,a.htm was not found ! "},
        {".\n", "\r\n . was not found ! "},  // a directory is no page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // The first case rightly converts b.htm before it fails. Removing that output before each
        // case lets the check after the loop prove that the later cases never reached b.htm.
        // Removing a file that is not there is no error.
        fs::remove(dir.path("b.htm.txt"));
        const Outcome r = run(c.list);
        EXPECT_EQ(r.console, c.console);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(file("a.htm.txt"), a_txt) << "files before the failure are complete";
    // The last name, ".txt", is what the empty name would have produced.
    EXPECT_FALSE(exists("nope.htm.txt") || exists("nope.htm.url") || exists(".txt"));
    EXPECT_FALSE(exists("b.htm.txt")) << "names after a failure are not read";
}

TEST_F(Batch, AnOutputThatCannotBeCreated) {
    // A folder in the way stops even root, which a read-only folder does not.
    fs::create_directory(dir.path("a.htm.txt"));
    Outcome r = run("a.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\n\r\n a.htm.txt could not be created");
    EXPECT_EQ(r.status, 1);
    // The text output is created first, so its failure ends the run before the link file is made.
    EXPECT_FALSE(exists("a.htm.url"));

    fs::create_directory(dir.path("b.htm.url"));
    r = run("b.htm\n");
    EXPECT_EQ(r.console, "Stripping b.htm\r\n\r\n b.htm.url could not be created");
    EXPECT_EQ(r.status, 1);
    // Here the text file was already created when the link file failed, and nothing had been
    // written to it yet.
    EXPECT_EQ(file("b.htm.txt"), "") << "left behind empty";
}

TEST_F(Batch, AWriteFailureRemovesTheTruncatedOutput) {
    // /dev/full can be opened, but writing to it fails for lack of space, so the error comes after
    // both outputs are created.
    ASSERT_EQ(::symlink("/dev/full", dir.path("a.htm.txt").c_str()), 0);
    Outcome r = run("a.htm\nb.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\n\r\n a.htm.txt could not be written");
    EXPECT_EQ(r.status, 1);
    // The link is what goes, not the device behind it.
    EXPECT_FALSE(exists("a.htm.txt"));
    // Only the output that failed is removed; the link file of the same page stays, complete.
    EXPECT_EQ(file("a.htm.url"), a_url);
    EXPECT_FALSE(exists("b.htm.txt"));

    // The first run left a real link file, and symlink fails when the name is taken.
    fs::remove(dir.path("a.htm.url"));
    ASSERT_EQ(::symlink("/dev/full", dir.path("a.htm.url").c_str()), 0);
    r = run("a.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\n\r\n a.htm.url could not be written");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("a.htm.url"));
}

TEST_F(Batch, AReadFailureIsReported) {
    // The child's own memory at offset 0 is unmapped: reading it fails with EIO.
    ASSERT_EQ(::symlink("/proc/self/mem", dir.path("mem.htm").c_str()), 0);
    const Outcome r = run("mem.htm\nb.htm\n");
    // The page opens, so it is announced, and the failure comes at the first read. That sets this
    // message apart from "was not found".
    EXPECT_EQ(r.console, "Stripping mem.htm\r\n\r\n mem.htm could not be read");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("b.htm.txt"));
}

#ifdef TXTSIEVE_LIMITS_MEMORY
TEST_F(Batch, RunningOutOfMemoryIsReported) {
    // A sparse 256 MiB page of NUL bytes against a 64 MiB address space.
    {
        // Creates the empty file, as resize_file needs one that exists.
        std::ofstream big(dir.path("big.htm"));
    }
    fs::resize_file(dir.path("big.htm"), 256u << 20);
    RunOptions limited;
    limited.address_space = 64u << 20;
    const Outcome r = run("big.htm\nb.htm\n", limited);
    // The message names __null_tmp__, not the page in the list.
    EXPECT_EQ(r.console, "Stripping big.htm\r\n\r\n __null_tmp__ could not be written");
    EXPECT_EQ(r.status, 1);
}
#endif

TEST_F(Batch, OutputNamesAppendToTheWholeName) {
    write_file(dir.path("notes.txt"), "notes");
    // 300 characters and more, in a folder, as one file name may hold only 255.
    const std::string folder(200, 'd');
    fs::create_directory(dir.path(folder));
    // 200 + 1 + 150 + 4 makes 355 characters, while the last part with its added suffix has 158,
    // below the limit for one name.
    const std::string long_name = folder + "/" + std::string(150, 'n') + ".htm";
    write_file(dir.path(long_name), "long");
    const Outcome r = run("notes.txt\n" + long_name + "\n");
    EXPECT_EQ(r.console, "Stripping notes.txt\r\nStripping " + long_name + "\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("notes.txt"), "notes") << "an input is never its own output";
    EXPECT_EQ(file("notes.txt.txt"), "notes\r\n\r\n");
    EXPECT_TRUE(exists("notes.txt.url"));
    EXPECT_EQ(file(long_name + ".txt"), "long\r\n\r\n");
    EXPECT_TRUE(exists(long_name + ".url"));
}

TEST_F(Batch, APageNamedLikeAScratchFileIsReadFromDisk) {
    write_file(dir.path("__tmp1__"), "own text");
    // a.htm goes first, so text kept from an earlier page under this name would show up in place
    // of the page's own.
    const Outcome r = run("a.htm\n__tmp1__\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("__tmp1__.txt"), "own text\r\n\r\n");
    EXPECT_EQ(file("__tmp1__"), "own text");
}

TEST_F(Batch, TheLocaleChoosesTheCodePage) {
    write_file(dir.path("c.htm"), "&copy;&cent;");
    const std::string cp437 = "\x20\x9b\r\n\r\n";
    const std::string cp850 = "\xb8\xbd\r\n\r\n";
    // LC_ALL goes before LC_CTYPE and LC_CTYPE before LANG. An empty LC_ALL counts as unset, but
    // "C" hides the LANG behind it. Only a code set of 850 changes the result; 852, UTF-8 or none
    // gives 437.
    const struct {
        std::optional<std::string> lc_all, lc_ctype, lang;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, cp437},
        {"fr_FR.IBM850", std::nullopt, std::nullopt, cp850},
        {std::nullopt, "de_DE.CP850", std::nullopt, cp850},
        {std::nullopt, std::nullopt, "de_DE.CP850", cp850},
        {std::nullopt, std::nullopt, "C.UTF-8", cp437},
        {"C", std::nullopt, "de_DE.CP850", cp437},
        {"", std::nullopt, "x.850", cp850},
        {std::nullopt, std::nullopt, "x.852", cp437},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.env = {{"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}};
        // The dash tells an unset variable from one set to the empty string.
        SCOPED_TRACE(c.lc_all.value_or("-") + " " + c.lc_ctype.value_or("-") + " " + c.lang.value_or("-"));
        EXPECT_EQ(run("c.htm\n", options).status, 0);
        EXPECT_EQ(file("c.htm.txt"), c.expected);
    }
}

}  // namespace
}  // namespace txtsieve::testing
