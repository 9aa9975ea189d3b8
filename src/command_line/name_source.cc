/*
 * Hands out the names of the pages to convert, one for each call of NameSource::next, and finds
 * names whose outputs would share a path. Names come from the operands or, without any, from
 * standard input; with -r a folder is replaced by the pages a tree walk finds in it. OutputClaims
 * turns each name into its output path and remembers the name in a hash table, so the first to
 * claim a path keeps it and a later one is refused. operands_sharing_an_output puts the operands
 * through the same claims ahead of the conversions.
 */
#include "command_line/name_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "command_line/messages.h"
#include "command_line/output_dir.h"
#include "process/output_file.h"

namespace txtsieve {

namespace {

constexpr std::string_view kStandardInput = "standard input";
constexpr std::size_t kBlockSize = 256 * 1024;

// Beside the pages: the name's folder without empty and "." components (a
// leading slash kept), then its last component as it stands, which the
// outputs' names are made of.
std::string beside_key(std::string_view name) {
    const PathParts parts = split_path(name);
    std::string key = name.starts_with('/') ? "/" : "";
    std::string_view folder = parts.folder;
    while (!folder.empty()) {
        const std::size_t slash = folder.find('/');
        const std::string_view part = folder.substr(0, slash);
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        // ".." is kept like any other component: x/./a.htm and x//a.htm both give x/a.htm, while
        // x/../a.htm stays apart from a.htm.
        if (part.empty() || part == ".") continue;
        key += part;
        key += '/';
    }
    return key + parts.leaf;
}

}  // namespace

OutputClaims::OutputClaims(const CommandLine& line, std::string suffix)
    : beneath_(!line.output_dir.empty()), suffix_(std::move(suffix)) {
    // Ends in one added slash at most, so that shown_output can simply join the parts: "out" and
    // "out/" both give "out/".
    if (beneath_) folder_ = line.output_dir.ends_with('/') ? line.output_dir : line.output_dir + "/";
}

OutputClaims::~OutputClaims() = default;

std::optional<std::string> OutputClaims::key(std::string_view name) const {
    return beneath_ ? relative_output_path(name) : std::optional<std::string>(beside_key(name));
}

std::string OutputClaims::shown_output(std::string_view name) const {
    const std::optional<std::string> k = key(name);
    return folder_ + (k ? *k : std::string(name)) + suffix_;
}

std::string OutputClaims::both_write(std::string_view first, std::string_view second) const {
    return shown_name(first) + " and " + shown_name(second) + " would both write " + shown_name(shown_output(second));
}

// Copies the name and a NUL into the current block, for the table to point at. Blocks are neither
// moved nor freed while the claims live, so earlier pointers stay valid when blocks_ itself grows.
const char* OutputClaims::keep(std::string_view name) {
    if (name.size() + 1 > block_left_) {
        // A name longer than a block gets one of its own size; what was left of the previous block
        // is given up.
        const std::size_t size = std::max(kBlockSize, name.size() + 1);
        std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
        if (!block) return nullptr;
        block_at_ = block.get();
        block_left_ = size;
        blocks_.push_back(std::move(block));
    }
    char* const kept = block_at_;
    std::memcpy(kept, name.data(), name.size());
    kept[name.size()] = '\0';
    block_at_ += name.size() + 1;
    block_left_ -= name.size() + 1;
    return kept;
}

bool OutputClaims::grow() {
    std::vector<Entry> bigger;
    // The size stays a power of two, which lets size - 1 serve as the mask that wraps an index.
    const std::size_t size = table_.empty() ? 1024 : table_.size() * 2;
    try {
        bigger.resize(size);
    } catch (const std::bad_alloc&) {
        // The old table is untouched until the swap, so the claims made so far survive a failed
        // growth.
        return false;
    }
    for (const Entry& e : table_) {
        if (!e.name) continue;
        std::size_t i = e.hash & (size - 1);
        while (bigger[i].name) i = (i + 1) & (size - 1);
        // The stored hash places the entry again without working out its key, and the name stays
        // where it is in its block.
        bigger[i] = e;
    }
    table_.swap(bigger);
    return true;
}

std::optional<std::string> OutputClaims::claim(std::string_view name) {
    const std::optional<std::string> k = key(name);
    if (!k) return std::nullopt;
    // Half full at most, so that a probe is short.
    if ((used_ + 1) * 2 > table_.size() && !grow()) return std::nullopt;
    const std::uint64_t hash = std::hash<std::string_view>{}(*k);
    // The table cannot be empty here: with size 0 the test above, 2 > 0, has made it grow to 1024.
    // It grows again at the 513th name, as 1026 > 1024. The free entries this leaves are what ends
    // the probe below.
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    for (; table_[i].name; i = (i + 1) & mask) {
        const Entry& e = table_[i];
        if (e.hash != hash) continue;
        const std::string_view earlier(e.name, e.size);
        // Equal hashes do not prove equal paths, so the earlier name's key is worked out again and
        // compared. Only the name as given is stored, because the message has to show it.
        if (key(earlier) == k) return std::string(earlier);
    }
    // The probe stopped at a free entry, which this name takes. It is filled only after the copy
    // succeeds, since a null name marks an entry as free.
    const char* kept = keep(name);
    if (!kept) return std::nullopt;
    table_[i] = {hash, kept, name.size()};
    ++used_;
    return std::nullopt;
}

std::string operands_sharing_an_output(const CommandLine& line) {
    // With names on standard input, files is empty and this returns at once; reading the list here
    // would use it up before the run.
    if (line.filter || line.to_stdout || line.files.size() < 2) return {};
    OutputClaims claims(line, line.warc ? (line.gzip_output ? ".jsonl.gz" : ".jsonl") : text_suffix(line.conversion));
    if (line.recursive != 0) {
        // The trees are walked once before the run, so that nothing is written.
        ScratchStore unused;
        NameSource names(line, unused, &claims);
        // A problem that is no conflict, such as a folder that cannot be opened, does not stop
        // this loop; it ends at a conflict or at the end of the list.
        std::string problem;
        while (names.next(problem) || !problem.empty())
            if (!names.conflict().empty()) return names.conflict();
        return {};
    }
    for (const std::string& name : line.files)
        if (const std::optional<std::string> earlier = claims.claim(name)) return claims.both_write(*earlier, name);
    return {};
}

NameSource::NameSource(const CommandLine& line, ScratchStore& console, OutputClaims* claims)
    : line_(line), claims_(claims) {
    if (line.files.empty()) in_ = open_fd_stream(console, 0, line.null_names ? "rb" : "r", false);
    if (in_) list_.emplace(NameList{*in_, line.null_names ? '\0' : '\n'});
}

NameSource::~NameSource() = default;

std::optional<std::string> NameSource::claimed(std::string name, std::string& problem) {
    if (claims_) {
        if (const std::optional<std::string> earlier = claims_->claim(name)) {
            // Kept apart from problem, without the prefix and line end, for
            // operands_sharing_an_output to return.
            conflict_ = claims_->both_write(*earlier, name);
            problem = "txtsieve: " + shown_name(name) + ": refused: " + conflict_ + "\n";
            return std::string();
        }
    }
    return name;
}

// A name with problem empty is a page to convert. An empty string with problem set stands for one
// refused entry, and the list goes on after it. None means that the names have ended, with problem
// set if reading them failed.
std::optional<std::string> NameSource::next(std::string& problem) {
    problem.clear();
    if (line_.recursive == 0) {
        std::optional<std::string> name = next_listed(problem);
        if (!name || !problem.empty()) return name;
        return claimed(std::move(*name), problem);
    }
    for (;;) {
        if (walk_ && walk_->active()) {
            // Neither a page nor a problem means that this walk has run out, and control falls
            // through to the next listed name.
            std::optional<std::string> page = walk_->next(problem);
            if (!problem.empty()) return page;
            if (page) return claimed(std::move(*page), problem);
        }
        std::optional<std::string> name = next_listed(problem);
        if (!name || !problem.empty()) return name;
        struct stat st;
        if (::stat(name->c_str(), &st) != 0) return claimed(std::move(*name), problem);  // the conversion tells why
        if (!reached_) {
            // Made once and kept for the whole list, so that a page reached through two operands
            // is recognised the second time.
            reached_ = std::make_unique<Reached>();
            TreeWalk::Rules rules;
            rules.patterns = {&line_.include, line_.warc};
            rules.follow_links = line_.recursive == 2;
            // The outputs are never taken for pages: the output folder is not walked into.
            if (struct stat out; !line_.output_dir.empty() && ::stat(line_.output_dir.c_str(), &out) == 0)
                rules.skip.emplace(out.st_dev, out.st_ino);
            walk_ = std::make_unique<TreeWalk>(rules, *reached_);
        }
        // stat and open follow links, so a link to a folder that is itself named in the list is
        // walked even when follow_links is false.
        if (S_ISDIR(st.st_mode)) {
            const int fd = ::open(name->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                problem = failure_line(*name, Problem::cannot_open, {}, errno);
                return std::string();
            }
            walk_->start(fd, *name);
            continue;
        }
        // A page named twice, or named and also beneath a folder named, is taken once.
        if (S_ISREG(st.st_mode) && !reached_->pages.insert(st.st_dev, st.st_ino)) continue;
        return claimed(std::move(*name), problem);
    }
}

std::optional<std::string> NameSource::next_listed(std::string& problem) {
    if (!line_.files.empty()) {
        if (next_operand_ == line_.files.size()) return std::nullopt;
        return line_.files[next_operand_++];
    }
    if (!list_ || ended_) return std::nullopt;
    for (;;) {
        NameLine got = read_name(*list_);
        switch (got.status) {
            case NameStatus::end: ended_ = true; return std::nullopt;
            case NameStatus::read_error:
                // Set so that a later call gives a plain end, with no problem, instead of reading
                // the failed stream again.
                ended_ = true;
                problem = failure_line(kStandardInput, Problem::cannot_read, {}, in_->error_number);
                return std::nullopt;
            case NameStatus::too_long:
                problem = failure_line(got.name, Problem::cannot_open, {}, ENAMETOOLONG);
                // An empty string, not none, so that one overlong line does not end the list.
                return std::string();
            case NameStatus::name:
                if (got.name.empty()) continue;  // an empty line names nothing
                return std::move(got.name);
        }
    }
}

}  // namespace txtsieve
