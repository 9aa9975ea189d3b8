// The old console against a hostile system: outputs linked to the page, file
// size and memory limits, endless inputs, awkward standard inputs, a full
// standard output and a termination signal in the middle of a page.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

#include "run_binary.h"
#include "streams/test_support.h"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.path("a.htm"), a_htm);
        write_file(dir.path("b.htm"), "B page\r\n");
    }
    Launch console(std::string list = {}) const {
        Launch l;
        l.dir = dir.path();
        l.input = std::move(list);
        l.timeout = 20s;
        return l;
    }
    std::string file(std::string_view name) const { return read_file(dir.path(name)); }
    bool exists(std::string_view name) const { return fs::exists(fs::symlink_status(dir.path(name))); }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    }

    const std::string a_htm = "<p>A page</p><a href=\"b.htm\">to b</a>\r\n";
    const std::string a_txt = "A page\r\n\r\nto b\r\n\r\n";
    TempDir dir;
};

TEST_F(Hostile, AnOutputLinkedToThePageIsNeverOpened) {
    const struct {
        const char* output;  // the output made a link to the page
        const char* other;   // the other output, which must stay as it was
        bool symbolic;
    } cases[] = {
        {"a.htm.txt", "a.htm.url", true},
        {"a.htm.txt", "a.htm.url", false},
        {"a.htm.url", "a.htm.txt", true},
        {"a.htm.url", "a.htm.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.symbolic ? " symbolic" : " hard"));
        fs::remove(dir.path("a.htm.txt"));
        fs::remove(dir.path("a.htm.url"));
        if (c.symbolic) ASSERT_EQ(::symlink("a.htm", dir.path(c.output).c_str()), 0);
        else ASSERT_EQ(::link(dir.path("a.htm").c_str(), dir.path(c.output).c_str()), 0);
        write_file(dir.path(c.other), "earlier");
        const Exit r = run(console("a.htm\nb.htm\n"));
        EXPECT_EQ(r.out, "Stripping a.htm\r\n\r\n " + std::string(c.output) + " could not be created");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file("a.htm"), a_htm) << "the page is intact";
        EXPECT_EQ(file(c.other), "earlier") << "the other output is not truncated";
        EXPECT_FALSE(exists("b.htm.txt"));
    }
    // Both outputs links to the page: the text file is told, as it comes first.
    fs::remove(dir.path("a.htm.txt"));
    ASSERT_EQ(::symlink("a.htm", dir.path("a.htm.txt").c_str()), 0);
    EXPECT_EQ(run(console("a.htm\n")).out, "Stripping a.htm\r\n\r\n a.htm.txt could not be created");
    EXPECT_EQ(file("a.htm"), a_htm);
}

TEST_F(Hostile, TheFileSizeLimitIsAWriteFailure) {
    // About 400 KB of text against a limit of 100 KiB.
    std::string page;
    for (int i = 0; i < 4000; ++i) page += "<p>" + std::string(96, 'w') + "</p>\n";
    write_file(dir.path("big.htm"), page);
    Launch l = console("big.htm\nb.htm\n");
    l.file_size = 100 << 10;
    const Exit r = run(l);
    EXPECT_EQ(r.signal, 0) << "not killed by SIGXFSZ";
    EXPECT_EQ(r.out, "Stripping big.htm\r\n\r\n big.htm.txt could not be written");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("big.htm.txt")) << "the partial output is removed";
    EXPECT_FALSE(exists("b.htm.txt"));
}

// A page of many blocks, text and links alike: whatever fails, fails in the middle.
std::string many_blocks(std::size_t size) {
    std::string page;
    while (page.size() < size) page += "<p>Words of text &amp; more <a href=\"http://example.org/some/path\">a link</a></p>\r\n";
    return page;
}

