/*
 * Walks a folder tree depth first and gives the paths of its pages one at a time, in byte order of
 * their paths. start() enters the first folder; enter() reads a whole folder at once, keeps and
 * sorts the names that matter and pushes a level; next() goes on from the top level, entering
 * folders as it meets them. path_ is one buffer shared by the levels, each knowing its own length
 * of it. The device and inode sets in reached_ keep a folder or page met again, by a link or
 * another operand, from being taken twice.
 */
#include "command_line/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "command_line/messages.h"
#include "command_line/output_dir.h"

namespace txtsieve {

namespace {

// Only `name` is folded, and only its ASCII letters, so `suffix` must be in lower case: "A.HTM"
// ends in ".htm", but no name ends in ".HTM".
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    name.remove_prefix(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != suffix[i]) return false;
    }
    return true;
}

bool has_default_suffix(std::string_view base, bool warc) {
    if (warc) return ends_with_ignoring_case(base, ".warc") || ends_with_ignoring_case(base, ".warc.gz");
    return ends_with_ignoring_case(base, ".htm") || ends_with_ignoring_case(base, ".html") ||
           ends_with_ignoring_case(base, ".xhtml");
}

// FileSet keeps only the low bits of this. The low bits of a product depend on the low bits of its
// factors alone, so the shifts bring the high ones down.
std::uint64_t mix(std::uint64_t device, std::uint64_t inode) {
    std::uint64_t h = inode * 0x9E3779B97F4A7C15ull ^ (device + 0x632BE59BD9B4E019ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

}  // namespace

// Patterns replace the default suffixes, not add to them: with only "*.php" given, "a.html" is no
// page. Unlike the defaults, they heed case.
bool is_page_name(std::string_view base, const PagePatterns& patterns) {
    if (!patterns.include || patterns.include->empty()) return has_default_suffix(base, patterns.warc);
    // fnmatch needs the name NUL-ended; a name component is short.
    const std::string name(base);
    for (const std::string& glob : *patterns.include)
        if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// Tells an output by the page name left once its suffix is off: "a.html.txt" leaves "a.html" and
// is an output, "notes.txt" leaves "notes" and by the defaults is not.
bool is_output_name(std::string_view base, const PagePatterns& patterns) {
    if (is_temporary_name(base)) return true;
    static constexpr std::string_view kPageOutputs[] = {".txt", ".url"};
    static constexpr std::string_view kWarcOutputs[] = {".jsonl", ".jsonl.gz"};
    for (const std::string_view suffix : patterns.warc ? std::span(kWarcOutputs) : std::span(kPageOutputs)) {
        if (!base.ends_with(suffix)) continue;
        const std::string_view page = base.substr(0, base.size() - suffix.size());
        // An earlier run may have taken other patterns: the defaults' outputs count too.
        if (is_page_name(page, patterns) || has_default_suffix(page, patterns.warc)) return true;
    }
    return false;
}

// An unused slot ends the probe, so a pair that itself reads as unused cannot be stored in the
// table and has has_zero_ instead. The loop ends because insert() keeps at least half the slots
// unused.
bool FileSet::contains(dev_t device, ino_t inode) const {
    const Id id{static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)};
    if (!id.used()) return has_zero_;
    if (table_.empty()) return false;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = mix(id.device, id.inode) & mask; table_[i].used(); i = (i + 1) & mask)
        if (table_[i].device == id.device && table_[i].inode == id.inode) return true;
    return false;
}

// True when the pair was not in the set yet.
bool FileSet::insert(dev_t device, ino_t inode) {
    const Id id{static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)};
    if (!id.used()) return !std::exchange(has_zero_, true);
    if (contains(device, inode)) return false;
    // Half full at most, so that a probe is short.
    if ((used_ + 1) * 2 > table_.size()) {
        std::vector<Id> bigger;
        try {
            // The size stays a power of two, as the masks need. The 513th entry turns 1024 slots
            // into 2048, since 513 * 2 is over 1024.
            bigger.resize(table_.empty() ? 1024 : table_.size() * 2);
        } catch (const std::bad_alloc&) {
            // Without memory the pair is not recorded but still counts as new: its file may be
            // taken again, but is not left out.
            return true;
        }
        const std::size_t mask = bigger.size() - 1;
        for (const Id& e : table_) {
            if (!e.used()) continue;
            // A slot depends on the mask, so each entry is probed afresh in the bigger table.
            std::size_t i = mix(e.device, e.inode) & mask;
            while (bigger[i].used()) i = (i + 1) & mask;
            bigger[i] = e;
        }
        table_.swap(bigger);
    }
    const std::size_t mask = table_.size() - 1;
    std::size_t i = mix(id.device, id.inode) & mask;
    while (table_[i].used()) i = (i + 1) & mask;
    table_[i] = id;
    ++used_;
    return true;
}

