/*
 * Tests two parts the folder walk rests on, without touching a file system: the name rules that
 * tell pages from a run's own outputs, and the set that remembers device and inode pairs. The name
 * rules are run over a table of cases, the set through enough inserts to make it grow.
 */
#include "command_line/tree_walk.h"

#include <gtest/gtest.h>

namespace txtsieve {
namespace {

TEST(TreeWalkNames, PagesAndOutputsByThePatterns) {
    const std::vector<std::string> md = {"*.md", "notes.*"};
    // Only globs carries a list, by pointer, so md has to outlive it; the null lists of the other
    // two select the default suffixes.
    const PagePatterns html{}, warc{nullptr, true}, globs{&md, false};
    const struct {
        const char* name;
        const PagePatterns* patterns;
        bool page, output;
    } cases[] = {
        {"a.htm", &html, true, false},
        {"A.HTML", &html, true, false},
        {"a.XhTmL", &html, true, false},
        {".htm", &html, true, false},
        {"a.htmx", &html, false, false},
        {"a.htm.txt", &html, false, true},
        {"a.HTML.url", &html, false, true},
        {"a.htm.TXT", &html, false, false},  // an output's suffix is as written
        {"a.txt", &html, false, false},
        {".a.htm.txt.txtsieve-Q3x9Zk", &html, false, true},
        {".a.htm.txt.txtsieve-Q3x9", &html, false, false},
        {"f.warc", &warc, true, false},
        {"f.WARC.GZ", &warc, true, false},
        {"f.warc.gz.jsonl", &warc, false, true},
        {"f.warc.jsonl.gz", &warc, false, true},
        {"f.htm", &warc, false, false},
        {"f.htm.txt", &warc, false, false},
        {"r.md", &globs, true, false},
        {"r.MD", &globs, false, false},  // a glob is matched as written
        {"notes.txt", &globs, true, false},
        {"r.md.txt", &globs, false, true},
        {"a.htm.url", &globs, false, true},  // the defaults' outputs count too
        {"a.htm", &globs, false, false},
    };
    for (const auto& c : cases) {
        // Puts the row's name into a failure message, since the expectations are shared by all
        // rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_page_name(c.name, *c.patterns), c.page);
        EXPECT_EQ(is_output_name(c.name, *c.patterns), c.output);
    }
}

TEST(TreeWalkNames, EachFileOnceWhateverTheTableHolds) {
    FileSet set;
    EXPECT_TRUE(set.insert(0, 0)) << "device 0 and inode 0 is a file like any other";
    EXPECT_FALSE(set.insert(0, 0));
    // Past several growths, files that differ by device or inode alone.
    for (ino_t i = 1; i <= 5000; ++i) {
        // Each inode goes in under both devices, so a comparison of inodes alone would refuse the
        // second insert.
        ASSERT_TRUE(set.insert(1, i));
        ASSERT_TRUE(set.insert(2, i));
    }
    // Entries placed before a growth must still be found after it, and inserting them again must
    // report a duplicate.
    for (ino_t i = 1; i <= 5000; ++i) {
        ASSERT_TRUE(set.contains(1, i) && set.contains(2, i));
        ASSERT_FALSE(set.insert(1, i));
    }
    // Near misses: inode 1 is known only under devices 1 and 2, and 5001 is one past the last
    // inserted.
    EXPECT_FALSE(set.contains(3, 1));
    EXPECT_FALSE(set.contains(1, 5001));
}

}  // namespace
}  // namespace txtsieve
