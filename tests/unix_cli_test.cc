// The Unix interface as a user sees it: operands and name lists, the filter,
// the output folder, failures on standard error, usage errors, --help,
// --progress and -j, all through the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "run_binary.h"
#include "sanitized.h"
#include "streams/test_support.h"
#include "warc/warc_test_support.h"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every regular file beneath `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // is_regular_file() follows links, so the link test has to come first; without it a link
        // to a file would be listed with its target's bytes. Folders, FIFOs, sockets and devices
        // are left out as well, so two equal trees say nothing about those, and the tests that
        // plant such entries look at them separately.
        if (e.is_symlink() || !e.is_regular_file()) continue;
        files[fs::relative(e.path(), root).string()] = read_file(e.path().string());
    }
    return files;
}

// Gives each test its own folder holding three pages, and the helpers that launch the binary there
// and look at what it leaves. A test builds a Launch with unix(), may change its fields, passes it
// to run(), and then compares the Exit and the files.
class UnixCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The link in this page is what fills a_url, while b.htm has none. Changing these bytes
        // means changing a_txt, a_url and b_txt below, which are their expected conversions.
        write_file(dir.path("a.htm"), "<p>A page</p><a href=\"b.htm\">to b</a>\r\n");
        write_file(dir.path("b.htm"), "B page\r\n");
        write_file(dir.path("page.htm"), read_file(fixture("page.htm")));
    }
    // These tests hold the old rules' bytes, so each run asks for them.
    Launch unix(std::vector<std::string> args, std::string input = {}) const {
        Launch l;
        l.dir = dir.path();
        l.args = std::move(args);
        // Put in front of the caller's arguments, so that a test wanting the other rules can drop
        // it by erasing the first argument, as MaxPageSizeRefusesALargerPage does. It also means
        // that no run built here has an empty argument list; the tests of the old console build
        // their Launch by hand or call run_txtsieve.
        l.args.insert(l.args.begin(), "--classic");
        l.input = std::move(input);
        // A run that waits for input or for a FIFO's other end is cut off after this time and
        // shows up as timed_out, instead of hanging the whole test program.
        l.timeout = 20s;
        return l;
    }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    // Looks at the entry itself and does not follow a link, so a link counts as existing even when
    // its target is missing. Tests that expect a planted link to be gone depend on this.
    bool exists(std::string_view name) const { return fs::exists(fs::symlink_status(dir.path(name))); }
    // Clears the outputs between the cases of one test, so that a file left by the previous case
    // cannot satisfy the next. It goes by name and does not descend: planted links and FIFOs
    // ending in .txt or .url go too, but whatever lies in out/ or another subfolder stays, and
    // tests using one must tidy it themselves.
    void remove_outputs() const {
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".txt") || name.ends_with(".url")) fs::remove(e.path());
        }
    }

    // Two blocks, the paragraph and the link's text, each ended by CR LF and followed by an empty
    // line. The link list holds the opening tag of the link on a line of its own.
    const std::string a_txt = "A page\r\n\r\nto b\r\n\r\n";
    const std::string a_url = "<a href=\"b.htm\">\r\n";
    const std::string b_txt = "B page\r\n\r\n";
    TempDir dir;
};

TEST_F(UnixCli, EveryWayOfNamingThePages) {
    // The inputs with NULs are built with an explicit length, since a string made from a bare
    // literal would stop at the first NUL. The first is 5+1+5+1 = 12 bytes; the second, with its
    // leading and doubled NUL and no last one, is 1+5+1+1+5 = 13.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"operands", {"a.htm", "b.htm"}, ""},
        {"lines", {"-j1"}, "a.htm\nb.htm\n"},
        {"an empty line is skipped, CR LF accepted", {"-j1"}, "\na.htm\r\n\r\nb.htm"},
        {"NUL-separated", {"-0"}, std::string("a.htm\0b.htm\0", 12)},
        {"NUL-separated, empty name skipped, no final NUL", {"--null"}, std::string("\0a.htm\0\0b.htm", 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_outputs();
        const Exit r = run(unix(c.args, c.input));
        EXPECT_EQ(r.out, "") << "the Unix interface is silent on success";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file("a.htm.txt"), a_txt);
        EXPECT_EQ(file("a.htm.url"), a_url);
        EXPECT_EQ(file("b.htm.txt"), b_txt);
        // b.htm has no links, yet its link list is made all the same.
        EXPECT_TRUE(exists("b.htm.url"));
    }
}

TEST_F(UnixCli, NamesAreTakenByteForByte) {
    const std::string page = "<p>A page</p>";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string err;                  // standard error
        std::vector<std::string> made;    // the files the run writes
    } cases[] = {
        {"a trailing blank", {"x.htm "}, "", "", {"x.htm .txt", "x.htm .url"}},
        {"a trailing tab, line list", {"-j1"}, "x.htm\t\n", "", {"x.htm\t.txt", "x.htm\t.url"}},
        {"a leading comma", {",c.htm"}, "", "", {",c.htm.txt", ",c.htm.url"}},
        {"a CR before the NUL", {"-0"}, std::string("e.htm\r\0", 7), "", {"e.htm\r.txt", "e.htm\r.url"}},
        {"a name that differs only by its blank", {"y.htm "}, "",
         "txtsieve: y.htm : cannot open: No such file or directory\n", {}},
        // Taken as it is, but shown escaped: a CR would let the rest of the line overwrite the name.
        {"a CR that is no file's", {"-0"}, std::string("y.htm\r\0", 7),
         "txtsieve: $'y.htm\\r': cannot open: No such file or directory\n", {}},
        {"--links with a trailing blank", {"--links=L ", "-"}, page, "", {"L "}},
    };
    // y.htm exists without a blank or CR, so a run that trimmed the name would convert it and the
    // two failure cases would not fail. The other way round, there is no plain x.htm or e.htm, so
    // trimming those names would give an error where success is expected.
    for (const std::string name : {"x.htm ", "x.htm\t", ",c.htm", "e.htm\r", "y.htm"}) write_file(dir.path(name), page);
    // The folder's content before any run. Whatever else is found there afterwards was written by
    // the run.
    const std::set<std::string> pages = {"a.htm", "b.htm", "page.htm", "x.htm ", "x.htm\t", ",c.htm", "e.htm\r", "y.htm"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Exit r = run(unix(c.args, c.input));
        EXPECT_EQ(r.err, c.err);
        // The expected status follows from the expected message: a case with a line on standard
        // error must end with 1, a silent one with 0.
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        std::set<std::string> made;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            // New files are noted and deleted at once, so the next case starts from the same
            // folder. Comparing the whole set catches an extra file under a trimmed or altered
            // name as well as a missing one.
            if (!pages.count(name)) made.insert(name);
            if (!pages.count(name)) fs::remove(e.path());
        }
        EXPECT_EQ(made, std::set<std::string>(c.made.begin(), c.made.end()));
    }
}

