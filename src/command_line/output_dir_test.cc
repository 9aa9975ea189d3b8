/*
 * These tests turn page names into paths below an output folder, then create, stat and remove
 * files there and check that nothing outside it is touched. The parameterised fixture keeps one
 * open descriptor for the folder, and its helpers work in two steps as the command does: open the
 * parent folder of a relative path, then act on the last component inside it. Failures are
 * compared by errno, so both lookup methods have to give the same codes. Separate tests cover
 * opening the folder itself and the temporary names.
 */
#include "command_line/output_dir.h"

#include "process/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace txtsieve {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// the same here.
std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary that is flushed and closed at the end of the statement, so the bytes
// can be read back on return. It follows links and does not create folders or report failure.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Leading and doubled slashes and "." components drop out, while a ".." component is refused
// wherever it stands, even in "a/../b" where it would cancel out. Dots that are only part of a
// longer component, as in "..x" or "...", are ordinary. A name with no component left, such as "/"
// or "./", has no file to write and is refused too.
TEST(RelativeOutputPath, KeepsFoldersRefusesParents) {
    const struct {
        const char* name;
        std::optional<std::string> rel;
    } cases[] = {
        {"a.htm", "a.htm"},
        {"d/e/a.htm", "d/e/a.htm"},
        {"/abs/a.htm", "abs/a.htm"},
        {"///abs//d/a.htm", "abs/d/a.htm"},
        {"./d/./a.htm", "d/a.htm"},
        {"..x", "..x"},
        {"x..", "x.."},
        {"d/...", "d/..."},
        {".hidden", ".hidden"},
        {"..", std::nullopt},
        {"../a.htm", std::nullopt},
        {"a/../b", std::nullopt},
        {"a/..", std::nullopt},
        {"/../etc/passwd", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"./", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relative_output_path(c.name), c.rel);
    }
}

// A fresh folder holding `out`, the output folder, and `outside`, where no
// write may ever land. Each test runs with the kernel lookup and without it.
class OutputDir : public ::testing::TestWithParam<Resolve> {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/txtsieve-out-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        fs::create_directory(outside());
        // `out` is not made beforehand: opening the root has to create it.
        root_ = open_output_root(out().string());
        ASSERT_GE(root_, 0) << std::strerror(errno);
    }
    // GoogleTest runs this even when an ASSERT in SetUp failed, so root_ may still be -1.
    // remove_all deletes links themselves and does not walk into their targets.
    void TearDown() override {
        if (root_ >= 0) ::close(root_);
        fs::remove_all(base_);
    }
    fs::path out() const { return base_ / "out"; }
    fs::path outside() const { return base_ / "outside"; }

    // The calls beneath the folder as the command makes them: the folder of
    // `rel` opened (and made when `create`), then its last component there.
    int parent(std::string_view rel, bool create = false) {
        return open_parent_beneath(root_, rel, create, nullptr, GetParam());
    }
    static std::string leaf(std::string_view rel) { return split_path(rel).leaf; }
    int open_beneath(std::string_view rel) {
        const OwnedFd folder(parent(rel));
        if (folder.fd < 0) return -1;
        PendingOutput unarmed;
        const OpenedOutput opened = open_output(folder.fd, leaf(rel), kRules, nullptr, unarmed);
        unarmed.disarm();
        // open_output returns its error in the result, so it is copied to errno, where the tests
        // look after any of the helpers.
        errno = opened.error;
        return opened.fd;
    }
    int stat_beneath(std::string_view rel, struct stat& status) {
        const OwnedFd folder(parent(rel));
        return folder.fd < 0 ? -1 : stat_output(folder.fd, leaf(rel), kRules, status);
    }
    int remove_beneath(std::string_view rel) {
        const OwnedFd folder(parent(rel));
        // unlinkat acts on the name itself, so a link is removed rather than what it points to.
        return folder.fd < 0 ? -1 : ::unlinkat(folder.fd, leaf(rel).c_str(), 0);
    }

    // Creates the folders of `rel`, writes `bytes` to it and closes it; the errno on failure.
    int write_beneath(std::string_view rel, std::string_view bytes) {
        // The folders are made by this call; open_beneath then looks the same parent up again
        // without `create`, so both lookups have to succeed.
        const OwnedFd folder(parent(rel, true));
        if (folder.fd < 0) return errno;
        const int fd = open_beneath(rel);
        if (fd < 0) return errno;
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        EXPECT_TRUE(written);
        EXPECT_EQ(::close(fd), 0);
        return 0;
    }

    // With follow_link off, a link as the last component gives ELOOP, which
    // LinkedOutputFileIsNotFollowed relies on.
    static constexpr OutputRules kRules{.follow_link = false, .replace_linked = true, .refuse_pipes = true,
                                        .arm_regular_only = false};
    fs::path base_;
    int root_ = -1;
};