TEST_F(Hostile, AFailedLinkFileInTheMiddleOfAPageIsToldBeforeTheText) {
    write_file(dir.path("big.htm"), many_blocks(2u << 20));
    Launch l = console("big.htm\nb.htm\n");
    l.file_size = 100 << 10;  // both outputs pass it: the link file is told, as its bytes came first
    const Exit r = run(l);
    EXPECT_EQ(r.out, "Stripping big.htm\r\n\r\n big.htm.url could not be written");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("big.htm.url")) << "the partial link file is removed";
    EXPECT_TRUE(exists("big.htm.txt"));
    EXPECT_EQ(file("big.htm.txt"), "") << "no text was ever written before the links were whole";
}

#ifdef TXTSIEVE_LIMITS_MEMORY
TEST_F(Hostile, AnEndlessPageRunsOutOfMemoryQuickly) {
    ASSERT_EQ(::symlink("/dev/zero", dir.path("page.htm").c_str()), 0);
    Launch l = console("page.htm\nb.htm\n");
    l.address_space = 300u << 20;
    const Exit r = run(l);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "Stripping page.htm\r\n\r\n __null_tmp__ could not be written");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}
#endif

TEST_F(Hostile, ANonBlockingStandardInputIsWaitedFor) {
    write_file(dir.path("c.htm"), "C");
    int list[2];
    ASSERT_EQ(::pipe2(list, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(list[0], F_SETFL, O_NONBLOCK), 0);
    Launch l = console();
    l.stdin_fd = list[0];
    Child child(l);
    ::close(list[0]);
    ASSERT_TRUE(child.started());
    // Each piece arrives once the child has found the pipe empty and gone to sleep.
    const std::string stat = "/proc/" + std::to_string(child.pid()) + "/stat";
    for (std::string_view piece : {"a.htm\n", "b.h", "tm\nc.h", "tm", "\n"}) {
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(eventually([&] { return child.ended() || read_file(stat).find(") S ") != std::string::npos; }));
        if (child.ended()) break;  // what it said is checked below
        ASSERT_EQ(::write(list[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::close(list[1]);
    const Exit r = child.wait();
    EXPECT_EQ(r.out, "Stripping a.htm\r\nStripping b.htm\r\nStripping c.htm\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file("c.htm.txt"), "C\r\n\r\n");
}

// A terminal in raw mode whose master side goes away while the child waits
// for the next name: the read fails with EIO, which is no end of the list.
TEST_F(Hostile, AStandardInputThatFailsIsReported) {
    const struct {
        std::string typed;  // what the terminal delivers before it goes away
        std::string console;
    } cases[] = {
        {"", "\r\n standard input could not be read"},
        {"a.htm\n", "Stripping a.htm\r\n\r\n standard input could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        fs::remove(dir.path("a.htm.txt"));
        fs::remove(dir.path("a.htm.url"));
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios raw;
        ASSERT_EQ(::tcgetattr(slave, &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
        if (!c.typed.empty()) {
            ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        }

        Launch l = console();
        l.stdin_fd = slave;
        Child child(l);
        ::close(slave);
        ASSERT_TRUE(child.started());
        // Closed too early, the terminal would read as an ordinary end of input.
        // A typed name is converted first: its outputs exist once it has been read.
        const bool waiting = eventually([&] {
            return child.ended() || ((c.typed.empty() || exists("a.htm.url")) && blocked_reading_stdin(child.pid()));
        });
        ::close(master);
        ASSERT_TRUE(waiting) << "the child never waited on the terminal";
        const Exit r = child.wait();
        EXPECT_EQ(r.out, c.console);
        EXPECT_EQ(r.status, 1);
        if (!c.typed.empty()) {
            EXPECT_EQ(file("a.htm.txt"), a_txt);
        }
    }
}

TEST_F(Hostile, NameLinesPastTheLimitAreReportedByTheirStart) {
    const std::string shown(4096, 'x');
    const struct {
        std::size_t length;
        std::string console;
    } cases[] = {
        // Exactly the limit is still a name (one too long for the system to open).
        {65536, "\r\n " + std::string(65536, 'x') + " was not found ! "},
        {65537, "\r\n " + shown + "... was not found ! "},
        {1 << 20, "\r\n " + shown + "... was not found ! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const Exit r = run(console(std::string(c.length, 'x') + "\na.htm\n"));
        EXPECT_EQ(r.out, c.console);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "") << "nothing from the runtime";
        EXPECT_FALSE(exists("a.htm.txt")) << "the run ends there";
    }
}

#ifdef TXTSIEVE_LIMITS_MEMORY
TEST_F(Hostile, AnEndlessNameLineIsToldAtOnce) {
    // An endless line of NUL bytes names nothing: the usage screen, at once.
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    Launch l = console();
    l.stdin_fd = zero;
    l.address_space = 300u << 20;
    l.timeout = 10s;
    Exit r = run(l);
    ::close(zero);
    ASSERT_FALSE(r.timed_out) << "still reading the line after 10 s";
    EXPECT_TRUE(r.out.starts_with("\r\r\n TXTSIEVE")) << r.out.substr(0, 100);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "nothing from the runtime";

    // An endless line of letters is too long to be a name: told with its first
    // 4096 bytes, while the writer is still going.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([fd = fds[1]] {
        const std::string letters(65536, 'a');
        while (::write(fd, letters.data(), letters.size()) > 0) {
        }
        ::close(fd);
    });
    l.stdin_fd = fds[0];
    r = run(l);
    ::close(fds[0]);  // the writer's next write fails: it stops
    writer.join();
    ASSERT_FALSE(r.timed_out) << "still reading the line after 10 s";
    EXPECT_EQ(r.out, "\r\n " + std::string(4096, 'a') + "... was not found ! ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}
#endif

TEST_F(Hostile, AFullStandardOutputIsToldOnStandardError) {
    Launch l = console("a.htm\nb.htm\n");
    l.stdout_path = "/dev/full";
    const Exit r = run(l);
    EXPECT_EQ(r.err, "txtsieve: standard output: cannot write: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file("a.htm.txt"), a_txt) << "the pages are converted all the same";
    EXPECT_EQ(file("b.htm.txt"), "B page\r\n\r\n");
}

TEST_F(Hostile, TerminationInTheMiddleOfAPageRemovesItsOutputsOnly) {
    // About 200 MB of ordinary markup: long enough to be caught in the middle.
    {
        const std::string chunk =
            "<div class=\"post\"><h2>Title &amp; more</h2><p>Some words of text, with "
            "<a href=\"http://example.org/x\">a link</a> and &eacute;&nbsp;entities.</p>\r\n"
            "<ul><li>one</li><li>two</li></ul><script>var x = 1 < 2;</script></div>\r\n";
        std::string block;
        while (block.size() < (1u << 20)) block += chunk;
        std::ofstream big(dir.path("big.htm"), std::ios::binary);
        for (int i = 0; i < 200; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    write_file(dir.path("b.htm.txt"), "an earlier run");
    Child child(console("a.htm\nbig.htm\nb.htm\n"));
    ASSERT_TRUE(child.started());
    // The outputs are created once the page is open and before it is read.
    const bool converting = eventually([&] { return exists("big.htm.url") || child.ended(); });
    ::kill(child.pid(), SIGTERM);
    const Exit r = child.wait();
    ASSERT_TRUE(converting);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(file("a.htm.txt"), a_txt) << "an earlier page of the run is complete";
    EXPECT_EQ(file("a.htm.url"), "<a href=\"b.htm\">\r\n");
    EXPECT_EQ(file("b.htm.txt"), "an earlier run") << "a page not reached keeps its old output";
    EXPECT_EQ(files(), (std::set<std::string>{"a.htm", "a.htm.txt", "a.htm.url", "b.htm", "b.htm.txt", "big.htm"}))
        << "the interrupted page's outputs are gone, and no scratch file is left";
}

// A signal right after an output is opened: the output is removed all the
// same, and an earlier run's output this run has not opened yet stays.
TEST_F(Hostile, ASignalRightAfterAnOutputIsOpenedStillRemovesIt) {
    fs::create_directories(dir.path("a"));
    fs::create_directories(dir.path("victim"));
    write_file(dir.path("a/p.htm"), "P");
    const struct {
        const char* at;    // the output whose open the signal follows
        const char* swap;  // moved aside for a link meanwhile, or none
        std::set<std::string> left;  // beside the page (in a.old when swapped)
    } cases[] = {
        {"p.htm.txt", "", {"p.htm", "p.htm.url"}},
        {"p.htm.url", "", {"p.htm"}},
        // The removals stay in the folder the outputs were created in.
        {"p.htm.url", "a victim", {"p.htm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " " + c.swap);
        write_file(dir.path("a/p.htm.url"), "earlier");
        write_file(dir.path("victim/p.htm.txt"), "victim's");
        write_file(dir.path("victim/p.htm.url"), "victim's");
        const Exit r = run(signal_after_open(console("a.htm\na/p.htm\nb.htm\n"), c.at, c.swap));
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(file("a.htm.txt"), a_txt) << "a page finished before stays";
        EXPECT_FALSE(exists("b.htm.txt"));
        const std::string folder = *c.swap ? "a.old" : "a";
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path(folder))) left.insert(e.path().filename().string());
        EXPECT_EQ(left, c.left);
        if (left.count("p.htm.url")) {
            EXPECT_EQ(file(folder + "/p.htm.url"), "earlier");
        }
        EXPECT_EQ(file("victim/p.htm.txt"), "victim's");
        EXPECT_EQ(file("victim/p.htm.url"), "victim's");
        if (*c.swap) {
            fs::remove(dir.path("a"));
            fs::rename(dir.path("a.old"), dir.path("a"));
        }
    }
}

// A FIFO where an output goes would hold the run for ever, with or without
// a reader; a socket cannot be opened at all. Either is refused as the
// output that cannot be created; a device is written to as ever.
TEST_F(Hostile, AFifoOrSocketOutputCannotBeCreated) {
    const struct {
        const char* what;
        std::function<int(const std::string&)> make;  // makes the output; gives a descriptor to close after
    } cases[] = {
        {"a FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0 ? -1 : -2; }},
        {"a FIFO with a reader",
         [](const std::string& path) {
             return ::mkfifo(path.c_str(), 0666) == 0 ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -2;
         }},
        {"a socket",
         [](const std::string& path) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             return ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? s : -2;
         }},
    };
    for (const char* output : {"b.htm.txt", "b.htm.url"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " as " + output);
            fs::remove(dir.path("b.htm.txt"));
            fs::remove(dir.path("b.htm.url"));
            const int keep = c.make(dir.path(output));
            ASSERT_NE(keep, -2) << std::strerror(errno);
            const Exit r = run(console("a.htm\nb.htm\na.htm\n"));
            if (keep >= 0) ::close(keep);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.out, "Stripping a.htm\r\nStripping b.htm\r\n\r\n " + std::string(output) + " could not be created");
            EXPECT_EQ(r.status, 1);
            struct stat st;
            ASSERT_EQ(::lstat(dir.path(output).c_str(), &st), 0) << "left where it was";
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
    }
    fs::remove(dir.path("b.htm.txt"));
    fs::remove(dir.path("b.htm.url"));
    ASSERT_EQ(::symlink("/dev/null", dir.path("b.htm.txt").c_str()), 0);
    const Exit r = run(console("b.htm\n"));
    EXPECT_EQ(r.out, "Stripping b.htm\r\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path("b.htm.txt")));
    EXPECT_EQ(file("b.htm.url"), "");
}

}  // namespace
}  // namespace txtsieve::testing