// One folder being walked: its stream, and the names in it that matter (its
// folders and pages), sorted.
struct TreeWalk::Level {
    enum Kind : unsigned char { page, folder, linked_folder };
    struct Entry {
        // An offset, not a pointer: `names` may move as it grows.
        std::uint32_t offset, size;
        Kind kind;
    };
    DIR* dir = nullptr;
    std::string names;  // each entry's name, NUL-ended for the *at calls
    std::vector<Entry> entries;
    // The next entry to take; it stays put while a folder below is walked.
    std::size_t at = 0;
    std::size_t path_size = 0;  // of the walk's path_ at this folder

    // Closes the folder's descriptor too, which the stream owns.
    ~Level() {
        if (dir) ::closedir(dir);
    }
    const char* name(const Entry& e) const { return names.data() + e.offset; }
    std::string_view view(const Entry& e) const { return {names.data() + e.offset, e.size}; }
};

TreeWalk::TreeWalk(const Rules& rules, Reached& reached) : rules_(rules), reached_(reached) {}

// Defined here because destroying the levels needs Level complete.
TreeWalk::~TreeWalk() = default;

// Has no result to fail with, so a problem waits for the first next().
void TreeWalk::start(int fd, std::string_view path) {
    path_ = path;
    if (!path_.ends_with('/')) path_ += '/';
    std::string problem;
    enter(fd, path_.size(), problem);
    pending_problem_ = std::move(problem);
}