TEST_F(UnixCli, TheFilterWritesWhatTheFileWouldHold) {
    const std::string page = file("page.htm");
    const std::string expected_txt = read_file(fixture("page.htm.txt"));
    const std::string expected_url = read_file(fixture("page.htm.url"));
    // A final 0x1A is dropped on a pipe too.
    const std::string piped = page + "\x1a";

    // Taken after SetUp has written its pages, so the comparison below fails on a new file as well
    // as on a changed page.
    const auto before = tree(dir.path());
    Exit r = run(unix({"-"}, piped));
    EXPECT_EQ(r.out, expected_txt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(dir.path()), before) << "no file written unless asked";

    r = run(unix({"--links=links.url", "-"}, piped));
    EXPECT_EQ(r.out, expected_txt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("links.url"), expected_url);

    // The same bytes as converting the page as a file.
    r = run(unix({"page.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("page.htm.txt"), expected_txt);
    EXPECT_EQ(file("page.htm.url"), expected_url);
}

// Writes `bytes` into the FIFO at `path` once a reader has opened it, giving
// up after a while should none come.
std::thread feed_fifo(const std::string& path, std::string bytes) {
    // The thread takes its own copy of the path and moves the bytes in, because it outlives the
    // call that started it. The caller must join it before the thread object is destroyed or
    // assigned again, or the program is terminated.
    return std::thread([path, bytes = std::move(bytes)] {
        int fd = -1;
        // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO while nobody reads it, so
        // the open is retried instead of blocking for good when the binary never opens the page.
        // The flags are cleared afterwards, so that the write waits for the reader rather than
        // stopping short when the pipe is full.
        eventually([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        [[maybe_unused]] const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    });
}

TEST_F(UnixCli, AUtf8LocaleMeansUtf8) {
    write_file(dir.path("u.htm"), "caf&eacute; &copy;.");
    const std::string utf8 = "caf\xc3\xa9 \xc2\xa9.\r\n\r\n", cp437 = "caf\x82  .\r\n\r\n", cp850 = "caf\x82 \xb8.\r\n\r\n";
    using Env = std::map<std::string, std::optional<std::string>>;
    // LC_ALL comes before LC_CTYPE and that before LANG, and an empty value is passed over: with
    // LC_ALL empty, LANG's UTF-8 counts, while LC_ALL set to C wins over a UTF-8 LANG and gives
    // 437. An -e option overrides the locale in both directions.
    const struct {
        Env env;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{{"LANG", "C.UTF-8"}}, {}, utf8},
        {{{"LC_CTYPE", "en_US.utf8"}, {"LANG", "x.850"}}, {}, utf8},
        {{{"LC_ALL", ""}, {"LANG", "de_DE.UTF-8@euro"}}, {}, utf8},
        {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, {}, cp437},  // the first one set decides
        {{{"LANG", "x.850"}}, {}, cp850},
        {{{"LANG", "x.1252"}}, {}, cp437},  // a code page without tables of its own
        {{{"LANG", "C.UTF-8"}}, {"-e", "437"}, cp437},
        {{{"LANG", "x.850"}}, {"-e", "utf-8"}, utf8},
        {{}, {}, cp437},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.env) trace += name + "=" + value.value_or("-") + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = c.options;
        args.push_back("u.htm");
        Launch l = unix(args);
        l.env = c.env;
        Exit r = run(l);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file("u.htm.txt"), c.expected);
        // The operand was added last, so replacing the last argument turns the same options into a
        // filter run. The page then arrives on standard input, and its text must have the same
        // bytes as the file made just before.
        args.back() = "-";
        l = unix(args, file("u.htm"));
        l.env = c.env;
        r = run(l);
        EXPECT_EQ(r.out, c.expected) << "the filter";
    }
}

TEST_F(UnixCli, APageReadsTheSameHoweverItArrives) {
    // An inner 0x1A, and one that ends the first 4096-byte chunk of a pipe.
    const std::string page = "<p>one\x1atwo</p>" + std::string(4096 - 17, 'x') + "\x1a<p>three</p>\x1a";
    write_file(dir.path("sub.htm"), page);
    Exit r = run(unix({"sub.htm"}));
    ASSERT_EQ(r.status, 0);
    // The regular file's conversion is the yardstick for the arrivals tried below. The check for
    // the word three makes sure that it is not itself cut at an inner 0x1A, in which case the
    // others could agree with it and still be wrong.
    const std::string expected = file("sub.htm.txt");
    ASSERT_NE(expected.find("three"), std::string::npos) << "a regular file drops only its final 0x1A";

    r = run(unix({"-"}, page));
    EXPECT_EQ(r.out, expected) << "the filter on a pipe";
    Launch l = unix({"-"});
    // The descriptor is a regular file at offset 0, so this run covers a filter fed by a shell's
    // redirection rather than by a pipe.
    l.stdin_fd = ::open(dir.path("sub.htm").c_str(), O_RDONLY | O_CLOEXEC);
    r = run(l);
    ::close(l.stdin_fd);
    EXPECT_EQ(r.out, expected) << "the filter on a file";
    int sockets[2];
    // The whole page, about 4 KB, is written before the binary starts, and the writing end is
    // closed, so the reader finds all the bytes and then the end of input. The write is checked
    // for its full length, since a short one would look like a page cut by the binary.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ASSERT_EQ(::write(sockets[1], page.data(), page.size()), static_cast<ssize_t>(page.size()));
    ::close(sockets[1]);
    l.stdin_fd = sockets[0];
    r = run(l);
    ::close(sockets[0]);
    EXPECT_EQ(r.out, expected) << "the filter on a socket";

    ASSERT_EQ(::mkfifo(dir.path("fifo.htm").c_str(), 0600), 0);
    // The writer has to be started before run(), which does not return until the binary is done;
    // the binary in turn waits for the FIFO to be written. Joining afterwards is required, because
    // the same thread variable is used again below.
    std::thread writer = feed_fifo(dir.path("fifo.htm"), page);
    r = run(unix({"fifo.htm"}));
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("fifo.htm.txt"), expected) << "an operand that is a FIFO";

    // The old console keeps its rule: a FIFO's first 0x1A ends the page.
    fs::remove(dir.path("fifo.htm.txt"));
    writer = feed_fifo(dir.path("fifo.htm"), page);
    // Built without unix(), so there is no argument at all: this is what selects the old console,
    // which takes the page's name as a line of its input. The first 0x1A comes right after the
    // word one, so nothing later in the page may appear in the text.
    Launch console;
    console.dir = dir.path();
    console.input = "fifo.htm\n";
    console.timeout = 20s;
    r = run(console);
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("fifo.htm.txt"), "one\r\n\r\n");
}

