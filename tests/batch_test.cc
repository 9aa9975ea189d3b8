// The batch run as a user sees it: console bytes, exit status, files left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "run_binary.h"
#include "streams/test_support.h"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;

// The screen is compared byte for byte, so the odd leading CR CR LF, the tabs and the blanks
// before line ends all count. The word after the pipe is the name the program was started under;
// this text holds for the default name.
const std::string kUsage =
    "\r\r\n TXTSIEVE 1.16  HTML stripper "
    "\r\n usage:  dir /b *.htm | txtsieve \r\n"
    "\r\n\tfile.htm == html file\r\n"
    "\toutput file == file.htm.txt == stripped text output file\r\n"
    "\tURL file == file.htm.url == URLs from html source file \r\n";

// Every test gets a new fixture object, and with it a new folder holding just the two pages that
// SetUp writes. Tests run the binary in that folder with a list of names as its input, then look
// at the console bytes, the exit status and the files left beside the pages.
class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.path("a.htm"), "<p>A page</p><a href=\"b.htm\">to b</a>\r\n");
        write_file(dir.path("b.htm"), "B page\r\n");
    }
    // This member hides the namespace's run(Launch) inside the tests, so the full-disk test has to
    // call that one as testing::run.
    Outcome run(std::string_view list, const RunOptions& options = {}) { return run_txtsieve(dir.path(), list, options); }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    // symlink_status looks at the name itself and does not follow a link, so a link counts as
    // present whatever it points to. The write-failure test needs this to see that the link was
    // removed.
    bool exists(std::string_view name) const { return fs::exists(fs::symlink_status(dir.path(name))); }
    // The {} becomes a default-built directory_iterator, which is the end iterator. Entries
    // directly in the folder are counted, not those inside subfolders.
    size_t file_count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {})); }

    // What the two pages must turn into. The words of a link stay in the text, while its opening
    // tag goes to the link file on a line ended by CR LF.
    const std::string a_txt = "A page\r\n\r\nto b\r\n\r\n";
    const std::string a_url = "<a href=\"b.htm\">\r\n";
    const std::string b_txt = "B page\r\n\r\n";
    TempDir dir;
};

TEST_F(Batch, UsageScreenWhenTheFirstLineIsEmpty) {
    // No input at all, a bare LF and a CR LF must all count as an empty first line. The a.htm that
    // follows in two of the lists must not be read, which the file count of 2, the pages from
    // SetUp, confirms.
    for (std::string_view list : {std::string_view(""), std::string_view("\na.htm\n"), std::string_view("\r\na.htm\n")}) {
        SCOPED_TRACE(list);
        const Outcome r = run(list);
        EXPECT_EQ(r.console, kUsage);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file_count(), 2u) << "nothing created";
    }
    // The screen repeats argv[0] as it was given, folder included.
    RunOptions named;
    named.argv0 = "/usr/local/bin/txtsieve";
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
        // The cases share output names, so a right b.htm.txt from the case before would satisfy
        // the check by itself. With other content put there first, only a run that really replaces
        // the file passes.
        write_file(dir.path(c.output), "stale");
        const Outcome r = run(c.list);
        EXPECT_EQ(r.console, c.console);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file(c.output), b_txt) << "replaced";
    }
}

// An empty line gives the usage screen only when it comes first; later it is a name that is not
// found, shown as nothing between two blanks. A first line of three blanks is not empty either,
// and gives five blanks in the message: one before the name, three of the name, one after. A page
// that cannot be opened gets no "Stripping" line.
TEST_F(Batch, TheFirstFailureEndsTheRunWithStatus1) {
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
        // The first case creates b.htm.txt and the later ones must not. Removing it each round
        // lets the check after the loop speak for the last run; removing a missing file is no
        // error.
        fs::remove(dir.path("b.htm.txt"));
        const Outcome r = run(c.list);
        EXPECT_EQ(r.console, c.console);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(file("a.htm.txt"), a_txt) << "files before the failure are complete";
    EXPECT_FALSE(exists("nope.htm.txt") || exists("nope.htm.url") || exists(".txt"));
    EXPECT_FALSE(exists("b.htm.txt")) << "names after a failure are not read";
}

// The two halves together fix the order of opening: the text file comes first, so its failure
// leaves no link file, while a failure of the link file leaves a text file with nothing in it.
TEST_F(Batch, AnOutputThatCannotBeCreated) {
    // A folder in the way stops even root, which a read-only folder does not.
    fs::create_directory(dir.path("a.htm.txt"));
    Outcome r = run("a.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\n\r\n a.htm.txt could not be created");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("a.htm.url"));

    fs::create_directory(dir.path("b.htm.url"));
    r = run("b.htm\n");
    EXPECT_EQ(r.console, "Stripping b.htm\r\n\r\n b.htm.url could not be created");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file("b.htm.txt"), "") << "left behind empty";
}

