// The library as other programs use it: the command's bytes, many threads at
// once, the C interface's contract, and the failures that can be reached
// in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "old_console/strip_file.h"
#include "run_binary.h"
#include "streams/memory_budget.h"
#include "streams/test_support.h"
#include "txtsieve/txtsieve.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve::testing {
namespace {

namespace fs = std::filesystem;

// Checks the library against the command by running both on the same pages and comparing bytes,
// then tests threads, memory use, the C contract and the per-page failures. For the comparisons,
// pages are placed in a temporary directory, the command writes its files beside them, and these
// are read back next to the library's result. Scratch memory is counted for the whole process, so
// it is expected to be zero only once the work is over. The environment test puts LC_ALL back as
// it found it, and the failure test sends good and bad pages through one Context to show that a
// failure leaves nothing behind.
std::vector<fs::path> sample_pages() {
    std::vector<fs::path> pages;
    for (const auto& dir : {fs::path(TXTSIEVE_SOURCE_DIR) / "examples", fs::path(TXTSIEVE_FIXTURES)})
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".htm") pages.push_back(entry.path());
    return pages;
}

TEST(Library, GivesTheCommandsFilesForTheSamplePages) {
    TempDir dir;
    std::string list;
    const auto pages = sample_pages();
    // Without a minimum, an empty folder would let the loops below pass without comparing
    // anything.
    ASSERT_GE(pages.size(), 4u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Both folders have an entities.htm: a number keeps them apart.
        const std::string name = std::to_string(i) + "-" + pages[i].filename().string();
        fs::copy_file(pages[i], dir.path(name));
        list += name + "\n";
    }
    // Both locales run in the same directory and write the same file names, so the comparison has
    // to happen inside this loop, before the next run replaces the files.
    for (const auto& [lang, code_page] : {std::pair{"C", 437u}, {"x.CP850", 850u}}) {
        RunOptions options;
        options.env["LANG"] = lang;
        ASSERT_EQ(run_txtsieve(dir.path(), list, options).status, 0);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string name = dir.path(std::to_string(i) + "-" + pages[i].filename().string());
            SCOPED_TRACE(name + " under " + lang);
            const Output out = convert(read_file(name), {code_page});
            EXPECT_EQ(out.text, read_file(name + ".txt"));
            EXPECT_EQ(out.links, read_file(name + ".url"));
        }
    }
}

// Each set of flags gives the bytes of the command line txtsieve(3) names
// for it, on pages that tell the sets apart: entities whose bytes differ by
// code page, a page in Latin-1, scripts, relative links.
TEST(Library, EachSetOfFlagsGivesItsCommandLinesBytes) {
    // args holds the options alone; the page's name is added when the command is launched.
    struct Case {
        unsigned code_page, flags;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {437, TXTSIEVE_LAYOUT, {}},
        {437, TXTSIEVE_LAYOUT | TXTSIEVE_CRLF, {"--crlf"}},
        {437, TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN, {"--format=markdown"}},
        {437, TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN | TXTSIEVE_CRLF, {"--format=markdown", "--crlf"}},
        {850, 0, {"--classic", "-e", "850"}},
        {437, 0, {"--classic", "-e", "437"}},
        {850, TXTSIEVE_LF, {"--classic", "-e", "850", "--lf"}},
        {850, TXTSIEVE_DROP_SCRIPTS, {"--classic", "-e", "850", "--drop-scripts"}},
        {437, TXTSIEVE_DECODE, {"--classic", "-e", "utf-8"}},
        {437, TXTSIEVE_DECODE | TXTSIEVE_LF, {"--classic", "-e", "utf-8", "--lf"}},
        {437, TXTSIEVE_UTF8, {"--classic", "-e", "utf-8", "--input-encoding=none"}},
    };
    TempDir dir;
    const std::string page = read_file(std::string(TXTSIEVE_FIXTURES) + "/entities.htm") +
                             "<p>caf\xE9 <script>var x = 1;</script><a href=\"../up/a.htm\">a</a>\r\n";
    write_file(dir.path("page.htm"), page);
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE("txtsieve" + line);
        Launch launch;
        launch.dir = dir.path();
        launch.args = c.args;
        launch.args.push_back("page.htm");
        // Cases share one directory, so a failed command must end the test here; otherwise the
        // files left by an earlier case would be compared.
        ASSERT_EQ(run(launch).status, 0);
        txtsieve_output out;
        ASSERT_EQ(txtsieve_convert(page.data(), page.size(), c.code_page, c.flags, &out), 0);
        // Markdown goes to page.htm.md and plain text to page.htm.txt, while the links go to
        // page.htm.url in both.
        const bool markdown = (c.flags & TXTSIEVE_MARKDOWN) != 0;
        EXPECT_EQ(std::string(out.text, out.text_size), read_file(dir.path(markdown ? "page.htm.md" : "page.htm.txt")));
        EXPECT_EQ(std::string(out.links, out.links_size), read_file(dir.path("page.htm.url")));
        txtsieve_output_free(&out);
    }
}