// Takes over `fd` whatever the outcome. False with `problem` empty means the folder was passed
// over on purpose; false with it set is a failure to tell.
bool TreeWalk::enter(int fd, std::size_t path_size, std::string& problem) {
    // The folder, for messages: its path without the '/' added.
    const std::string_view shown(path_.data(), path_size > 1 ? path_size - 1 : path_size);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The line is made before the close, which may change errno.
        problem = failure_line(shown, Problem::cannot_read, {}, errno);
        ::close(fd);
        return false;
    }
    // Recording the folder before it is read also ends cycles: a followed link to a folder above
    // finds it already in the set.
    if ((rules_.skip && rules_.skip->first == st.st_dev && rules_.skip->second == st.st_ino) ||
        !reached_.folders.insert(st.st_dev, st.st_ino)) {
        ::close(fd);
        return false;
    }
    std::unique_ptr<Level> level(new (std::nothrow) Level);
    if (!level) {
        ::close(fd);
        problem = failure_line(shown, Problem::out_of_memory);
        return false;
    }
    level->path_size = path_size;
    level->dir = ::fdopendir(fd);
    if (!level->dir) {
        problem = failure_line(shown, Problem::cannot_read, {}, errno);
        ::close(fd);
        return false;
    }
    try {
        // readdir gives null both at the end and on an error, and only errno tells them apart. It
        // is cleared before each call because the fstatat calls below may set it.
        errno = 0;
        for (const dirent* d; (d = ::readdir(level->dir)) != nullptr; errno = 0) {
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            const std::string_view base(name);
            const bool page_name = is_page_name(base, rules_.patterns) && !is_output_name(base, rules_.patterns);
            unsigned char type = d->d_type;
            struct stat entry;
            // Some file systems do not give the type. A name gone since it was read is passed
            // over.
            if (type == DT_UNKNOWN) {
                if (::fstatat(fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(entry.st_mode) ? DT_DIR : S_ISREG(entry.st_mode) ? DT_REG : S_ISLNK(entry.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            Level::Kind kind;
            if (type == DT_DIR) {
                kind = Level::folder;
            } else if (type == DT_REG && page_name) {
                kind = Level::page;
            } else if (type == DT_LNK && (page_name || rules_.follow_links)) {
                // A dangling link of a page's name is a page that fails to open.
                if (::fstatat(fd, name, &entry, 0) != 0) {
                    if (!page_name) continue;
                    kind = Level::page;
                } else if (S_ISDIR(entry.st_mode) && rules_.follow_links) {
                    kind = Level::linked_folder;
                } else if (S_ISREG(entry.st_mode) && page_name) {
                    kind = Level::page;
                } else {
                    // A link to a device, say, or one with a page's name that leads to a folder
                    // while links are not followed.
                    continue;
                }
            } else {
                continue;  // FIFOs, sockets and devices are no pages: opening a FIFO would wait
            }
            level->entries.push_back({static_cast<std::uint32_t>(level->names.size()),
                                      static_cast<std::uint32_t>(base.size()), kind});
            level->names.append(base);
            level->names += '\0';
        }
        if (errno != 0) {
            problem = failure_line(shown, Problem::cannot_read, {}, errno);
            // The names read so far go with the level: a folder read in part gives no pages.
            return false;
        }
    } catch (const std::bad_alloc&) {
        problem = failure_line(shown, Problem::out_of_memory);
        return false;
    }
    // A folder's name sorts as if followed by '/': its pages' paths then
    // come where they sort among the paths of its neighbours.
    const Level& l = *level;
    // Beside a folder "a", the page "a.html" comes first, as '.' is below '/', and "a0.html" comes
    // after all of "a/", as '0' is above it.
    std::sort(level->entries.begin(), level->entries.end(), [&l](const Level::Entry& a, const Level::Entry& b) {
        const std::string_view x = l.view(a), y = l.view(b);
        const std::size_t n = std::min(x.size(), y.size());
        if (const int c = std::memcmp(x.data(), y.data(), n); c != 0) return c < 0;
        // One name begins the other (two equal names are not in one folder).
        if (x.size() < y.size()) return a.kind == Level::page || '/' < static_cast<unsigned char>(y[n]);
        return !(b.kind == Level::page || '/' < static_cast<unsigned char>(x[n]));
    });
    levels_.push_back(std::move(level));
    return true;
}

// A path with `problem` empty is a page; an empty string with `problem` set is a failure, after
// which the walk can go on; nullopt is the end.
std::optional<std::string> TreeWalk::next(std::string& problem) {
    problem.clear();
    if (!pending_problem_.empty()) {
        problem = std::move(pending_problem_);
        pending_problem_.clear();
        return std::string();
    }
    while (!levels_.empty()) {
        Level& l = *levels_.back();
        if (l.at == l.entries.size()) {
            // Closes the folder; the one above goes on after the entry that led here.
            levels_.pop_back();
            continue;
        }
        const Level::Entry e = l.entries[l.at++];
        // Cuts off what an earlier entry added: after "d/sub/" the path is "d/" again.
        path_.resize(l.path_size);
        const int fd = ::dirfd(l.dir);
        const char* name = l.name(e);
        if (e.kind == Level::page) {
            // Reached before under another name (a link, or another operand): taken once.
            struct stat st;
            // The lookup follows links, so a link and its target count as one page. Where it
            // fails, the page is given all the same, and the failure is left to its opening.
            if (::fstatat(fd, name, &st, 0) == 0 && !reached_.pages.insert(st.st_dev, st.st_ino)) continue;
            return path_ + std::string(l.view(e));
        }
        // Without -R a folder that became a link meanwhile is not followed.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (e.kind == Level::folder ? O_NOFOLLOW : 0);
        const int sub = ::openat(fd, name, flags);
        path_ += l.view(e);
        if (sub < 0) {
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;  // no longer a folder
            problem = failure_line(path_, Problem::cannot_open, {}, errno);
            return std::string();
        }
        path_ += '/';
        // Once entered, the new folder is the top level and its pages come next; one passed over
        // leaves this level on top.
        if (!enter(sub, path_.size(), problem) && !problem.empty()) return std::string();
    }
    return std::nullopt;
}

}  // namespace txtsieve