TEST_F(Batch, AWriteFailureRemovesTheTruncatedOutput) {
    // /dev/full opens normally and fails each write with ENOSPC, so the run gets past creating the
    // output and fails only when bytes go out.
    ASSERT_EQ(::symlink("/dev/full", dir.path("a.htm.txt").c_str()), 0);
    Outcome r = run("a.htm\nb.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\n\r\n a.htm.txt could not be written");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("a.htm.txt"));
    EXPECT_EQ(file("a.htm.url"), a_url);
    EXPECT_FALSE(exists("b.htm.txt"));

    // The first run left a regular link file here, and symlink fails when the name is taken.
    fs::remove(dir.path("a.htm.url"));
    ASSERT_EQ(::symlink("/dev/full", dir.path("a.htm.url").c_str()), 0);
    r = run("a.htm\n");
    EXPECT_EQ(r.console, "Stripping a.htm\r\n\r\n a.htm.url could not be written");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("a.htm.url"));
}

// A page of `paragraphs` paragraphs, each with a link: about 60 bytes of
// text and 40 of links each.
std::string linked_page(int paragraphs) {
    // The number goes into the address, the link words and the text, so no two paragraphs are
    // alike and a lost or repeated piece shows up in the comparison.
    std::string page = "<title>Linked</title>\n";
    for (int i = 0; i < paragraphs; ++i) {
        const std::string n = std::to_string(i);
        page += "<p>Paragraph " + n + " of the page, with <a href=\"http://linked.example/p/" + n + "\">link " + n +
                "</a> and text.\n";
    }
    return page;
}

// The old console on a disk that fills as the run goes (its folder's files
// share a disk of a given size, by a preloaded shim) ends as one that wrote
// the link file whole before the text file: when the two do not both fit,
// the text file is the one lost and named, and the run ends there. Pages
// whose text and links go out in one piece each, and in several while the
// page is read.
TEST_F(Batch, OnAFullDiskTheLinksAreKeptAndTheTextIsLost) {
    for (const int paragraphs : {200, 3000}) {
        SCOPED_TRACE(std::to_string(paragraphs) + " paragraphs");
        const std::string page = linked_page(paragraphs);
        // The page under test stands between two small ones: a.htm shows that finished output
        // survives, and b.htm is reached only when both files of p.htm fit.
        const std::string list = "a.htm\np.htm\nb.htm\n";
        const auto put_pages = [&](const TempDir& d) {
            write_file(d.path("a.htm"), file("a.htm"));
            write_file(d.path("p.htm"), page);
            write_file(d.path("b.htm"), file("b.htm"));
        };
        // A first run without any limit gives the whole outputs of p.htm. Their sizes set the
        // capacities below, and their bytes are what the limited runs are compared with.
        TempDir roomy;
        put_pages(roomy);
        Launch l;
        l.dir = roomy.path();
        l.input = list;
        ASSERT_EQ(testing::run(l).status, 0);
        const std::string p_txt = read_file(roomy.path("p.htm.txt")), p_url = read_file(roomy.path("p.htm.url"));
        ASSERT_GT(p_url.size(), 4096u) << "links past a stream's buffer";
        // The bytes already on the disk when p.htm's outputs begin: the three pages, which lie in
        // the same folder and so count too, and both outputs of a.htm. The capacities are exact
        // sums on top of this; b.htm adds only its text, as its link file is empty.
        const long long before_p = static_cast<long long>(file("a.htm").size() + page.size() + file("b.htm").size() +
                                                          a_txt.size() + a_url.size());
        const long long url = static_cast<long long>(p_url.size()), txt = static_cast<long long>(p_txt.size());
        const std::string stripping = "Stripping a.htm\r\nStripping p.htm\r\n";
        const struct {
            const char* room;
            long long capacity;
            std::string console;
            bool url_kept, txt_kept;
        } cases[] = {
            {"for both, and the next page's", before_p + url + txt + static_cast<long long>(b_txt.size()), stripping,
             true, true},
            {"for the links and half the text", before_p + url + txt / 2,
             stripping + "\r\n p.htm.txt could not be written", true, false},
            {"for the links alone", before_p + url, stripping + "\r\n p.htm.txt could not be written", true, false},
            {"short of the links by a byte", before_p + url - 1,
             stripping + "\r\n p.htm.url could not be written", false, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("room ") + c.room);
            // A new folder for each case, so that the disk starts with the three pages alone and
            // before_p holds.
            TempDir d;
            put_pages(d);
            l.dir = d.path();
            l.env["LD_PRELOAD"] = TXTSIEVE_FULL_DISK_SHIM;
            l.env["TXTSIEVE_SHIM_DISK"] = d.path() + " " + std::to_string(c.capacity);
            // AddressSanitizer's runtime stops the program at start when another library is loaded
            // ahead of it, as a preloaded one is. This option turns that check off; a build
            // without the sanitizer ignores the variable.
            l.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
            const Exit e = testing::run(l);
            const bool whole = c.url_kept && c.txt_kept;
            EXPECT_EQ(e.out, whole ? c.console + "Stripping b.htm\r\n" : c.console);
            EXPECT_EQ(e.status, whole ? 0 : 1);
            EXPECT_EQ(read_file(d.path("a.htm.txt")), a_txt) << "the page before is whole";
            EXPECT_EQ(fs::exists(d.path("p.htm.url")), c.url_kept);
            if (c.url_kept) {
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, which
                // are long for 3000 paragraphs.
                EXPECT_TRUE(read_file(d.path("p.htm.url")) == p_url) << "the link file whole";
            }
            EXPECT_EQ(fs::exists(d.path("p.htm.txt")), c.txt_kept);
            // Left empty when the links were lost: the text had not been written yet.
            if (c.txt_kept) {
                EXPECT_TRUE(read_file(d.path("p.htm.txt")) == (c.url_kept ? p_txt : "")) << "the text file whole or empty";
            }
            EXPECT_EQ(fs::exists(d.path("b.htm.txt")), whole) << "the run ends at the failure";
        }
    }
}

