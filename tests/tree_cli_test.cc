// -r, -R, --include and -c through the built binary: which files of a tree
// are pages, in what order, links and loops, outputs of an earlier run, and
// standard output in list order under -j, with its write errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "run_binary.h"
#include "streams/test_support.h"
#include "warc/warc_test_support.h"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file beneath `root` whose name ends with `suffix`, relative to it.
std::set<std::string> files_ending(const std::string& root, std::string_view suffix) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().string().ends_with(suffix)) found.insert(fs::relative(e.path(), root).string());
    return found;
}

class Trees : public ::testing::Test {
protected:
    // A page whose text is its own path, so that -c shows which pages came, in what order.
    void page(const std::string& path) const {
        fs::create_directories(fs::path(dir.path(path)).parent_path());
        write_file(dir.path(path), "<p>" + path + "</p>");
    }
    Launch cli(std::vector<std::string> args, std::string input = {}) const {
        return launch_in(dir.path(), std::move(args), std::move(input), 30s);
    }
    // The lines -c wrote: the pages' paths, as converted.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    TempDir dir;
};

TEST_F(Trees, PagesComeInByteOrderOfTheirWholePaths) {
    // '-' and '.' sort before '/': a folder's pages are not all before its
    // neighbours', and letter case sorts as bytes do.
    for (const char* p : {"t/a/z.htm", "t/a-b.html", "t/a.b/c.xhtml", "t/a/B.HTM", "t/a/a.Html", "t/ab.htm",
                          "t/A.htm", "t/a/sub/deep.htm"})
        page(p);
    // No pages: other suffixes, a FIFO, a folder named as a page is walked into.
    write_file(dir.path("t/notes.txt"), "<p>no</p>");
    write_file(dir.path("t/x.htmx"), "<p>no</p>");
    ASSERT_EQ(::mkfifo(dir.path("t/fifo.htm").c_str(), 0600), 0);
    page("t/dir.htm/in.htm");
    const std::vector<std::string> want = {"t/A.htm", "t/a-b.html", "t/a.b/c.xhtml", "t/a/B.HTM", "t/a/a.Html",
                                           "t/a/sub/deep.htm", "t/a/z.htm", "t/ab.htm", "t/dir.htm/in.htm"};
    ASSERT_TRUE(std::is_sorted(want.begin(), want.end()));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-r", "-c", "t"}, {"-rc", "t/"},
                                                {"--recursive", "--stdout", "-j", "4", "t"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const Exit r = run(cli(args));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        // "t/" as the operand: no doubled slash.
        EXPECT_EQ(lines(r.out), want);
    }
    // Names on standard input (lines and -0) are walked alike, and the
    // outputs go beside each page or are mirrored beneath -o.
    Exit r = run(cli({"-r"}, "t\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> beside;
    for (const std::string& p : want) beside.insert(p.substr(2) + ".txt");
    std::set<std::string> there = beside;
    there.insert("notes.txt");
    EXPECT_EQ(files_ending(dir.path("t"), ".txt"), there);
    EXPECT_EQ(read_file(dir.path("t/a/z.htm.txt")), "t/a/z.htm\n");
    r = run(cli({"-r", "-0", "-o", "out"}, std::string("t\0", 2)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_ending(dir.path("out/t"), ".txt"), beside);
}

TEST_F(Trees, OutputsAndTemporariesOfARunAreNoPages) {
    page("t/a.htm");
    page("t/b.txt");  // a page only by --include; with '*' it would be the output of a page "b"
    write_file(dir.path("t/.a.htm.txt.txtsieve-Ab12Cd"), "a temporary");
    write_file(dir.path("t/gone.htm.url"), "an output of a page since removed");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The second pass finds the first's outputs, and the output folder inside the tree.
        const Exit r = run(cli({"-r", "--include=*.txt", "--include=*.htm", "-o", "t/out", "t"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(files_ending(dir.path("t/out"), ".txt"), (std::set<std::string>{"t/a.htm.txt", "t/b.txt.txt"}));
        const Exit beside = run(cli({"-r", "--include=*.txt", "--include=*.htm", "t"}));
        EXPECT_EQ(beside.status, 0) << beside.err;
        EXPECT_EQ(files_ending(dir.path("t"), ".txt.txt"), (std::set<std::string>{"b.txt.txt", "out/t/b.txt.txt"}))
            << "b.txt is a page; b.txt.txt, its output, is none";
    }
    EXPECT_EQ(lines(run(cli({"-rc", "--include=*.txt", "--include=*.htm", "t"})).out),
              (std::vector<std::string>{"t/a.htm", "t/b.txt"}));
    EXPECT_EQ(lines(run(cli({"-rc", "--include=*", "t"})).out), std::vector<std::string>{"t/a.htm"});
}

TEST_F(Trees, IncludeReplacesThePatternsAndMatchesTheBaseName) {
    for (const char* p : {"t/a.htm", "t/b.md", "t/c.MD", "t/s/d.md", "t/e.txt"}) page(p);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> pages;
    } cases[] = {
        {{"--include=*.md"}, {"t/b.md", "t/s/d.md"}},  // as given: letter case counts
        {{"--include=*.md", "--include=*.[Mt]*"}, {"t/b.md", "t/c.MD", "t/e.txt", "t/s/d.md"}},
        {{"--include=s/*"}, {}},  // the base name has no '/'
        {{"--include", "?.htm"}, {"t/a.htm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Launch l = cli({"-r", "-c", "t"});
        l.args.insert(l.args.end(), c.args.begin(), c.args.end());
        const Exit r = run(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines(r.out), c.pages);
    }
}

TEST_F(Trees, LinksAreFollowedAsAskedAndEachPageIsTakenOnce) {
    page("t/a/p.htm");
    page("t/b.htm");
    page("elsewhere/e.htm");
    page("elsewhere/sub/f.htm");
    fs::create_directory_symlink("../elsewhere", dir.path("t/far"));       // a folder outside the tree
    fs::create_directory_symlink("..", dir.path("t/a/up"));                // a loop
    fs::create_directory_symlink("a", dir.path("t/again"));                // the same folder twice
    fs::create_symlink("../elsewhere/e.htm", dir.path("t/linked.htm"));   // a page outside
    fs::create_symlink("b.htm", dir.path("t/same.htm"));                   // a page reached twice
    fs::create_symlink("missing.htm", dir.path("t/dangling.htm"));
    fs::create_hard_link(dir.path("t/b.htm"), dir.path("t/c.htm"));        // one page under two names
    const std::string dangling = "txtsieve: t/dangling.htm: cannot open: No such file or directory\n";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> pages;
        std::string err;
    } cases[] = {
        // Without -R, links to folders are left; a link to a page is a page, taken once.
        {{"-r", "t"}, {"t/a/p.htm", "t/b.htm", "elsewhere/e.htm"}, dangling},
        {{"-R", "t"}, {"t/a/p.htm", "t/b.htm", "elsewhere/e.htm", "elsewhere/sub/f.htm"}, dangling},
        {{"--dereference-recursive", "-j", "3", "t"},
         {"t/a/p.htm", "t/b.htm", "elsewhere/e.htm", "elsewhere/sub/f.htm"}, dangling},
        // A folder named and also beneath another, a page named and also beneath.
        {{"-r", "t", "t/a", "t/b.htm", "elsewhere"},
         {"t/a/p.htm", "t/b.htm", "elsewhere/e.htm", "elsewhere/sub/f.htm"}, dangling},
        // An operand that is a link to a folder is walked, as grep -r does.
        {{"-r", "t/far"}, {"elsewhere/e.htm", "elsewhere/sub/f.htm"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Launch l = cli(c.args);
        l.args.push_back("-c");
        const Exit r = run(l);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, c.err) << "a dangling link of a page's name fails as a page";
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(lines(r.out), c.pages);
    }
    // The outputs are named after the first name met: e.htm's beside t/far/e.htm, which is elsewhere/e.htm.
    const Exit r = run(cli({"-R", "t"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files_ending(dir.path("t"), ".txt"), (std::set<std::string>{"a/p.htm.txt", "b.htm.txt"}));
    EXPECT_EQ(files_ending(dir.path("elsewhere"), ".txt"), (std::set<std::string>{"e.htm.txt", "sub/f.htm.txt"}));
    EXPECT_FALSE(fs::exists(dir.path("t/linked.htm.txt")));
}

TEST_F(Trees, AFolderThatCannotBeReadFailsAndTheWalkGoesOn) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    page("t/a/p.htm");
    page("t/b/q.htm");
    fs::permissions(dir.path("t/a"), fs::perms::none);
    const Exit r = run(cli({"-rc", "t"}));
    fs::permissions(dir.path("t/a"), fs::perms::owner_all);
    EXPECT_EQ(r.err, "txtsieve: t/a: cannot open: Permission denied\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out), std::vector<std::string>{"t/b/q.htm"});
}

// The walk holds a descriptor a level: past the limit on them a folder
// fails to open, is told, and the walk goes on beside it.
TEST_F(Trees, ATreeDeeperThanTheDescriptorsAllowFailsWhereItStopsAndGoesOn) {
    std::string deep = "t";
    for (int level = 0; level < 40; ++level) {
        deep += "/d";
        page(deep + "/a.htm");  // before d/ in byte order: the levels come top down
    }
    page("t/z.htm");
    Launch l = cli({"-rc", "t"});
    l.open_files = 24;
    const Exit r = run(l);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> failures = lines(r.err);
    ASSERT_FALSE(failures.empty());
    for (const std::string& f : failures) EXPECT_TRUE(f.ends_with(": cannot open: Too many open files")) << f;
    // The pages above the limit came in order, then the rest of the tree.
    const std::vector<std::string> got = lines(r.out);
    ASSERT_GE(got.size(), 2u);
    EXPECT_LT(got.size(), 41u);
    EXPECT_EQ(got.back(), "t/z.htm");
    std::string above = "t";
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        above += "/d";
        EXPECT_EQ(got[i], above + "/a.htm");
    }
}

TEST_F(Trees, UsageErrors) {
    page("t/p.htm");
    // An absolute and a relative name of two trees that mirror to one place beneath -o.
    const std::string relative = dir.path("t").substr(1);
    page(relative + "/p.htm");
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"-c", "-o", "out", "t/p.htm"}, "--output-dir does not apply to --stdout"},
        {{"--include=*.md", "t"}, "--include needs --recursive"},
        {{"-r", "--include=", "t"}, "the --include pattern is empty"},
        {{"-r", "-"}, "--recursive does not apply to the filter '-'"},
        {{"--links=l", "t/p.htm"}, "--links needs the filter '-' or --stdout"},
        {{"-r", "-o", "out", dir.path("t"), relative},
         dir.path("t/p.htm") + " and " + relative + "/p.htm would both write out/" + relative + "/p.htm.txt"},
        // Prefixes the new options made ambiguous.
        {{"--d", "t"}, "option '--d' is ambiguous"},
        {{"--in=x", "t"}, "option '--in=x' is ambiguous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const Exit r = run(cli(c.args));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "txtsieve: " + c.problem + "\nTry 'txtsieve --help'.\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(dir.path("out")) || fs::exists(dir.path("t/p.htm.txt")) || fs::exists(dir.path("l")));
    }
    // A prefix that is still one option's works.
    EXPECT_EQ(run(cli({"--rec", "--std", "t"})).out, "t/p.htm\n");
}

// -c writes what the filter would write for each page, one after another,
// however many jobs convert them and in whatever order they end.
TEST_F(Trees, StdoutConcatenatesInListOrderUnderJobs) {
    std::vector<std::string> names, texts;
    std::string want_text, want_links;
    for (int i = 0; i < 24; ++i) {
        // Large pages early, so that later ones end first and wait.
        const std::size_t words = i % 6 == 0 ? 400'000 : i % 3 == 0 ? 20'000 : 3;
        std::string body = "<p>";
        for (std::size_t w = 0; w < words; ++w) body += "w" + std::to_string(i) + " ";
        body += "</p><a href=\"http://x/" + std::to_string(i) + "\">l</a>";
        const std::string name = "p" + std::to_string(i) + ".htm";
        write_file(dir.path(name), body);
        names.push_back(name);
        Launch filter = cli({"--links=one.url", "-"}, body);
        const Exit f = run(filter);
        ASSERT_EQ(f.status, 0) << f.err;
        want_text += f.out;
        texts.push_back(f.out);
        want_links += read_file(dir.path("one.url"));
    }
    names.insert(names.begin() + 5, "missing.htm");
    for (const char* jobs : {"1", "4", "16"}) {
        SCOPED_TRACE(jobs);
        Launch l = cli({"-c", "--links=all.url", "-j", jobs});
        l.args.insert(l.args.end(), names.begin(), names.end());
        const Exit r = run(l);
        EXPECT_EQ(r.err, "txtsieve: missing.htm: cannot open: No such file or directory\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out == want_text) << "the texts differ (" << r.out.size() << " bytes, " << want_text.size()
                                         << " wanted)";
        EXPECT_EQ(read_file(dir.path("all.url")), want_links);
        // Without --links the links go nowhere.
        Launch none = cli({"-c", "-j", jobs});
        none.args.insert(none.args.end(), names.begin() + 6, names.end());
        const Exit n = run(none);
        EXPECT_EQ(n.status, 0) << n.err;
        EXPECT_TRUE(n.out.size() < want_text.size() && want_text.ends_with(n.out));
    }
    EXPECT_EQ(files_ending(dir.path(), ".htm.txt"), std::set<std::string>{}) << "-c writes no files";
    // --fail-fast: the pages begun before the failure come out whole and in
    // list order (under -j, those begun on other jobs too), none begins after
    // it, and no page waits for one never begun.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--fail-fast -j ") + jobs);
        Launch l = cli({"-c", "--fail-fast", "-j", jobs});
        l.args.insert(l.args.end(), names.begin(), names.end());
        const Exit r = run(l);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, "txtsieve: missing.htm: cannot open: No such file or directory\n");
        EXPECT_EQ(r.status, 1);
        std::size_t at = 0, whole = 0;
        for (const std::string& t : texts) {
            if (r.out.compare(at, t.size(), t) != 0) continue;
            at += t.size();
            ++whole;
        }
        EXPECT_EQ(at, r.out.size()) << "whole pages, in list order";
        if (std::string(jobs) == "1") {
            EXPECT_EQ(whole, 5u) << "the pages before the failure, and no other";
        }
    }
}

TEST_F(Trees, StdoutNeverReadsItsOwnText) {
    page("p.htm");
    const int fd = ::open(dir.path("p.htm").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    Launch l = cli({"-c", "p.htm"});
    l.stdout_fd = fd;
    const Exit r = run(l);
    ::close(fd);
    EXPECT_EQ(r.err, "txtsieve: p.htm: output is the page itself: standard output\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.path("p.htm")), "<p>p.htm</p>");
}

// A reader gone or a full disk ends the run at once with one line; with
// SIGPIPE not ignored the signal ends it, as it does cat.
TEST_F(Trees, AFailedWriteOfStandardOutputEndsTheRun) {
    const std::string big = "<p>" + std::string(300'000, 'x') + "</p>";
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("p" + std::to_string(i) + ".htm");
        write_file(dir.path(names.back()), big);
    }
    for (const bool ignored : {false, true}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(ignored ? "SIGPIPE ignored, -j " : "SIGPIPE, -j ") + jobs);
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            ::close(fds[0]);  // no reader
            Launch l = cli({"-c", "--progress", "-j", jobs});
            l.args.insert(l.args.end(), names.begin(), names.end());
            l.stdout_fd = fds[1];
            l.ignore_sigpipe = ignored;
            const Exit r = run(l);
            ::close(fds[1]);
            ASSERT_FALSE(r.timed_out);
            if (!ignored) {
                EXPECT_EQ(r.signal, SIGPIPE);
                continue;
            }
            EXPECT_EQ(r.status, 1);
            // The status line counts the pages done: far fewer than listed.
            EXPECT_NE(r.err.find("txtsieve: standard output: cannot write: Broken pipe\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Broken pipe"), r.err.rfind("Broken pipe")) << "told once";
            EXPECT_EQ(r.err.find("200 pages"), std::string::npos) << r.err;
        }
    }
    Launch full = cli({"-c", "-j", "4"});
    full.args.insert(full.args.end(), names.begin(), names.end());
    full.stdout_path = "/dev/full";
    const Exit r = run(full);
    EXPECT_EQ(r.err, "txtsieve: standard output: cannot write: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Trees, StdoutWithWarcWritesTheFilesLinesInOrder) {
    using warc::testing::html_response;
    page("w/x.htm");  // no WARC: not taken
    fs::create_directories(dir.path("w/b"));
    write_file(dir.path("w/a.warc"), html_response("http://a/", "<p>A</p>"));
    write_file(dir.path("w/b/b.warc.gz"), warc::testing::compress(html_response("http://b/", "<p>B</p>", 2)));
    std::string want;
    for (const char* f : {"w/a.warc", "w/b/b.warc.gz"}) {
        const Exit one = run(cli({"--warc", f}));
        ASSERT_EQ(one.status, 0) << one.err;
        want += read_file(dir.path(std::string(f) + ".jsonl"));
        fs::remove(dir.path(std::string(f) + ".jsonl"));
    }
    ASSERT_NE(want, "");
    for (const char* jobs : {"1", "4"}) {
        const Exit r = run(cli({"--warc", "-rc", "-j", jobs, "w"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(files_ending(dir.path("w"), ".jsonl"), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace txtsieve::testing