TEST(Library, EightThreadsAtOnceEachGetTheOneThreadResult) {
    // Pages of different sizes, large enough to take several scratch blocks.
    std::vector<std::string> pages;
    // Page i has 3000 * (i + 1) lines, from 3000 up to 24000, so the threads finish at different
    // times. The links name the page's number, which makes output that strayed between threads
    // visible.
    for (int i = 0; i < 8; ++i) {
        std::string page;
        for (int k = 0; k < 3000 * (i + 1); ++k)
            page += "<p>line " + std::to_string(k) + " &amp; &#233; <a href=\"p" + std::to_string(i) + "\">x</a>\r\n";
        pages.push_back(page);
    }
    std::vector<Output> alone;
    for (const auto& page : pages) alone.push_back(convert(page, {850}));
    // Sized before the threads start: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<Output> together(pages.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing i while the threads run.
    for (std::size_t i = 0; i < pages.size(); ++i)
        threads.emplace_back([&, i] {
            // Repeating the conversion makes the threads overlap for longer; only the last round's
            // result is kept and compared.
            for (int round = 0; round < 3; ++round) together[i] = convert(pages[i], {850});
        });
    // Joining makes the threads' writes visible here, so the results and the scratch count may be
    // read without a lock.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i].text, alone[i].text);
        EXPECT_EQ(together[i].links, alone[i].links);
    }
    EXPECT_EQ(scratch_memory_in_use(), 0u) << "every block went back";
}

TEST(Library, KeepsNoCeilingOfItsOwn) {
    // The old console's ceiling on a page's size is the old console's alone:
    // the library's memory is bounded however large the page.
    std::string page, text;
    // 2^20 lines of 8 bytes make an 8 MiB page. Each line grows to 9 bytes in the text, as its
    // newline becomes CR LF.
    for (int i = 0; i < (1 << 20); ++i) page += "abcdefg\n", text += "abcdefg\r\n";
    // The ceiling of 4 MiB is half the page, so a conversion that held the whole page in scratch
    // memory would hit it.
    set_scratch_memory_ceiling(4u << 20);
    const Output out = convert(page);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 9 MiB each. The
    // text ends with one CR LF more than the lines account for.
    EXPECT_TRUE(out.text == text + "\r\n") << "8 MiB converted, " << out.text.size() << " bytes of text";
    // The ceiling outlives the test, so it is set back to 0 for the tests that follow in this
    // process.
    set_scratch_memory_ceiling(0);
    EXPECT_EQ(scratch_memory_in_use(), 0u);
}

TEST(Library, TheCInterface) {
    const std::string page = "<p>caf&eacute; <a href=x>y</a>\x1a";
    txtsieve_output out;
    ASSERT_EQ(txtsieve_convert(page.data(), page.size(), 850, 0, &out), 0);
    const Output expected = convert(page, {850});
    EXPECT_EQ(std::string(out.text, out.text_size), expected.text);
    EXPECT_EQ(std::string(out.links, out.links_size), expected.links);
    // A NUL stands just past the counted bytes, so the buffer also works as a C string; the size
    // does not include it.
    EXPECT_EQ(out.text[out.text_size], '\0');
    EXPECT_EQ(out.links[out.links_size], '\0');
    txtsieve_output_free(&out);
    EXPECT_EQ(out.text, nullptr);
    txtsieve_output_free(&out);  // safe twice: the struct is zeroed
    txtsieve_output_free(nullptr);

    // A null page is accepted when its size is 0; with size 5, in the table below, it is refused.
    // The text is then an empty string and not a null pointer.
    ASSERT_EQ(txtsieve_convert(nullptr, 0, 437, 0, &out), 0) << "an empty page";
    EXPECT_EQ(out.text_size, 0u);
    EXPECT_STREQ(out.text, "");
    txtsieve_output_free(&out);

    const struct {
        const char* page;
        std::size_t size;
        unsigned flags;
        txtsieve_output* out;
    } refused[] = {
        {"x", 1, 1u << 31, &out},
        {"x", 1, 0x100, &out},
        {nullptr, 5, 0, &out},
        {"x", 1, 0, nullptr},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.flags);
        // A marker that is never dereferenced: finding null afterwards proves that the refused
        // call itself cleared the struct.
        out.text = reinterpret_cast<char*>(1);
        errno = 0;
        EXPECT_EQ(txtsieve_convert(c.page, c.size, 437, c.flags, c.out), -1);
        EXPECT_EQ(errno, EINVAL);
        if (c.out) {
            EXPECT_EQ(out.text, nullptr) << "zeroed";
        }
    }
    EXPECT_STREQ(txtsieve_version(), std::string(version()).c_str());
    EXPECT_EQ(version(), "2.0");
}

