/*
 * Runs the output-opening functions on real files, links, FIFOs and a device in a temporary
 * folder. The fixture holds that folder open by a descriptor and names the outputs by their last
 * component; its open() looks at what is there and then opens it, the order open_output expects.
 * Three sets of rules show how the same file is treated differently, and the tests check the
 * descriptor, the errno, whether removal was armed and what the disk holds afterwards.
 */
#include "process/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "streams/test_support.h"

namespace txtsieve {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The cut is at the last slash and nothing is tidied: "d//a.htm" leaves the folder "d/", "d/"
// gives an empty leaf, and a trailing space stays in the name.
TEST(SplitPath, FolderAndLastComponent) {
    const struct {
        const char* path;
        const char* folder;
        const char* leaf;
    } cases[] = {
        {"a.htm", ".", "a.htm"},           {"d/e/a.htm", "d/e", "a.htm"}, {"/a.htm", "/", "a.htm"},
        {"/srv/a.htm", "/srv", "a.htm"},   {"d//a.htm", "d/", "a.htm"},  {"d/", "d", ""},
        {"x.htm ", ".", "x.htm "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const PathParts parts = split_path(c.path);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.leaf, c.leaf);
    }
}

// These three differ in what they guard: kPage follows links but refuses pipes, kLinks accepts
// pipes and arms regular files alone, and kBeneath follows no link and replaces a file that has a
// second name.
constexpr OutputRules kPage{.follow_link = true, .replace_linked = false, .refuse_pipes = true, .arm_regular_only = false};
constexpr OutputRules kLinks{.follow_link = true, .replace_linked = false, .refuse_pipes = false, .arm_regular_only = true};
constexpr OutputRules kBeneath{.follow_link = false, .replace_linked = true, .refuse_pipes = true, .arm_regular_only = false};

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override { folder_.reset(open_folder(dir_.path())); }
    // Opens `leaf` as the rules say, after looking at what is there.
    OpenedOutput open(const std::string& leaf, const OutputRules& rules, PendingOutput& pending) {
        struct stat existing;
        // `existing` is filled in only when stat_output succeeds, so otherwise a null pointer goes
        // on in its place.
        const bool exists = stat_output(folder_.fd, leaf, rules, existing) == 0;
        return open_output(folder_.fd, leaf, rules, exists ? &existing : nullptr, pending);
    }
    std::string path(const std::string& leaf) const { return dir_.path(leaf); }

    TempDir dir_;
    // Declared after dir_, so it is destroyed first and the handle is closed before the folder's
    // own object goes.
    OwnedFd folder_;
};

TEST_F(OutputFile, CreatesTruncatesAndArms) {
    ASSERT_GE(folder_.fd, 0);
    write_file(path("a.txt"), "a longer earlier text");
    PendingOutput pending;
    const OpenedOutput out = open("a.txt", kPage, pending);
    ASSERT_GE(out.fd, 0) << std::strerror(out.error);
    EXPECT_TRUE(pending.armed());
    EXPECT_TRUE(S_ISREG(out.status.st_mode));
    EXPECT_EQ(::write(out.fd, "new", 3), 3);
    ::close(out.fd);
    // The shorter text stands alone, which shows that the earlier one was truncated and not just
    // overwritten at its start.
    EXPECT_EQ(read_file(path("a.txt")), "new");
}

TEST_F(OutputFile, AFifoIsRefusedOrWaitedOnNeverHung) {
    ASSERT_EQ(::mkfifo(path("f").c_str(), 0666), 0);
    PendingOutput pending;
    // No reader, and then a reader: a page's output is refused either way.
    OpenedOutput out = open("f", kPage, pending);
    // With no reader the non-blocking open fails with ENXIO, and a second look at the name finds
    // the FIFO.
    EXPECT_EQ(out.fd, -1);
    EXPECT_TRUE(out.not_regular);
    // O_NONBLOCK lets the reading end open at once, though nobody is writing yet.
    const int reader = ::open(path("f").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Now the open itself succeeds, so the refusal comes from the other branch, where fstat sees a
    // FIFO and the descriptor is closed again.
    out = open("f", kPage, pending);
    EXPECT_EQ(out.fd, -1);
    EXPECT_TRUE(out.not_regular);
    EXPECT_FALSE(pending.armed());
    // A link list may go to one with a reader: opened, blocking, never armed.
    out = open("f", kLinks, pending);
    ASSERT_GE(out.fd, 0);
    EXPECT_FALSE(out.not_regular);
    EXPECT_FALSE(pending.armed()) << "a FIFO is never removed";
    // open_output opened it with O_NONBLOCK and must have cleared the flag afterwards.
    EXPECT_EQ(::fcntl(out.fd, F_GETFL) & O_NONBLOCK, 0) << "writes block as any writer's";
    ::close(out.fd);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(path("f")));
}

TEST_F(OutputFile, ADeviceIsWrittenAndBlocks) {
    ASSERT_EQ(::symlink("/dev/null", path("n").c_str()), 0);
    for (const OutputRules* rules : {&kPage, &kLinks}) {
        PendingOutput pending;
        const OpenedOutput out = open("n", *rules, pending);
        ASSERT_GE(out.fd, 0);
        EXPECT_TRUE(S_ISCHR(out.status.st_mode));
        EXPECT_EQ(::fcntl(out.fd, F_GETFL) & O_NONBLOCK, 0);
        // Rules without arm_regular_only arm a device as well: true for kPage, false for kLinks.
        EXPECT_EQ(pending.armed(), !rules->arm_regular_only);
        pending.disarm();  // a signal now would remove the link, not the device
        ::close(out.fd);
    }
}

