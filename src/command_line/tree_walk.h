#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// -r and -R: the pages beneath a folder, found with openat and fdopendir
// from the folder's descriptor down, so that no path is looked up twice and
// a folder renamed meanwhile cannot send the walk elsewhere. Memory is a
// descriptor and the sorted names of one folder per level.

namespace txtsieve {

/// Which files of a tree are pages.
struct PagePatterns {
    const std::vector<std::string>* include = nullptr;  // globs on the base name; null or empty: the defaults
    bool warc = false;  // the defaults are *.warc and *.warc.gz, not *.htm, *.html and *.xhtml
};

/// Whether `base` (one name component) is a page: it matches one of the
/// globs, or without them ends in one of the default suffixes (letter case
/// ignored).
bool is_page_name(std::string_view base, const PagePatterns& patterns);

/// Whether `base` is what a run writes: a hidden temporary name, or a page's
/// name (by `patterns` or the defaults) with an output's suffix after it
/// (.txt and .url; with warc, .jsonl and .jsonl.gz).
bool is_output_name(std::string_view base, const PagePatterns& patterns);

/// Files already met, by device and inode, so that each is taken once: an
/// open-addressed table of 16-byte entries, at most half full.
class FileSet {
public:
    /// Adds the file: true when it was not there yet (or memory ran out, so
    /// that a shortage never drops a file).
    bool insert(dev_t device, ino_t inode);
    bool contains(dev_t device, ino_t inode) const;

private:
    struct Id {
        std::uint64_t device = 0, inode = 0;
        bool used() const { return device != 0 || inode != 0; }
    };
    std::vector<Id> table_;
    std::size_t used_ = 0;
    bool has_zero_ = false;  // device 0 and inode 0, which marks a free slot
};

/// What a run has reached so far: each folder is walked once (which also
/// ends any loop through links) and each page converted once.
struct Reached {
    FileSet folders, pages;
};

/// One walk beneath one folder, its pages in byte order of their whole
/// paths: the entries of each folder sorted with a '/' after a folder's name,
/// so that a folder's pages come exactly where their paths sort. Symbolic
/// links to files are pages; to folders, followed only when asked (-R).
/// Hidden temporaries and outputs (is_output_name) are no pages, and the
/// folder `skip` (the output folder) is not entered.
class TreeWalk {
public:
    struct Rules {
        PagePatterns patterns;
        bool follow_links = false;
        std::optional<std::pair<dev_t, ino_t>> skip;
    };
    TreeWalk(const Rules& rules, Reached& reached);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    /// Begins a walk at the open folder `fd` (taken over) named `path`,
    /// unless that folder was reached before; then nothing is walked. A
    /// failure to read it is the first problem next() gives.
    void start(int fd, std::string_view path);

    /// Whether next() has more to give.
    bool active() const { return !levels_.empty() || !pending_problem_.empty(); }

    /// The path of the next page, each reached once; none at the end. A
    /// folder that cannot be opened or read gives an empty name and its
    /// failure line in `problem`, and the walk goes on without it.
    std::optional<std::string> next(std::string& problem);

private:
    struct Level;
    bool enter(int fd, std::size_t path_size, std::string& problem);

    Rules rules_;
    Reached& reached_;
    std::string path_;  // the folder now read, ending in '/' (unless empty)
    std::vector<std::unique_ptr<Level>> levels_;
    std::string pending_problem_;
};

}  // namespace txtsieve