TEST(Library, CodePageFromTheEnvironment) {
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv gave. From here on the pointer
    // only tells whether the variable was set at all.
    const std::string keep = saved ? saved : "";
    ::setenv("LC_ALL", "de_DE.IBM850@euro", 1);
    // The number is taken from the part after the dot, without the "@euro" modifier: "IBM850"
    // gives 850. A bare "1252" works too, further down.
    EXPECT_EQ(code_page_from_environment(), 850u);
    EXPECT_EQ(txtsieve_code_page_from_environment(), 850u);
    // The old console's code page, though the command writes UTF-8 under this locale.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(code_page_from_environment(), 437u);
    EXPECT_EQ(txtsieve_code_page_from_environment(), 437u);
    ::setenv("LC_ALL", "x.1252", 1);
    EXPECT_EQ(txtsieve_code_page_from_environment(), 1252u);
    // An unset variable is not the same as an empty one, so it is removed again and not set to "".
    if (saved) ::setenv("LC_ALL", keep.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

// The failures of the per-page driver, met in this process: each is a value,
// and the context stays usable for the next page.
TEST(Library, FailuresOfAPageAreValuesAndTheContextGoesOn) {
    TempDir dir;
    write_file(dir.path("a.htm"), "<p>A page</p>");
    fs::create_directory(dir.path("folder.htm"));
    write_file(dir.path("full.htm"), "full");
    // Opening /dev/full succeeds but writing to it fails with ENOSPC, which gives a full disk
    // without filling one. In the same way /proc/self/mem opens and then fails when read from its
    // start.
    ASSERT_EQ(::symlink("/dev/full", dir.path("full.htm.txt").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/mem", dir.path("mem.htm").c_str()), 0);
    write_file(dir.path("self.htm"), "keep me");
    ASSERT_EQ(::symlink("self.htm", dir.path("self.htm.url").c_str()), 0);
    write_file(dir.path("hard.htm"), "keep me too");
    // A hard link is the same file under a second name, with no link to follow, so comparing paths
    // could not tell that the output is the page.
    ASSERT_EQ(::link(dir.path("hard.htm").c_str(), dir.path("hard.htm.txt").c_str()), 0);

    // failed_name is the file at fault, which is the output and not the page in three of the rows.
    // The error is 0 for output_is_page because no system call failed there.
    const struct {
        std::string name;
        Failure what;
        std::string failed_name;
        int error;
    } cases[] = {
        {dir.path("missing.htm"), Failure::page_not_found, dir.path("missing.htm"), ENOENT},
        {dir.path("folder.htm"), Failure::page_not_found, dir.path("folder.htm"), EISDIR},
        {dir.path("full.htm"), Failure::output_not_written, dir.path("full.htm.txt"), ENOSPC},
        {dir.path("mem.htm"), Failure::page_not_read, dir.path("mem.htm"), EIO},
        {dir.path("self.htm"), Failure::output_is_page, dir.path("self.htm.url"), 0},
        {dir.path("hard.htm"), Failure::output_is_page, dir.path("hard.htm.txt"), 0},
    };
    // One Context serves all the cases, so whatever a failure left in it would show in the page
    // converted after it.
    auto cx = std::make_unique<Context>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PageFailure f = strip_file(*cx, c.name, {});
        EXPECT_EQ(f.what, c.what);
        EXPECT_EQ(f.name, c.failed_name);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(cx->store.open_streams, nullptr) << "every stream closed";
        // A PageFailure tests false when the page was converted.
        EXPECT_FALSE(strip_file(*cx, dir.path("a.htm"), {})) << "the next page converts";
        EXPECT_EQ(read_file(dir.path("a.htm.txt")), "A page\r\n\r\n");
    }
    // symlink_status looks at the link itself. Following it would find /dev/full, which exists
    // whether or not the link was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path("full.htm.txt")))) << "the short output is removed";
    EXPECT_EQ(read_file(dir.path("self.htm")), "keep me") << "a page is never its own output";
    EXPECT_EQ(read_file(dir.path("hard.htm")), "keep me too");
    // The clash is with the .url name, yet no .txt appears either: both names are checked before
    // an output is created.
    EXPECT_FALSE(fs::exists(dir.path("self.htm.txt"))) << "neither output is created";
}

}  // namespace
}  // namespace txtsieve::testing