TEST_F(OutputFile, ASecondLinkIsReplacedWhereTheRulesSay) {
    write_file(path("outside"), "outside");
    // The two names now share one file with a link count of 2, which is what makes kBeneath
    // replace it.
    ASSERT_EQ(::link(path("outside").c_str(), path("a.txt").c_str()), 0);
    {
        PendingOutput pending;
        const OpenedOutput out = open("a.txt", kBeneath, pending);
        ASSERT_GE(out.fd, 0) << std::strerror(out.error);
        // One link means a new file: the old name was removed first, and "outside" kept the old
        // contents.
        EXPECT_EQ(out.status.st_nlink, 1u);
        EXPECT_EQ(::write(out.fd, "new", 3), 3);
        ::close(out.fd);
    }
    EXPECT_EQ(read_file(path("outside")), "outside");
    // The PendingOutput has gone out of scope by now, and the written file is still there.
    EXPECT_EQ(read_file(path("a.txt")), "new");
    // Written through where the rules do not replace.
    ASSERT_EQ(::unlink(path("a.txt").c_str()), 0);
    ASSERT_EQ(::link(path("outside").c_str(), path("a.txt").c_str()), 0);
    PendingOutput pending;
    const OpenedOutput out = open("a.txt", kPage, pending);
    ASSERT_GE(out.fd, 0);
    ::close(out.fd);
    // O_TRUNC emptied the file that both names share, and nothing was written after it.
    EXPECT_EQ(read_file(path("outside")), "");
}

TEST_F(OutputFile, NoLinkFollowedWhereTheRulesSayNot) {
    write_file(path("target"), "kept");
    ASSERT_EQ(::symlink("target", path("l").c_str()), 0);
    struct stat status;
    EXPECT_EQ(stat_output(folder_.fd, "l", kBeneath, status), -1);
    EXPECT_EQ(errno, ELOOP);
    PendingOutput pending;
    // Passing null leaves out what the look beforehand told, so this refusal comes from O_NOFOLLOW
    // in the open itself, as it would if a link appeared between the two calls.
    const OpenedOutput out = open_output(folder_.fd, "l", kBeneath, nullptr, pending);
    EXPECT_EQ(out.fd, -1);
    EXPECT_EQ(out.error, ELOOP);
    EXPECT_FALSE(pending.armed());
    EXPECT_EQ(read_file(path("target")), "kept");
    // A name with a NUL, or none at all, is no file.
    EXPECT_EQ(open_output(folder_.fd, std::string("a\0b", 3), kPage, nullptr, pending).error, ENOENT);
    // An empty leaf is what split_path gives for a path ending in a slash, hence the errno of a
    // folder.
    EXPECT_EQ(open_output(folder_.fd, "", kPage, nullptr, pending).error, EISDIR);
}

// Made new, or nothing: whatever is there already is left as it is, without
// waiting on a FIFO, and without making what a link points to.
TEST_F(OutputFile, CreatingNewOpensNothingThatIsThere) {
    {
        PendingOutput pending;
        const OpenedOutput out = create_new_output(folder_.fd, "n.txt", kBeneath, pending);
        ASSERT_GE(out.fd, 0) << std::strerror(out.error);
        EXPECT_TRUE(pending.armed());
        EXPECT_EQ(::write(out.fd, "new", 3), 3);
        ::close(out.fd);
    }
    EXPECT_EQ(read_file(path("n.txt")), "new");
    write_file(path("f"), "earlier");
    // The link's target does not exist, so an open that followed it with O_CREAT would make
    // "nowhere".
    ASSERT_EQ(::symlink(path("nowhere").c_str(), path("l").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("p").c_str(), 0666), 0);
    for (const char* leaf : {"n.txt", "f", "l", "p"}) {
        // kPage follows links and kBeneath does not, yet both must get EEXIST, as O_EXCL refuses
        // an existing name of whatever kind.
        for (const OutputRules* rules : {&kPage, &kBeneath}) {
            SCOPED_TRACE(leaf);
            PendingOutput pending;
            const OpenedOutput out = create_new_output(folder_.fd, leaf, *rules, pending);
            EXPECT_EQ(out.fd, -1);
            EXPECT_EQ(out.error, EEXIST);
            EXPECT_FALSE(pending.armed());
        }
    }
    EXPECT_EQ(read_file(path("n.txt")), "new");
    EXPECT_EQ(read_file(path("f")), "earlier");
    EXPECT_FALSE(fs::exists(path("nowhere")));
    EXPECT_TRUE(fs::is_fifo(path("p")));
    PendingOutput pending;
    // Both names are turned down before a system call is made, with the same errno values as
    // open_output gives.
    EXPECT_EQ(create_new_output(folder_.fd, "", kPage, pending).error, EISDIR);
    EXPECT_EQ(create_new_output(folder_.fd, std::string("a\0b", 3), kPage, pending).error, ENOENT);
}

}  // namespace
}  // namespace txtsieve