// The lambda supplies the suffix of each test name, as in "ReplacesAnExistingOutput/ByComponent".
// GoogleTest accepts only plain word characters there.
INSTANTIATE_TEST_SUITE_P(BothLookups, OutputDir, ::testing::Values(Resolve::automatic, Resolve::by_component),
                         [](const auto& param_info) {
                             return param_info.param == Resolve::automatic ? "Automatic" : "ByComponent";
                         });

TEST_P(OutputDir, PlacesRelativeAndAbsoluteNamesBeneathTheFolder) {
    for (const char* name : {"a.htm", "d/e/a.htm", "///abs//f/a.htm"}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> rel = relative_output_path(name);
        ASSERT_TRUE(rel);
        EXPECT_EQ(write_beneath(*rel + ".txt", "text"), 0);
        // The second file goes into folders the first one made, so `create` has to accept folders
        // that exist.
        EXPECT_EQ(write_beneath(*rel + ".url", "links"), 0);
        EXPECT_EQ(read_file(out() / (*rel + ".txt")), "text");
        EXPECT_EQ(read_file(out() / (*rel + ".url")), "links");
    }
    EXPECT_TRUE(fs::is_directory(out() / "abs" / "f"));
    // "///abs//f/a.htm" becomes "abs/f/a.htm" under `out`; the real root of the file system must
    // stay untouched.
    EXPECT_FALSE(fs::exists("/abs/f/a.htm.txt"));
}

TEST_P(OutputDir, ReplacesAnExistingOutput) {
    ASSERT_EQ(write_beneath("d/a.txt", "a longer first version"), 0);
    // Shorter on purpose: writing over the old bytes without dropping the rest would leave
    // "shortger first version".
    ASSERT_EQ(write_beneath("d/a.txt", "short"), 0);
    EXPECT_EQ(read_file(out() / "d/a.txt"), "short");
}