TEST_F(UnixCli, MaxPageSizeRefusesALargerPage) {
    write_file(dir.path("big.htm"), std::string(5000, 'x'));
    for (const bool classic : {true, false}) {
        SCOPED_TRACE(classic ? "the old rules" : "the layout");
        // Needed for the second pass: the first one ends by converting big.htm, and its outputs
        // would make the check that a refused page leaves none fail.
        remove_outputs();
        Launch l = unix({"--max-page-size=4K", "big.htm", "a.htm"});
        // Takes out the --classic that unix() put first, so that the same limit is checked under
        // both sets of rules.
        if (!classic) l.args.erase(l.args.begin());
        Exit r = run(l);
        // 4K is 4096 bytes, so the page of 5000 is too large. The message repeats the limit as it
        // was typed, not as a number of bytes.
        EXPECT_EQ(r.err, "txtsieve: big.htm: refused: larger than 4K\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(exists("big.htm.txt"));
        EXPECT_FALSE(exists("big.htm.url"));
        EXPECT_TRUE(exists("a.htm.txt")) << "the run goes on";
        // A page of exactly the size converts.
        l = unix({"--max-page-size=5000", "big.htm"});
        if (!classic) l.args.erase(l.args.begin());
        r = run(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists("big.htm.txt"));
    }
    // The filter's page, from a pipe, is refused as it passes the size.
    const Exit r = run(unix({"--max-page-size=1000", "-"}, std::string(300000, 'y')));
    EXPECT_EQ(r.err, "txtsieve: standard input: refused: larger than 1000\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(UnixCli, AFilterWhoseLinkListFailsSaysSo) {
    std::string page;
    for (int i = 0; i < 4000; ++i) page += "<a href=\"" + std::string(60, 'h') + "\">x</a>";
    // Past the file size limit: the partial list is removed.
    Launch l = unix({"--links=l.url", "-"}, page);
    // Each link makes a line of 73 bytes in the list: 9 for the start of the tag, 60 for the
    // address, 2 for its end and CR LF. 4000 of them are 292,000 bytes, well past this limit of
    // 65,536, whereas the text is just one letter for each link and stays small.
    l.file_size = 64 << 10;
    Exit r = run(l);
    EXPECT_EQ(r.err, "txtsieve: standard input: cannot write l.url: File too large\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("l.url"));

    // A page that cannot be read leaves no link list either.
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mem, 0);
    l = unix({"--links=l.url", "-"});
    l.stdin_fd = mem;
    r = run(l);
    ::close(mem);
    EXPECT_EQ(r.err, "txtsieve: standard input: cannot read: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("l.url"));

    // A device is written to, and left where it is when it fails.
    if (::mknod(dir.path("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
        // Making a device node usually needs root. The skip comes after the other two failures, so
        // those have been checked wherever the test runs.
        GTEST_SKIP() << "no device node can be made here";
    }
    r = run(unix({"--links=full", "-"}, page));
    EXPECT_EQ(r.err, "txtsieve: standard input: cannot write full: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    struct stat st;
    // lstat looks at the entry itself, so a device replaced by a link or by a regular file would
    // be noticed by the check on its type.
    ASSERT_EQ(::lstat(dir.path("full").c_str(), &st), 0) << "the device is not removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(UnixCli, TheUnixInterfaceWritesTheOldConsolesBytes) {
    write_file(dir.path("entities.htm"), read_file(fixture("entities.htm")));
    // The pages are copied before either program run, so both start from the same folder.
    // Comparing the two whole trees afterwards covers the names of the outputs, their bytes and
    // the pages themselves.
    TempDir old_dir;
    for (const auto& e : fs::directory_iterator(dir.path()))
        fs::copy_file(e.path(), old_dir.path(e.path().filename().string()));
    ASSERT_EQ(run_txtsieve(old_dir.path(), "page.htm\na.htm\nentities.htm\n").status, 0);
    const Exit r = run(unix({"page.htm", "a.htm", "entities.htm"}));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(tree(dir.path()), tree(old_dir.path()));
}

TEST_F(UnixCli, AnOutputFolderKeepsEveryOutputBeneathIt) {
    fs::create_directories(dir.path("sub/deep"));
    write_file(dir.path("sub/deep/p.htm"), "P\r\n");
    Exit r = run(unix({"-o", "out", "sub/deep/p.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("out/sub/deep/p.htm.txt"), "P\r\n\r\n") << "the name's folders are kept";
    EXPECT_TRUE(exists("out/sub/deep/p.htm.url"));
    EXPECT_FALSE(exists("sub/deep/p.htm.txt")) << "nothing beside the page";

    // An absolute name: its leading slashes are dropped.
    const std::string absolute = "/" + dir.path("sub/deep/p.htm");
    r = run(unix({"--output-dir=abs", absolute}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("abs" + dir.path("sub/deep/p.htm") + ".txt"), "P\r\n\r\n");
}

TEST_F(UnixCli, AnOutputFolderIsNeverLeft) {
    // The folder named link is a real one with a page in it, while out/link is a symbolic link to
    // outside. The page therefore opens normally, and what must be refused is the way to its
    // output.
    fs::create_directories(dir.path("out"));
    fs::create_directories(dir.path("outside"));
    fs::create_directories(dir.path("sub"));
    fs::create_directories(dir.path("link"));
    write_file(dir.path("sub/p.htm"), "P");
    write_file(dir.path("link/x.htm"), "X");
    write_file(dir.path("x.htm"), "X");
    write_file(dir.path("outside/target.txt"), "kept");
    ASSERT_EQ(::symlink("../outside", dir.path("out/link").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/target.txt", dir.path("out/x.htm.txt").c_str()), 0);

    // The first name would end up inside the folder again, but is refused for having a .. in it at
    // all. The pages named exist, so none of these errors is that of a missing page. The text
    // about symbolic links is that of ELOOP, which open gives for a link when told not to follow
    // it.
    const struct {
        std::string name, err;
    } cases[] = {
        {"sub/../sub/p.htm", "txtsieve: sub/../sub/p.htm: refused: the name leads outside the output folder\n"},
        {"../" + fs::path(dir.path()).filename().string() + "/x.htm",
         "txtsieve: ../" + fs::path(dir.path()).filename().string() +
             "/x.htm: refused: the name leads outside the output folder\n"},
        // A folder on the way, or the output itself, a link planted in the folder.
        {"link/x.htm", "txtsieve: link/x.htm: cannot create out/link/x.htm.txt: Too many levels of symbolic links\n"},
        {"x.htm", "txtsieve: x.htm: cannot create out/x.htm.txt: Too many levels of symbolic links\n"},
    };
    // The planted links are not in this map, but outside/target.txt is, so writing through a link
    // would change the tree just as a new file would.
    const auto before = tree(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Exit r = run(unix({"-o", "out", c.name}));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tree(dir.path()), before) << "nothing written anywhere";
    }
    EXPECT_FALSE(exists("out/x.htm.url")) << "neither output is opened when one may not be";
    EXPECT_TRUE(fs::is_symlink(dir.path("out/x.htm.txt")));

    // A hard link to the page under the folder is the page itself.
    fs::remove(dir.path("out/x.htm.txt"));
    // The symbolic link of that name was removed first, since link() does not replace an existing
    // entry. Both names now share one inode, so truncating the output would empty the page before
    // it was read; the check on its content below rules that out.
    ASSERT_EQ(::link(dir.path("x.htm").c_str(), dir.path("out/x.htm.txt").c_str()), 0);
    const Exit r = run(unix({"-o", "out", "x.htm"}));
    EXPECT_EQ(r.err, "txtsieve: x.htm: output is the page itself: out/x.htm.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file("x.htm"), "X");
    EXPECT_FALSE(exists("out/x.htm.url"));
}

TEST_F(UnixCli, AFailedPageIsToldAndTheRunGoesOnUnlessFailFast) {
    const std::string missing = "txtsieve: nope.htm: cannot open: No such file or directory\n";
    const struct {
        std::vector<std::string> args;
        std::string input;
        bool b_converted;
    } cases[] = {
        {{"a.htm", "nope.htm", "b.htm"}, "", true},
        {{"--fail-fast", "a.htm", "nope.htm", "b.htm"}, "", false},
        {{"-j1"}, "a.htm\nnope.htm\nb.htm\n", true},
        {{"--fail-fast"}, "a.htm\nnope.htm\nb.htm\n", false},
        {{"-j", "3"}, "a.htm\nnope.htm\nb.htm\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        remove_outputs();
        const Exit r = run(unix(c.args, c.input));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, missing);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file("a.htm.txt"), a_txt);
        EXPECT_FALSE(exists("nope.htm.txt") || exists("nope.htm.url"));
        EXPECT_EQ(exists("b.htm.txt"), c.b_converted);
        if (c.b_converted) {
            EXPECT_EQ(file("b.htm.txt"), b_txt);
        }
    }
    // A page whose output fails leaves no output of its own.
    remove_outputs();
    ASSERT_EQ(::symlink("/dev/full", dir.path("b.htm.txt").c_str()), 0);
    const Exit r = run(unix({"b.htm", "a.htm"}));
    EXPECT_EQ(r.err, "txtsieve: b.htm: cannot write b.htm.txt: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("b.htm.txt") || exists("b.htm.url"));
    EXPECT_EQ(file("a.htm.txt"), a_txt);
}

#ifdef TXTSIEVE_LIMITS_MEMORY
// Where threads cannot all be had (an address-space limit), -j runs with the
// workers it gets, down to this thread alone.
TEST_F(UnixCli, ParallelJobsRunWithTheThreadsThereAre) {
    std::string list = "a.htm\nb.htm\n";
    for (int i = 0; i < 18; ++i) {
        write_file(dir.path("c" + std::to_string(i) + ".htm"), file("b.htm"));
        list += "c" + std::to_string(i) + ".htm\n";
    }
    for (const rlim_t limit : {rlim_t{512} << 20, rlim_t{64} << 20, rlim_t{16} << 20}) {
        SCOPED_TRACE(limit >> 20);
        remove_outputs();
        Launch l = unix({"-j", "256"}, list);
        l.address_space = limit;
        const Exit r = run(l);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file("a.htm.txt"), a_txt);
        EXPECT_EQ(file("b.htm.txt"), b_txt);
    }
}
#endif

// The reason told is the failing call's errno, also when the text fails only
// at its last write, as the output is closed (a short page on a full disk),
// and under -j.
TEST_F(UnixCli, AWriteFailureTellsTheErrnoOfTheFailingCall) {
    std::string page;
    for (int i = 0; i < 40; ++i) page += "<p>" + std::string(60, 'w') + "</p>\n";  // 2.5 KB of text
    write_file(dir.path("s.htm"), page);
    write_file(dir.path("t.htm"), page);
    for (const auto& args : {std::vector<std::string>{"s.htm", "t.htm"},
                              std::vector<std::string>{"-j", "2", "s.htm", "t.htm"}}) {
        SCOPED_TRACE(args[0]);
        remove_outputs();
        Launch l = unix(args);
        // Each paragraph gives 60 letters and two CR LF, 64 bytes, so the text is 40 times 64 =
        // 2560 bytes and passes this limit of 1024. The pages have no links, so the limit is met
        // by the text and not by the link list.
        l.file_size = 1 << 10;
        const Exit r = run(l);
        // The lines are expected in the order of the operands in both runs, even with two jobs
        // working at once.
        EXPECT_EQ(r.err, "txtsieve: s.htm: cannot write s.htm.txt: File too large\n"
                         "txtsieve: t.htm: cannot write t.htm.txt: File too large\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(exists("s.htm.txt") || exists("t.htm.txt"));
    }
}

// A standard input that never ends: whatever reads it hangs until the timeout.
class OpenInput {
public:
    // Holding the write end open in the test program is what keeps a reader from seeing the end of
    // input; nothing is ever written to it. Both ends are close-on-exec, so launched programs do
    // not inherit stray copies.
    OpenInput() { ok_ = ::pipe2(fds_, O_CLOEXEC) == 0; }
    ~OpenInput() {
        if (!ok_) return;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Stays owned by this object, so callers must not close it, and the object has to outlive the
    // runs that use it.
    int read_end() const { return ok_ ? fds_[0] : -1; }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

TEST_F(UnixCli, UsageErrors) {
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-o"}, "option requires an argument -- 'o'"},
        {{"--output-dir"}, "option '--output-dir' requires an argument"},
        {{"--lf=yes", "a.htm"}, "option '--lf' doesn't allow an argument"},
        {{"--l", "-"}, "option '--l' is ambiguous"},
        {{"--nope=1", "a.htm"}, "unrecognized option '--nope=1'"},
        {{"-o", "", "a.htm"}, "the output folder name is empty"},
        {{"--links=", "-"}, "the link list file name is empty"},
        {{"-j", "257", "a.htm"}, "invalid number of jobs: '257' (0 to 256)"},
        {{"-j", "-1", "a.htm"}, "invalid number of jobs: '-1' (0 to 256)"},
        {{"--jobs=x", "a.htm"}, "invalid number of jobs: 'x' (0 to 256)"},
        {{"-e", "nope", "a.htm"}, "invalid encoding: 'nope' (code page 437 or 850, or UTF-8)"},
        // A label of the pages' encoding is pointed to the option that takes it.
        {{"-e", "latin1", "a.htm"},
         "invalid encoding: 'latin1' (code page 437 or 850, or UTF-8; the pages' encoding: --input-encoding=latin1)"},
        {{"-e", "1252", "a.htm"}, "invalid encoding: '1252' (code page 437 or 850, or UTF-8)"},
        {{"-e65001", "-"}, "invalid encoding: '65001' (code page 437 or 850, or UTF-8)"},
        {{"a.htm", "-"}, "the filter '-' must be the only operand"},
        {{"-", "-"}, "the filter '-' must be the only operand"},
        {{"--links=l.url", "a.htm"}, "--links needs the filter '-' or --stdout"},
        {{"--links=l.url"}, "--links needs the filter '-' or --stdout"},
        {{"-o", "out", "-"}, "--output-dir does not apply to the filter '-'"},
    };
    OpenInput input;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        Launch l = unix(c.args);
        l.stdin_fd = input.read_end();
        const Exit r = run(l);
        ASSERT_FALSE(r.timed_out) << "standard input is not read";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "txtsieve: " + c.problem + "\nTry 'txtsieve --help'.\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(exists("a.htm.txt") || exists("out") || exists("l.url"));
    }
}

// A folder given as a page is told with the command line that converts the
// tree beneath it, each name quoted as the shell needs; the run goes on.
TEST_F(UnixCli, AFolderOperandIsToldHowToConvertItsTree) {
    const struct {
        std::string folder;
        std::vector<std::string> options;
        std::string hint;
    } cases[] = {
        {"tree", {"-o", "out"}, "txtsieve -r -o out tree"},
        {"my tree", {"-o", "my out"}, "txtsieve -r -o 'my out' 'my tree'"},
        {"it's", {}, "txtsieve -r 'it'\\''s'"},
        {"-d", {}, "txtsieve -r ./-d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::create_directory(dir.path(c.folder));
        write_file(dir.path(c.folder) + "/p.htm", "<p>x</p>");
        Launch l = unix(c.options);
        l.args.insert(l.args.end(), {"--", c.folder, "a.htm"});
        const Exit r = run(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "txtsieve: " + c.folder + ": Is a directory (for the pages beneath it: " + c.hint + ")\n");
        EXPECT_TRUE(c.options.empty() ? exists("a.htm.txt") : exists(c.options[1] + "/a.htm.txt"));
        remove_outputs();
        // The hint's own command converts the tree (shell quoting and all).
        const std::string bin = fs::path(TXTSIEVE_BINARY).parent_path().string();
        const std::string cmd = "cd '" + dir.path() + "' && export PATH='" + bin + "':\"$PATH\" && " + c.hint;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string out = c.options.empty() ? c.folder : c.options[1] + "/" + c.folder;
        EXPECT_TRUE(exists(out + "/p.htm.txt")) << cmd;
    }
}

TEST_F(UnixCli, HelpAndVersionNeverReadStandardInput) {
    // Help wins as soon as it is reached, so the unknown option after it is not reported and the
    // status stays 0. A page or the filter named beside these options is not converted or read.
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--help"}, "Usage: txtsieve [OPTION]... [FILE]...\n"},
        {{"-h", "a.htm"}, "Usage: txtsieve [OPTION]... [FILE]...\n"},
        {{"-j1", "--help", "--bogus"}, "Usage: txtsieve [OPTION]... [FILE]...\n"},
        {{"--version"}, "txtsieve " TXTSIEVE_VERSION "\n"},
        {{"-V", "-"}, "txtsieve " TXTSIEVE_VERSION "\n"},
    };
    OpenInput input;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Launch l = unix(c.args);
        l.stdin_fd = input.read_end();
        l.timeout = 10s;
        const Exit r = run(l);
        ASSERT_FALSE(r.timed_out);
        EXPECT_TRUE(r.out.starts_with(c.starts)) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(exists("a.htm.txt"));
    }
    // The loop compares only the beginning of the output; here the version line must be the whole
    // of it.
    EXPECT_EQ(run(unix({"--version"})).out, "txtsieve " TXTSIEVE_VERSION "\n");
    Launch full = unix({"--help"});
    full.stdout_path = "/dev/full";
    const Exit r = run(full);
    EXPECT_EQ(r.err, "txtsieve: standard output: cannot write: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

// True for a status line: "N page(s)  X MB  Y MB/s  M:SS", then the page's
// name where `named` allows one, and blanks.
bool looks_like_status(const std::string& line, bool named) {
    // Reading word by word makes the number of blanks between the fields irrelevant, and likewise
    // the blanks that fill the line up at its end.
    std::istringstream words(line);
    std::string pages, noun, mb, mb_unit, rate, rate_unit, time, name;
    words >> pages >> noun >> mb >> mb_unit >> rate >> rate_unit >> time;
    const auto number = [](const std::string& w) { return !w.empty() && w.find_first_not_of("0123456789.") == std::string::npos; };
    const std::size_t colon = time.find(':');
    // At least one digit before the colon and exactly two characters after it. For 0:07 the colon
    // is at 1 and the size is 4, which is 1 + 3; a time such as 0:7 is turned down.
    const bool clock = colon != std::string::npos && colon > 0 && time.size() == colon + 3 && number(time.substr(0, colon)) &&
                       number(time.substr(colon + 1));
    if (!(number(pages) && (noun == "page" || noun == "pages") && number(mb) && mb_unit == "MB" && number(rate) &&
          rate_unit == "MB/s" && clock))
        return false;
    // With named false, one more word makes the line invalid. With named true the rest is not
    // looked at, so a page name containing blanks passes too.
    return named || !(words >> name);
}

TEST_F(UnixCli, ProgressRedrawsOneLineAndKeepsFailuresApart) {
    Launch l = unix({"--progress", "a.htm", "nope.htm", "b.htm"});
    l.capture_to_files = true;
    const Exit r = run(l);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    const std::string& e = r.err;
    const std::string failure = "txtsieve: nope.htm: cannot open: No such file or directory\n";
    ASSERT_TRUE(e.starts_with("\r")) << e;
    ASSERT_TRUE(e.ends_with("\n")) << e;
    // Carriage returns part the updates; only the failure and the last line end in a line feed.
    const auto at = e.find(failure);
    ASSERT_NE(at, std::string::npos) << e;
    // Looking one character back is within the string, because it was shown above to begin with a
    // carriage return, so the failure cannot be at position 0.
    EXPECT_EQ(e[at - 1], '\r') << "the failure starts at the line's start";
    EXPECT_EQ(e[at + failure.size()], '\r') << "and the status line is drawn again below it";
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 2) << e;
    // Everything after the last carriage return, which still includes the closing line feed; the
    // next line cuts that off before parsing. The count must be 3, so the page that could not be
    // opened is counted as well.
    const std::string last = e.substr(e.rfind('\r') + 1);
    EXPECT_TRUE(last.starts_with("3 pages ") && looks_like_status(last.substr(0, last.size() - 1), false)) << last;
    // Starts behind the first carriage return and takes the piece before each later one; the piece
    // after the last was checked above. A piece may be a status line, the failure with its line
    // feed, or blanks that wipe the line. An empty piece counts as blank.
    std::size_t from = 1;
    for (std::size_t cr; (cr = e.find('\r', from)) != std::string::npos; from = cr + 1) {
        const std::string update = e.substr(from, cr - from);
        SCOPED_TRACE(update);
        const bool blank = update.find_first_not_of(' ') == std::string::npos;
        EXPECT_TRUE(blank || update == failure || looks_like_status(update, true));
    }
}

TEST_F(UnixCli, ParallelJobsGiveTheSameFilesAndOrderedFailures) {
    // Pages of very different sizes, so that they finish out of order.
    std::string list, failures;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "p" + std::to_string(i) + ".htm";
        list += name + "\n";
        // True for 4, 13, 22, 31, 40 and 49. These pages are listed but not written, so their
        // messages, collected here in list order, are the whole of the expected standard error.
        if (i % 9 == 4) {
            failures += "txtsieve: " + name + ": cannot open: No such file or directory\n";
            continue;
        }
        std::string page = "<h1>Page " + std::to_string(i) + "</h1>";
        // Every fifth page gets 20,000 paragraphs, the others as many as their number, so p1 with
        // one paragraph is finished long before p0 when both are started together.
        const int repeat = i % 5 == 0 ? 20000 : i;
        for (int k = 0; k < repeat; ++k) page += "<p>line &amp; <a href=\"l" + std::to_string(k) + "\">link</a></p>\n";
        write_file(dir.path(name), page);
    }
    // The copy is taken while there are no outputs yet. The run with one job works in it and gives
    // the files that the parallel runs must match.
    TempDir serial;
    for (const auto& e : fs::directory_iterator(dir.path()))
        fs::copy_file(e.path(), serial.path(e.path().filename().string()));

    Launch one = unix({"-j", "1"}, list);
    one.dir = serial.path();
    const Exit r1 = run(one);
    EXPECT_EQ(r1.err, failures);
    EXPECT_EQ(r1.status, 1);
    for (const auto& args : {std::vector<std::string>{"-j", "4"}, std::vector<std::string>{"--jobs=0"}}) {
        SCOPED_TRACE(args.back());
        remove_outputs();
        const Exit r4 = run(unix(args, list));
        EXPECT_EQ(r4.err, failures) << "in list order";
        EXPECT_EQ(r4.status, 1);
        EXPECT_EQ(tree(dir.path()), tree(serial.path()));
    }

    // With --fail-fast no page starts after the first failure: whatever was
    // told (at least that failure) is failures of the list, in list order.
    remove_outputs();
    const Exit rf = run(unix({"-j", "4", "--fail-fast"}, list));
    EXPECT_EQ(rf.status, 1);
    EXPECT_FALSE(rf.err.empty());
    std::size_t at = 0, last = 0;
    for (std::size_t lf = rf.err.find('\n'); lf != std::string::npos; at = lf + 1, lf = rf.err.find('\n', at)) {
        const std::string line = rf.err.substr(at, lf - at + 1);
        // The position of the line within the expected failures stands for its place in the list,
        // so positions that do not go down mean list order. The colon after the page's name keeps
        // p4 from being found in the line of p40.
        const std::size_t where = failures.find(line);
        EXPECT_NE(where, std::string::npos) << "a failure of the list: " << line;
        EXPECT_GE(where, last) << "in list order: " << line;
        last = where;
    }
}

// A signal right after an output is opened, before the open returns: no
// output of an unfinished page survives, beside the pages, beneath -o, in
// the filter and under -j, and one not yet opened is never touched.
TEST_F(UnixCli, ASignalRightAfterAnOutputIsOpenedStillRemovesIt) {
    fs::create_directories(dir.path("a"));
    fs::create_directories(dir.path("victim"));
    fs::create_directories(dir.path("out/a"));
    write_file(dir.path("a/p.htm"), "P");
    std::vector<std::string> many = {"-j", "8"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "m" + std::to_string(i) + ".htm";
        std::string page;
        for (int k = 0; k < i * 200; ++k) page += "<p>m " + std::to_string(k) + " <a href=x>x</a>\n";
        write_file(dir.path(name), page);
        many.push_back(name);
    }
    // What each of them gives when nothing interrupts.
    ASSERT_EQ(run(unix(many)).status, 0);
    std::map<std::string, std::string> complete;
    for (const auto& [name, bytes] : tree(dir.path()))
        if (name.starts_with("m") && (name.ends_with(".txt") || name.ends_with(".url"))) complete[name] = bytes;
    ASSERT_EQ(complete.size(), 80u);
    remove_outputs();
    many.insert(many.begin() + 22, "a/p.htm");
    const struct {
        std::vector<std::string> args;
        const char* at;
        const char* swap;   // "FOLDER TARGET" moved aside for a link, or ""
        const char* where;  // the page's outputs: this folder, or FOLDER.old when swapped
        std::set<std::string> left;
        bool to_thread = false;  // the signal sent to the thread that opened the output
        const char* cwd = "";    // the run's working folder, when not the test's
    } cases[] = {
        {{"a.htm", "a/p.htm", "b.htm"}, "p.htm.txt", "", "a", {"p.htm", "p.htm.url"}},
        {{"a.htm", "a/p.htm", "b.htm"}, "p.htm.url", "", "a", {"p.htm"}},
        {{"a.htm", "a/p.htm", "b.htm"}, "p.htm.url", "a victim", "a.old", {"p.htm"}},
        {{"-o", "out", "a.htm", "a/p.htm", "b.htm"}, "(unnamed)", "", "out/a", {"p.htm.url"}},
        // Beneath -o the outputs are written under hidden names: the earlier ones stay.
        {{"-o", "out", "a.htm", "a/p.htm", "b.htm"}, "(unnamed)", "out/a ../victim", "out/a.old", {"p.htm.url"}},
        {many, "p.htm.url", "", "a", {"p.htm"}},
        {many, "p.htm.url", "", "a", {"p.htm"}, true},
        // A page in the working folder: its outputs there, whatever becomes of its path.
        {{"p.htm"}, "p.htm.txt", "", "a", {"p.htm", "p.htm.url"}, false, "a"},
        {{"./p.htm"}, "p.htm.url", "../a ../victim", "a.old", {"p.htm"}, false, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " " + c.swap + " " + c.args[0] + (c.to_thread ? " to the thread" : ""));
        for (const char* folder : {"a", "out/a"}) write_file(dir.path(std::string(folder) + "/p.htm.url"), "earlier");
        write_file(dir.path("victim/p.htm.txt"), "victim's");
        write_file(dir.path("victim/p.htm.url"), "victim's");
        Launch l = signal_after_open(unix(c.args), c.at, c.swap, c.to_thread);
        if (*c.cwd) l.dir = dir.path(c.cwd);
        const Exit r = run(l);
        EXPECT_EQ(r.signal, SIGTERM);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path(c.where))) left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.left);
        for (const std::string& name : left) {
            if (name.ends_with(".url")) {
                EXPECT_EQ(file(std::string(c.where) + "/" + name), "earlier");
            }
        }
        EXPECT_EQ(file("victim/p.htm.txt"), "victim's");
        EXPECT_EQ(file("victim/p.htm.url"), "victim's");
        // Under -j, the other pages' outputs that are there are complete.
        for (const auto& [name, bytes] : tree(dir.path())) {
            if (complete.count(name)) {
                EXPECT_EQ(bytes, complete[name]) << name;
            }
        }
        if (*c.swap) {
            const std::string folder =
                (fs::path(c.cwd) / std::string(c.swap).substr(0, std::string(c.swap).find(' '))).lexically_normal();
            fs::remove(dir.path(folder));
            fs::rename(dir.path(folder + ".old"), dir.path(folder));
        }
        remove_outputs();
    }

    // The filter's link list.
    write_file(dir.path("l.url"), "earlier");
    const Exit r = run(signal_after_open(unix({"--links=l.url", "-"}, file("a.htm")), "l.url"));
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(exists("l.url"));
}

TEST_F(UnixCli, ALinkListThatIsThePageOrTheTextIsRefused) {
    // The second name differs from the page's, and standard input has no name at all, so the clash
    // has to be found from the identity of the open files.
    ASSERT_EQ(::symlink("a.htm", dir.path("to-page").c_str()), 0);
    const std::string page = file("a.htm");
    for (const char* links : {"a.htm", "to-page"}) {
        SCOPED_TRACE(links);
        Launch l = unix({std::string("--links=") + links, "-"});
        l.stdin_fd = ::open(dir.path("a.htm").c_str(), O_RDONLY | O_CLOEXEC);
        const Exit r = run(l);
        ::close(l.stdin_fd);
        EXPECT_EQ(r.err, std::string("txtsieve: standard input: output is the page itself: ") + links + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file("a.htm"), page) << "the page is untouched";
    }

    // Standard output appended to the page: the text would be read back as
    // page without end. With --links or without.
    for (const bool with_links : {false, true}) {
        SCOPED_TRACE(with_links);
        Launch l = unix(with_links ? std::vector<std::string>{"--links=l.url", "-"} : std::vector<std::string>{"-"});
        l.stdin_fd = ::open(dir.path("a.htm").c_str(), O_RDONLY | O_CLOEXEC);
        // Opened for appending and without truncation, so the page is whole when the run starts
        // and a single byte written would show up at its end.
        l.stdout_fd = ::open(dir.path("a.htm").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const Exit r = run(l);
        ::close(l.stdin_fd);
        ::close(l.stdout_fd);
        EXPECT_EQ(r.err, "txtsieve: standard input: output is the page itself: standard output\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file("a.htm"), page) << "the page is untouched";
        EXPECT_FALSE(exists("l.url")) << "nothing is written";
    }

    const std::string refused = "txtsieve: standard input: refused: the link list is the standard output\n";
    // Standard output a pipe, and a file.
    Exit r = run(unix({"--links=/dev/stdout", "-"}, page));
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    for (const char* links : {"/dev/stdout", "both.txt"}) {
        SCOPED_TRACE(links);
        // Put back for each pass, so that finding the file empty proves that the redirection
        // really opened it and that the run added nothing.
        write_file(dir.path("both.txt"), "earlier");
        Launch l = unix({std::string("--links=") + links, "-"}, page);
        l.stdout_path = dir.path("both.txt");
        r = run(l);
        EXPECT_EQ(r.err, refused);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file("both.txt"), "") << "emptied by the shell's redirection, written by neither";
    }
    // Another pipe, and a device, stay allowed.
    r = run(unix({"--links=/dev/stderr", "-"}, page));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, a_txt);
    EXPECT_EQ(r.err, a_url);
    r = run(unix({"--links=/dev/null", "-"}, page));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, a_txt);
}

// Beside the page two outputs that are one file are refused; beneath the
// folder each is replaced by a file of its own.
TEST_F(UnixCli, TwoOutputsThatAreOneFileAreRefused) {
    fs::create_directories(dir.path("out"));
    for (const std::string folder : {"", "out/"}) {
        SCOPED_TRACE(folder);
        write_file(dir.path(folder + "a.htm.txt"), "earlier");
        ASSERT_EQ(::link(dir.path(folder + "a.htm.txt").c_str(), dir.path(folder + "a.htm.url").c_str()), 0);
        std::vector<std::string> args = {"a.htm", "b.htm"};
        if (!folder.empty()) args.insert(args.begin(), {"-o", "out"});
        const Exit r = run(unix(args));
        if (folder.empty()) {
            EXPECT_EQ(r.err, "txtsieve: a.htm: refused: a.htm.txt and a.htm.url are one file\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(file(folder + "a.htm.txt"), "earlier") << "neither written";
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(file(folder + "a.htm.txt"), a_txt);
            EXPECT_EQ(file(folder + "a.htm.url"), a_url);
        }
        EXPECT_EQ(file(folder + "b.htm.txt"), b_txt) << "the run goes on";
    }
}

// Where neither output is there both are made new at once; where one of
// them is, text file or link list, it is looked at as ever before either is
// written, and a page refused leaves no output it made.
TEST_F(UnixCli, AnExistingOutputIsCheckedWhicheverItIs) {
    fs::create_directories(dir.path("out"));
    fs::create_directories(dir.path("outside"));
    const std::string page = file("a.htm");
    // After a page whose outputs were there (b.htm's, an earlier run's),
    // beneath the folder what is there is looked at before the next page is
    // read; else once the outputs are complete: the same either way.
    for (const auto& [folder, after_b] : {std::pair{std::string(), false}, std::pair{std::string("out/"), false},
                                          std::pair{std::string("out/"), true}}) {
        SCOPED_TRACE(after_b ? "after b.htm" : "first");
        std::vector<std::string> args = after_b ? std::vector<std::string>{"b.htm", "a.htm"}
                                                : std::vector<std::string>{"a.htm", "b.htm"};
        if (!folder.empty()) args.insert(args.begin(), {"-o", "out"});
        const auto clean = [&, &folder = folder, after_b = after_b] {
            for (const char* name : {"a.htm.txt", "a.htm.url", "b.htm.txt", "b.htm.url"}) fs::remove(dir.path(folder + name));
            if (after_b) {
                write_file(dir.path(folder + "b.htm.txt"), "earlier");
                write_file(dir.path(folder + "b.htm.url"), "earlier");
            }
        };
        for (const std::string ext : {".txt", ".url"}) {
            const std::string output = folder + "a.htm" + ext;
            const std::string other = folder + (ext == ".txt" ? "a.htm.url" : "a.htm.txt");
            const std::string& bytes = ext == ".txt" ? a_txt : a_url;
            SCOPED_TRACE(output);
            clean();
            ASSERT_EQ(::link(dir.path("a.htm").c_str(), dir.path(output).c_str()), 0);
            Exit r = run(unix(args));
            EXPECT_EQ(r.err, "txtsieve: a.htm: output is the page itself: " + output + "\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(file("a.htm"), page);
            EXPECT_FALSE(exists(other)) << "nothing of the refused page";
            EXPECT_EQ(file(folder + "b.htm.txt"), b_txt) << "the run goes on";

            // A second link: replaced beneath the folder, written through beside the page.
            clean();
            write_file(dir.path("outside/x"), "outside");
            ASSERT_EQ(::link(dir.path("outside/x").c_str(), dir.path(output).c_str()), 0);
            r = run(unix(args));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(file(output), bytes);
            EXPECT_EQ(file("outside/x"), folder.empty() ? bytes : "outside");

            // A symbolic link: followed beside the page, refused beneath the folder.
            clean();
            write_file(dir.path("outside/y"), "outside");
            ASSERT_EQ(::symlink(dir.path("outside/y").c_str(), dir.path(output).c_str()), 0);
            r = run(unix(args));
            if (folder.empty()) {
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(file("outside/y"), bytes);
            } else {
                EXPECT_EQ(r.err, "txtsieve: a.htm: cannot create " + output + ": Too many levels of symbolic links\n");
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(file("outside/y"), "outside");
                EXPECT_FALSE(exists(other)) << "nothing of the refused page";
            }
            EXPECT_TRUE(fs::is_symlink(dir.path(output)));
        }
        clean();
    }
}

TEST_F(UnixCli, ASecondLinkBeneathTheOutputFolderIsReplaced) {
    fs::create_directories(dir.path("out/site"));
    fs::create_directories(dir.path("outside"));
    fs::create_directories(dir.path("site"));
    write_file(dir.path("site/a.htm"), file("a.htm"));
    write_file(dir.path("outside/a.htm.txt"), "outside");
    ASSERT_EQ(::link(dir.path("outside/a.htm.txt").c_str(), dir.path("out/site/a.htm.txt").c_str()), 0);
    Exit r = run(unix({"-o", "out", "site/a.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("out/site/a.htm.txt"), a_txt);
    EXPECT_EQ(file("outside/a.htm.txt"), "outside") << "no file outside the folder changes";
    struct stat st;
    // A single link proves that the output is a new file. Had the old one been rewritten in place,
    // it would still count the name in outside.
    ASSERT_EQ(::stat(dir.path("out/site/a.htm.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);

    // Beside the pages a link is written through, as ever.
    ASSERT_EQ(::link(dir.path("outside/a.htm.txt").c_str(), dir.path("site/a.htm.txt").c_str()), 0);
    r = run(unix({"site/a.htm"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("outside/a.htm.txt"), a_txt);
}

TEST_F(UnixCli, AFifoOrSocketOutputIsRefusedAndTheRunGoesOn) {
    fs::create_directories(dir.path("out"));
    for (const std::string folder : {"", "out/"}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(folder + " -j " + jobs);
            remove_outputs();
            // Opening a FIFO for writing normally blocks until somebody reads it. No one does
            // here, so a run that opened it that way would hang, which the check on timed_out
            // would show.
            ASSERT_EQ(::mkfifo(dir.path(folder + "a.htm.url").c_str(), 0666), 0);
            std::vector<std::string> args = {"-j", jobs, "a.htm", "b.htm"};
            if (!folder.empty()) args.insert(args.begin(), {"-o", "out"});
            const Exit r = run(unix(args));
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.err, "txtsieve: a.htm: cannot create " + folder + "a.htm.url: Not a regular file\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(exists(folder + "a.htm.txt")) << "the failed page leaves nothing";
            EXPECT_EQ(file(folder + "b.htm.txt"), b_txt);
            struct stat st;
            ASSERT_EQ(::lstat(dir.path(folder + "a.htm.url").c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays";
            fs::remove(dir.path(folder + "a.htm.url"));
            // Empties out/ for the next pass, which remove_outputs() does not do: b.htm's outputs
            // from this run would otherwise be found there and hide a page that was not converted.
            for (const auto& e : fs::directory_iterator(dir.path("out"))) fs::remove(e.path());
        }
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.path("b.htm.txt").c_str());
    // Binding makes a socket entry in the folder under the output's name. Closing the descriptor
    // does not take it away, so it has to be removed before the device is tried under the same
    // name.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const Exit r = run(unix({"b.htm"}));
    ::close(s);
    EXPECT_EQ(r.err, "txtsieve: b.htm: cannot create b.htm.txt: Not a regular file\n");
    EXPECT_EQ(r.status, 1);
    // A device is written to.
    fs::remove(dir.path("b.htm.txt"));
    ASSERT_EQ(::symlink("/dev/null", dir.path("b.htm.txt").c_str()), 0);
    EXPECT_EQ(run(unix({"b.htm"})).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path("b.htm.txt")));
}

// An output folder that cannot be had fails each page as the failure format
// says, with status 1 (not a usage error's 2).
TEST_F(UnixCli, AnUnusableOutputFolderFailsEachPage) {
    write_file(dir.path("afile"), "");
    // In the first case the folder's name belongs to a regular file, in the second such a file
    // stands on the way to it; both give ENOTDIR. The missing pages are still reported as missing,
    // so a page is opened before its output folder is tried.
    for (const std::string folder : {"afile", "afile/sub"}) {
        SCOPED_TRACE(folder);
        const Exit r = run(unix({"-o", folder, "a.htm", "nope.htm", "d/b.htm"}));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "txtsieve: a.htm: cannot create " + folder + "/a.htm.txt: Not a directory\n"
                         "txtsieve: nope.htm: cannot open: No such file or directory\n"
                         "txtsieve: d/b.htm: cannot open: No such file or directory\n");
        EXPECT_EQ(r.status, 1);
    }
    const Exit r = run(unix({"--fail-fast", "-o", "afile", "a.htm", "b.htm"}));
    EXPECT_EQ(r.err, "txtsieve: a.htm: cannot create afile/a.htm.txt: Not a directory\n");
    EXPECT_EQ(r.status, 1);
}

// The folders a page's outputs needed beneath -o go again when the page fails.
TEST_F(UnixCli, AFailedPageLeavesNoFolderItMade) {
    fs::create_directories(dir.path("out/proc"));
    Exit r = run(unix({"-o", "out", "/proc/self/mem", "a.htm"}));
    EXPECT_EQ(r.err, "txtsieve: /proc/self/mem: cannot read: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_directory(dir.path("out/proc"))) << "there before the run";
    EXPECT_FALSE(exists("out/proc/self"));
    EXPECT_EQ(file("out/a.htm.txt"), a_txt);

    fs::remove_all(dir.path("out"));
    r = run(unix({"-o", "out", "/proc/self/mem"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out")) << "out/proc, out/proc/self and out, which the run made, go";
}

// --- Outputs written under a hidden name and renamed into place; two names
// that would write one output; the folders a run made and left empty. ---

// The names in `folder` of the form an output is written under until it is
// complete: "." NAME ".txtsieve-" and six letters or digits.
std::set<std::string> hidden_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        const std::size_t mark = name.size() < 18 ? std::string::npos : name.size() - 16;
        if (name[0] != '.' || mark == std::string::npos || name.compare(mark, 10, ".txtsieve-") != 0) continue;
        if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(mark) + 10, name.end(),
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            names.insert(name);
    }
    return names;
}

// Beneath -o the folder of a page's outputs stays open for the next pages of
// that folder; one that a failed page made and removed is made again for
// the page after it, whichever job holds it.
TEST_F(UnixCli, AFolderRemovedByAFailedPageIsMadeAgainForTheNext) {
    const std::string small = "<p>A page</p><a href=\"b.htm\">to b</a>\r\n";
    const std::string big = small + std::string(200, ' ');
    const std::vector<std::pair<std::string, const std::string*>> pages = {
        {"d/e/big.htm", &big}, {"d/e/a.htm", &small}, {"d/e/big2.htm", &big}, {"d/e/b.htm", &small},
        {"d/f/big.htm", &big}, {"d/f/c.htm", &small}, {"d/e/c.htm", &small}};
    std::string list, errors;
    for (const auto& [name, bytes] : pages) {
        fs::create_directories(fs::path(dir.path(name)).parent_path());
        write_file(dir.path(name), *bytes);
        list += name + "\n";
        if (bytes == &big) errors += "txtsieve: " + name + ": refused: larger than 100\n";
    }
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(dir.path("out"));
        const Exit r = run(unix({"-o", "out", "--max-page-size=100", "-j", jobs}, list));
        EXPECT_EQ(r.err, errors);
        EXPECT_EQ(r.status, 1);
        for (const char* made : {"out/d/e/a.htm", "out/d/e/b.htm", "out/d/f/c.htm", "out/d/e/c.htm"}) {
            EXPECT_EQ(file(std::string(made) + ".txt"), a_txt) << made;
            EXPECT_EQ(file(std::string(made) + ".url"), a_url) << made;
        }
        EXPECT_FALSE(exists("out/d/e/big.htm.txt") || exists("out/d/f/big.htm.txt"));
        EXPECT_EQ(hidden_in(dir.path("out/d/e")), std::set<std::string>{});
    }
}

class Renamed : public UnixCli {
protected:
    void SetUp() override {
        UnixCli::SetUp();
        fs::create_directories(dir.path("a"));
        fs::create_directories(dir.path("out/a"));
        write_file(dir.path("a/p.htm"), "<p>P <a href=x>x</a>");
        write_file(dir.path("a/f.warc"), warc::testing::html_response("http://a/", "<p>one"));
    }
    // Each contender: how it is run, the folder of its outputs, their names.
    struct Contender {
        std::vector<std::string> args;
        std::string folder;
        std::vector<std::string> outputs;
        bool named = true;  // written under a hidden name; else in an unnamed file
    };
    const Contender pages_beneath{{"-o", "out", "a/p.htm"}, "out/a", {"p.htm.txt", "p.htm.url"}, false};
    const Contender warc_beneath{{"--warc", "-o", "out", "a/f.warc"}, "out/a", {"f.warc.jsonl"}};
    const Contender warc_beside{{"--warc", "a/f.warc"}, "a", {"f.warc.jsonl"}};
};

// Killed while an output is written (SIGKILL: nothing can clean up), the
// earlier outputs stand as they were and the partial one is a hidden name;
// a signal the command handles removes that too; a run that ends puts the
// new outputs in place and leaves no hidden name.
TEST_F(Renamed, AKilledRunLeavesNoOutputThatLooksWhole) {
    Contender pages_named = pages_beneath;
    pages_named.named = true;  // as on a file system without unnamed files
    for (const Contender& c : {pages_beneath, pages_named, warc_beneath, warc_beside}) {
        for (const bool kill : {true, false}) {
            SCOPED_TRACE(c.args[0] + " " + c.folder + (c.named ? " named" : "") + (kill ? " SIGKILL" : " SIGTERM"));
            for (const std::string& out : c.outputs) write_file(dir.path(c.folder + "/" + out), "earlier");
            Launch l = signal_after_open(unix(c.args), c.named ? c.outputs[0] : "(unnamed)");
            if (kill) l.env["TXTSIEVE_SHIM_KILL"] = "1";
            if (c.named) l.env["TXTSIEVE_SHIM_NAMED"] = "1";
            const Exit r = run(l);
            EXPECT_EQ(r.signal, kill ? SIGKILL : SIGTERM);
            for (const std::string& out : c.outputs) {
                EXPECT_EQ(file(c.folder + "/" + out), "earlier") << out;
            }
            const std::set<std::string> hidden = hidden_in(dir.path(c.folder));
            if (kill && c.named) {
                ASSERT_EQ(hidden.size(), 1u);
                EXPECT_TRUE(hidden.begin()->starts_with("." + c.outputs[0] + ".txtsieve-")) << *hidden.begin();
                fs::remove(dir.path(c.folder + "/" + *hidden.begin()));
            } else {
                EXPECT_EQ(hidden, std::set<std::string>{});
            }
        }
        const Exit r = run(unix(c.args));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        for (const std::string& out : c.outputs) {
            EXPECT_NE(file(c.folder + "/" + out), "earlier") << out;
        }
        EXPECT_EQ(hidden_in(dir.path(c.folder)), std::set<std::string>{});
    }
    EXPECT_EQ(file("out/a/p.htm.txt"), "P x\r\n\r\n");
    EXPECT_EQ(file("out/a/f.warc.jsonl"), file("a/f.warc.jsonl"));

    // Outputs not there before: killed in an unnamed file, nothing is left;
    // where the system has none, a hidden name only.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        fs::remove_all(dir.path("out"));
        Launch l = signal_after_open(unix(pages_beneath.args), named ? "p.htm.txt" : "(unnamed)");
        l.env["TXTSIEVE_SHIM_KILL"] = "1";
        if (named) l.env["TXTSIEVE_SHIM_NAMED"] = "1";
        EXPECT_EQ(run(l).signal, SIGKILL);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path("out/a"))) left.insert(e.path().filename().string());
        EXPECT_EQ(left.size(), named ? 1u : 0u);
        EXPECT_EQ(hidden_in(dir.path("out/a")), left);
        l.env.erase("TXTSIEVE_SHIM_AT");
        l.env.erase("TXTSIEVE_SHIM_KILL");
        const Exit r = run(l);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file("out/a/p.htm.txt"), "P x\r\n\r\n");
    }
}

// What an output replaced by rename keeps: nothing of the file it replaces.
// It is a new file, of the run's user, with 0666 less the umask, and another
// link to the old one keeps the old bytes. Beside a WARC file an output that
// is a symbolic link is written through, as beside the pages.
TEST_F(Renamed, AReplacedOutputIsANewFile) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Contender& c : {pages_beneath, warc_beneath, warc_beside}) {
        SCOPED_TRACE(c.args[0] + " " + c.folder);
        const std::string output = c.folder + "/" + c.outputs[0];
        write_file(dir.path(output), "earlier");
        ASSERT_EQ(::chmod(dir.path(output).c_str(), 0600), 0);
        ASSERT_EQ(::link(dir.path(output).c_str(), dir.path(c.folder + "/other").c_str()), 0);
        const Exit r = run(unix(c.args));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        struct stat st;
        ASSERT_EQ(::lstat(dir.path(output).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_NE(file(output), "earlier");
        EXPECT_EQ(file(c.folder + "/other"), "earlier");
        fs::remove(dir.path(c.folder + "/other"));
    }
    fs::remove(dir.path("a/f.warc.jsonl"));
    write_file(dir.path("target"), "earlier");
    ASSERT_EQ(::symlink("../target", dir.path("a/f.warc.jsonl").c_str()), 0);
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link");
        if (dangling) fs::remove(dir.path("target"));
        const Exit r = run(unix(warc_beside.args));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(fs::is_symlink(dir.path("a/f.warc.jsonl")));
        EXPECT_EQ(file("target"), file("out/a/f.warc.jsonl"));
    }
}

// A page or WARC file that fails beneath the folder (here past the file-size
// limit) leaves the earlier outputs as they were, and no hidden name.
TEST_F(Renamed, AFailureLeavesTheEarlierOutputsWhole) {
    std::string page;
    for (int i = 0; i < 40; ++i) page += "<p>" + std::string(60, 'w') + "</p>\n";  // 2.5 KB of text
    write_file(dir.path("a/p.htm"), page);
    write_file(dir.path("a/f.warc"), warc::testing::html_response("http://a/", page));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {pages_beneath.args, "txtsieve: a/p.htm: cannot write out/a/p.htm.txt: File too large\n"},
        {{"-j", "2", "-o", "out", "a/p.htm"}, "txtsieve: a/p.htm: cannot write out/a/p.htm.txt: File too large\n"},
        {warc_beneath.args, "txtsieve: a/f.warc: cannot write out/a/f.warc.jsonl: File too large\n"},
        {warc_beside.args, "txtsieve: a/f.warc: cannot write a/f.warc.jsonl: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        for (const char* out : {"out/a/p.htm.txt", "out/a/p.htm.url", "out/a/f.warc.jsonl", "a/f.warc.jsonl"})
            write_file(dir.path(out), "earlier");
        Launch l = unix(c.args);
        l.file_size = 1 << 10;
        const Exit r = run(l);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        for (const char* out : {"out/a/p.htm.txt", "out/a/p.htm.url", "out/a/f.warc.jsonl", "a/f.warc.jsonl"}) {
            EXPECT_EQ(file(out), "earlier") << out;
        }
        EXPECT_EQ(hidden_in(dir.path("out/a")), std::set<std::string>{});
        EXPECT_EQ(hidden_in(dir.path("a")), std::set<std::string>{});
    }
}

// Operands whose outputs are one path after the command's mapping are a
// usage error before anything is written; operands that differ so are not,
// though they be one file.
TEST_F(UnixCli, OperandsThatWouldWriteOneOutputAreAUsageError) {
    fs::create_directories(dir.path("d"));
    write_file(dir.path("d/q.htm"), "Q");
    write_file(dir.path("d/q.warc"), warc::testing::html_response("http://a/", "<p>one"));
    const std::string abs = dir.path("d/q.htm");  // from the root, its relative form is abs without the "/"
    const std::string rel = abs.substr(1);
    const std::string wabs = dir.path("d/q.warc"), wrel = wabs.substr(1);
    const struct {
        std::vector<std::string> args;
        std::string problem;
        bool from_root = false;
    } refused[] = {
        {{"-o", dir.path("new"), abs, rel}, abs + " and " + rel + " would both write " + dir.path("new/") + rel + ".txt",
         true},
        {{"-j", "2", "-o", "new/", "a.htm", "b.htm", "./d/../a.htm", ".//a.htm"},
         "a.htm and .//a.htm would both write new/a.htm.txt"},
        {{"a.htm", "d/q.htm", "./a.htm"}, "a.htm and ./a.htm would both write a.htm.txt"},
        {{"d/q.htm", "d//q.htm"}, "d/q.htm and d//q.htm would both write d/q.htm.txt"},
        {{"a.htm", "a.htm"}, "a.htm and a.htm would both write a.htm.txt"},
        {{"--warc", "-o", dir.path("new"), wabs, wrel},
         wabs + " and " + wrel + " would both write " + dir.path("new/") + wrel + ".jsonl", true},
        {{"--warc", "--gzip", "-j", "2", "d/q.warc", "./d/q.warc"},
         "d/q.warc and ./d/q.warc would both write d/q.warc.jsonl.gz"},
    };
    const auto before = tree(dir.path());
    for (const auto& c : refused) {
        SCOPED_TRACE(c.problem);
        Launch l = unix(c.args);
        if (c.from_root) l.dir = "/";
        const Exit r = run(l);
        EXPECT_EQ(r.err, "txtsieve: " + c.problem + "\nTry 'txtsieve --help'.\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(tree(dir.path()), before) << "nothing written";
        EXPECT_FALSE(exists("new")) << "not even the output folder";
    }
    // Two paths of one file that differ after the mapping: two outputs.
    ASSERT_EQ(::symlink("d", dir.path("e").c_str()), 0);
    const Exit r = run(unix({"d/q.htm", "e/q.htm"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A name on standard input whose output an earlier name took fails as a
// page, in the list's order, and the earlier output is whole, under any -j.
TEST_F(UnixCli, ANameWhoseOutputIsTakenFailsAsAPage) {
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
    write_file(dir.path("big.htm"), big);
    write_file(dir.path("big.warc"), warc::testing::html_response("http://a/", big));
    ASSERT_EQ(run(unix({"-o", "one", "big.htm"})).status, 0);
    ASSERT_EQ(run(unix({"--warc", "-o", "one", "big.warc"})).status, 0);
    const struct {
        std::vector<std::string> args;
        std::string list, err;
        std::string output;
    } cases[] = {
        {{"-o", "out"}, "big.htm\n./big.htm\nb.htm\n",
         "txtsieve: ./big.htm: refused: big.htm and ./big.htm would both write out/big.htm.txt\n", "big.htm.txt"},
        {{"-j", "4", "-o", "out"}, "big.htm\na.htm\n" + dir.path("big.htm") + "\n/big.htm\nb.htm\n",
         "txtsieve: /big.htm: refused: big.htm and /big.htm would both write out/big.htm.txt\n", "big.htm.txt"},
        {{"-j", "2"}, "big.htm\nb.htm\n.//big.htm\n",
         "txtsieve: .//big.htm: refused: big.htm and .//big.htm would both write big.htm.txt\n", "big.htm.txt"},
        {{"--warc", "-j", "2", "-o", "out"}, "big.warc\n/big.warc\n",
         "txtsieve: /big.warc: refused: big.warc and /big.warc would both write out/big.warc.jsonl\n",
         "big.warc.jsonl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        fs::remove_all(dir.path("out"));
        const Exit r = run(unix(c.args, c.list));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        const std::string where = c.args.back() == "out" ? "out/" : "";
        EXPECT_EQ(file(where + c.output), file("one/" + c.output)) << "the earlier output whole";
    }
}

// The folders a run made beneath -o, and -o's own, go when a signal ends the
// run before anything is in them, or when every page fails; folders that
// were there stay.
TEST_F(UnixCli, NoFolderTheRunMadeIsLeftEmpty) {
    fs::create_directories(dir.path("x/y"));
    write_file(dir.path("x/y/p.htm"), "P");
    write_file(dir.path("x/y/f.warc"), warc::testing::html_response("http://a/", "<p>one"));
    fs::create_directories(dir.path("there"));
    const struct {
        std::vector<std::string> args;
        const char* at;  // the output a signal comes after, or none
        const char* gone;
        int status = 1;
        bool named = false;  // no unnamed files: the outputs under hidden names
    } cases[] = {
        {{"-o", "new/out", "x/y/p.htm"}, "(unnamed)", "new"},
        {{"-o", "new/out", "x/y/p.htm"}, "p.htm.url", "new", 1, true},
        {{"-j", "4", "-o", "there", "nope.htm", "x/y/p.htm"}, "p.htm.txt", "there/x", 1, true},
        {{"--warc", "-o", "new", "x/y/f.warc"}, "f.warc.jsonl", "new"},
        {{"-o", "new/out", "nope.htm", "/proc/self/mem"}, nullptr, "new"},
        {{"-o", "there", "nope.htm", "/proc/self/mem"}, nullptr, "there/proc"},
        {{"--warc", "-o", "new/out", "nope.warc", "x"}, nullptr, "new"},
        {{"--warc", "-j", "2", "-o", "there", "x/y", "nope.warc"}, nullptr, "there/x"},
        {{"-o", "new"}, nullptr, "new", 0},  // no name at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + (c.at ? c.at : "fails"));
        Launch l = c.at ? signal_after_open(unix(c.args), c.at) : unix(c.args);
        if (c.named) l.env["TXTSIEVE_SHIM_NAMED"] = "1";
        const Exit r = run(l);
        if (c.at) {
            EXPECT_EQ(r.signal, SIGTERM);
        } else {
            EXPECT_EQ(r.status, c.status) << r.err;
        }
        EXPECT_FALSE(exists(c.gone));
        EXPECT_TRUE(fs::is_directory(dir.path("there")));
        EXPECT_TRUE(fs::is_empty(dir.path("there")));
    }
}

}  // namespace
}  // namespace txtsieve::testing