TEST_F(Batch, AReadFailureIsReported) {
    // The child's own memory at offset 0 is unmapped: reading it fails with EIO.
    ASSERT_EQ(::symlink("/proc/self/mem", dir.path("mem.htm").c_str()), 0);
    const Outcome r = run("mem.htm\nb.htm\n");
    EXPECT_EQ(r.console, "Stripping mem.htm\r\n\r\n mem.htm could not be read");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("b.htm.txt"));
}

#ifdef TXTSIEVE_LIMITS_MEMORY
TEST_F(Batch, RunningOutOfMemoryIsReported) {
    // A sparse 256 MiB page of NUL bytes against a 64 MiB address space.
    {
        // The inner block closes the stream before the file is resized. Growing it then leaves a
        // hole that reads as NUL bytes and takes next to no disk space.
        std::ofstream big(dir.path("big.htm"));
    }
    fs::resize_file(dir.path("big.htm"), 256u << 20);
    RunOptions limited;
    limited.address_space = 64u << 20;
    const Outcome r = run("big.htm\nb.htm\n", limited);
    // The message names neither the page nor one of its outputs, but this fixed name.
    EXPECT_EQ(r.console, "Stripping big.htm\r\n\r\n __null_tmp__ could not be written");
    EXPECT_EQ(r.status, 1);
}
#endif

TEST_F(Batch, OutputNamesAppendToTheWholeName) {
    write_file(dir.path("notes.txt"), "notes");
    // 300 characters and more, in a folder, as one file name may hold only 255.
    const std::string folder(200, 'd');
    fs::create_directory(dir.path(folder));
    // The path is 200 + 1 + 150 + 4 = 355 characters, and 359 with the output's ending. Its last
    // part is then 158, so each part stays within the 255 limit.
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
    // a.htm goes first, so a page has already been stripped when the file with the scratch name is
    // opened. Its own text must still come out, and the file must stay as it was.
    const Outcome r = run("a.htm\n__tmp1__\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("__tmp1__.txt"), "own text\r\n\r\n");
    EXPECT_EQ(file("__tmp1__"), "own text");
}

TEST_F(Batch, TheLocaleChoosesTheCodePage) {
    write_file(dir.path("c.htm"), "&copy;&cent;");
    const std::string cp437 = "\x20\x9b\r\n\r\n";
    const std::string cp850 = "\xb8\xbd\r\n\r\n";
    // LC_ALL wins over LANG, as "C" against a LANG of CP850 still gives 437, but an empty LC_ALL
    // is passed over. The part after the dot decides: IBM850, CP850 and a bare 850 all select 850,
    // while UTF-8, 852 or no setting give 437.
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
        SCOPED_TRACE(c.lc_all.value_or("-") + " " + c.lc_ctype.value_or("-") + " " + c.lang.value_or("-"));
        EXPECT_EQ(run("c.htm\n", options).status, 0);
        EXPECT_EQ(file("c.htm.txt"), c.expected);
    }
}

}  // namespace
}  // namespace txtsieve::testing