TEST_P(OutputDir, StatsAndRemovesWithoutOpening) {
    struct stat status {};
    // Folder `d` does not exist yet, so this ENOENT comes from opening the parent, not from the
    // file.
    EXPECT_EQ(stat_beneath("d/a.txt", status), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(write_beneath("d/a.txt", "x"), 0);

    struct stat expected {};
    ASSERT_EQ(::stat((out() / "d/a.txt").c_str(), &expected), 0);
    ASSERT_EQ(stat_beneath("d/a.txt", status), 0);
    // Equal device and inode numbers prove that both calls saw the same file.
    EXPECT_EQ(status.st_dev, expected.st_dev);
    EXPECT_EQ(status.st_ino, expected.st_ino);
    EXPECT_EQ(status.st_size, 1);

    EXPECT_EQ(remove_beneath("d/a.txt"), 0);
    EXPECT_FALSE(fs::exists(out() / "d/a.txt"));
    EXPECT_EQ(remove_beneath("d/a.txt"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_P(OutputDir, LinkedFolderInsideIsNotFollowed) {
    fs::create_directory_symlink(outside(), out() / "evil");
    write_file(outside() / "a.txt", "keep");
    struct stat status {};

    // Following the link here would create `new` inside `outside`, so the refusal has to come
    // before any folder is made.
    EXPECT_EQ(write_beneath("evil/new/a.txt", "x"), ELOOP);
    EXPECT_EQ(write_beneath("evil/a.txt", "x"), ELOOP);
    EXPECT_EQ(open_beneath("evil/b.txt"), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(stat_beneath("evil/a.txt", status), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(remove_beneath("evil/a.txt"), -1);
    EXPECT_EQ(errno, ELOOP);

    // Deeper down too: the link is the middle one of three folders.
    fs::create_directory(out() / "d");
    fs::create_directory_symlink(outside(), out() / "d" / "evil");
    EXPECT_EQ(write_beneath("d/evil/e/a.txt", "x"), ELOOP);

    EXPECT_EQ(read_file(outside() / "a.txt"), "keep");
    // One entry, a.txt, shows that neither a folder nor b.txt was made through the links.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
}

TEST_P(OutputDir, LinkedOutputFileIsNotFollowed) {
    write_file(outside() / "target", "keep");
    fs::create_symlink(outside() / "target", out() / "a.txt");
    fs::create_symlink(outside() / "absent", out() / "b.txt");  // dangling: O_CREAT would make it
    struct stat status {};

    for (const char* rel : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(open_beneath(rel), -1);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(stat_beneath(rel, status), -1);
        EXPECT_EQ(errno, ELOOP);
    }
    EXPECT_EQ(read_file(outside() / "target"), "keep");
    EXPECT_FALSE(fs::exists(outside() / "absent"));

    // Removing takes the link away, never its target.
    EXPECT_EQ(remove_beneath("a.txt"), 0);
    // is_symlink looks at the link itself, whereas exists would follow it.
    EXPECT_FALSE(fs::is_symlink(out() / "a.txt"));
    EXPECT_EQ(read_file(outside() / "target"), "keep");
}

// These paths skip relative_output_path, which would have refused them, so the lookup has to stop
// them by itself. From `out`, "d/../../c/b.txt" would lead to `c` beside it, and the last checks
// show that neither `c` nor b.txt appeared there.
TEST_P(OutputDir, ParentComponentGivenDirectlyIsRefused) {
    struct stat status {};
    write_file(base_ / "a.txt", "keep");
    EXPECT_EQ(write_beneath("../b.txt", "x"), EXDEV);
    EXPECT_EQ(write_beneath("d/../../c/b.txt", "x"), EXDEV);
    EXPECT_EQ(open_beneath("../a.txt"), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(stat_beneath("../a.txt", status), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(remove_beneath("../a.txt"), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(read_file(base_ / "a.txt"), "keep");
    EXPECT_FALSE(fs::exists(base_ / "b.txt"));
    EXPECT_FALSE(fs::exists(base_ / "c"));
}

// Links are refused only beneath the root; the output folder as named by the user may be one.
TEST_P(OutputDir, FolderItselfMayBeALink) {
    fs::create_directory_symlink(outside(), base_ / "link");
    const int root = open_output_root((base_ / "link").string());
    ASSERT_GE(root, 0) << std::strerror(errno);
    ::close(root_);
    // The helpers now work in the linked folder, and TearDown closes this descriptor.
    root_ = root;
    EXPECT_EQ(write_beneath("d/a.txt", "x"), 0);
    EXPECT_TRUE(fs::exists(outside() / "d/a.txt"));
}

TEST_P(OutputDir, TheFoldersMadeForAPageGoAgainWhileEmpty) {
    fs::create_directories(out() / "d");
    int made = -1;
    OwnedFd folder(open_parent_beneath(root_, "d/e/f/a.txt", true, &made, GetParam()));
    ASSERT_GE(folder.fd, 0);
    EXPECT_EQ(made, 2) << "e and f";
    EXPECT_TRUE(fs::is_directory(out() / "d/e/f"));
    folder.reset(open_parent_beneath(root_, "d/e/f/b.txt", true, &made, GetParam()));
    EXPECT_EQ(made, 0) << "there already";
    // The second open set `made` to 0, so the count from the first is given as a literal. Two
    // folders go, f and then e, and `d` is left.
    remove_made_folders(root_, "d/e/f/a.txt", 2, GetParam());
    EXPECT_TRUE(fs::is_directory(out() / "d")) << "not made for the page";
    EXPECT_FALSE(fs::exists(out() / "d/e"));

    // One that another page has written in meanwhile stays, and so do those above it.
    folder.reset(open_parent_beneath(root_, "d/e/f/a.txt", true, &made, GetParam()));
    // Folder f is still empty and can go, but this file keeps e in place.
    write_file(out() / "d/e/other.txt", "x");
    remove_made_folders(root_, "d/e/f/a.txt", made, GetParam());
    EXPECT_FALSE(fs::exists(out() / "d/e/f"));
    EXPECT_EQ(read_file(out() / "d/e/other.txt"), "x");

    // Without `create` nothing is made.
    EXPECT_EQ(open_parent_beneath(root_, "g/a.txt", false, &made, GetParam()), -1);
    EXPECT_EQ(errno, ENOENT);
    // The count is reset even on failure: it was 2 from the call before.
    EXPECT_EQ(made, 0);
}

TEST(OpenOutputRoot, CreatesNestedFoldersAndReportsFailure) {
    char tmpl[] = "/tmp/txtsieve-root-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path base = tmpl;

    int root = open_output_root((base / "a/b/c").string());
    EXPECT_GE(root, 0) << std::strerror(errno);
    if (root >= 0) ::close(root);
    EXPECT_TRUE(fs::is_directory(base / "a/b/c"));

    root = open_output_root((base / "a/b/c/").string());  // there already, trailing slash
    EXPECT_GE(root, 0);
    if (root >= 0) ::close(root);

    // A plain file is tried both as the folder itself and as a component on the way to it.
    write_file(base / "file", "");
    EXPECT_EQ(open_output_root((base / "file").string()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(open_output_root((base / "file/sub").string()), -1);
    EXPECT_EQ(errno, ENOTDIR);

    fs::remove_all(base);
}

// The hidden names outputs are written under: the output's name kept where
// it fits in one component, cut where no UTF-8 sequence is cut, a new name
// each time, and known for what it is.
TEST(TemporaryName, FitsOneComponentAndIsKnownAgain) {
    // With NAME_MAX at 255, as on Linux, this is 235 + 6 + 8 = 249 bytes: valid as it stands, but
    // too long once the mark and random part are added. The two-byte sequences sit near the place
    // where it has to be cut.
    const std::string long_name = std::string(NAME_MAX - 20, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9.htm.txt";
    for (const std::string& leaf : {std::string("p.htm.txt"), long_name, std::string(NAME_MAX, 'b')}) {
        SCOPED_TRACE(leaf.size());
        const std::string a = temporary_name(leaf), b = temporary_name(leaf);
        EXPECT_NE(a, b);
        EXPECT_LE(a.size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_TRUE(is_temporary_name(a)) << a;
        EXPECT_EQ(a.substr(0, 1), ".");
        // Strips the leading dot, the mark and the random tail, leaving the part taken from the
        // output's name.
        const std::string kept = a.substr(1, a.size() - 1 - kTemporaryMark.size() - kTemporaryRandom);
        EXPECT_TRUE(leaf.starts_with(kept));
        // The first byte left out must not be a UTF-8 continuation byte (binary 10xxxxxx), or the
        // cut would split a character. When nothing was left out, byte 0 is tested instead, which
        // passes.
        EXPECT_NE(static_cast<unsigned char>(leaf[kept.size() < leaf.size() ? kept.size() : 0]) & 0xC0, 0x80u);
        if (leaf.size() < 100) {
            EXPECT_EQ(kept, leaf);
        }
    }
    // Each name misses one or more requirements: the leading dot, the mark, some text before the
    // mark, or a tail of six letters or digits.
    for (const char* name : {"p.htm.txt", ".p.htm.txt", ".txtsieve-abcdef", ".p.txtsieve-abc", ".p.txtsieve-abcde!",
                             "p.txtsieve-abcdef"})
        EXPECT_FALSE(is_temporary_name(name)) << name;
    EXPECT_TRUE(is_temporary_name(".p.txtsieve-aZ09xy"));

    // Made in a folder: new, and a second never opens the first.
    char tmpl[] = "/tmp/txtsieve-temp-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const int folder = ::open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string first, second;
    PendingOutput p1, p2;
    const int f1 = create_temporary(folder, "x.txt", first, p1);
    // The same output name while the first file still exists, so this has to find a different one.
    const int f2 = create_temporary(folder, "x.txt", second, p2);
    EXPECT_GE(f1, 0);
    EXPECT_GE(f2, 0);
    EXPECT_NE(first, second);
    EXPECT_TRUE(p1.armed() && p2.armed());
    ::close(f1);
    ::close(f2);
    p1.disarm();
    p2.disarm();
    ::close(folder);
    fs::remove_all(tmpl);
}

}  // namespace
}  // namespace txtsieve
