#include "command_line/convert_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "command_line/messages.h"
#include "command_line/output_dir.h"
#include "process/page_feed.h"
#include "process/output_file.h"
#include "process/signal_cleanup.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

// Beside the page an output may be a link, written through, as it always
// was; beneath the folder no link is followed and a second link is replaced.
constexpr OutputRules kBeside{.follow_link = true, .replace_linked = false, .refuse_pipes = true, .arm_regular_only = false};
constexpr OutputRules kBeneath{.follow_link = false, .replace_linked = true, .refuse_pipes = true, .arm_regular_only = false};

// One output of the page.
struct OutputFile {
    std::string leaf;   // its last name component, in the folder of the outputs
    std::string shown;  // what messages say
    bool exists = false;
    struct stat existing {};
    bool created = false;
    std::string temp;      // beneath the output folder: the hidden name it is written under
    OwnedFd unnamed;       // beneath the output folder: the unnamed file it is written in, or -1
    bool renamed = false;  // beneath the output folder: in place under its own name
    PendingOutput pending;
};

// Where a page's two outputs go: the folder, held open for the page, and the
// folders this page created for it, removed again should the page fail.
struct OutputFolder {
    ~OutputFolder() {
        if (borrowed) fd.fd = -1;  // the thread's held folder keeps it
    }
    OwnedFd fd;
    bool borrowed = false;  // fd is held_folder's
    std::string rel;  // beneath the output folder: the text file's path there
    int made = 0;
    bool gone = false;  // beneath the output folder: removed before the first output was in it
    MadeFolders guard;  // the folders made, removed by a signal until the outputs are in them
    bool looked = false;  // beneath the output folder: what is there was looked at before the page
};

PageReport failure(std::string_view name, Problem what, std::string_view output = {}, int error = 0) {
    return {true, failure_line(name, what, output, error), 0};
}

// Beneath the output folder, the folder of this thread's last outputs, kept
// open for the pages after it in the same folder: looked up (no link
// followed, never above the output folder) as the first of them begins, and
// written in by its descriptor after, so that no path is looked up again and
// no link planted meanwhile is ever followed. One removed meanwhile (by a
// failed page's cleanup) fails to take a file with ENOENT, and is looked up
// again as a new one would be.
struct HeldFolder {
    const OutputPlace* place = nullptr;  // the run's, with its root's descriptor
    int root = -1;
    std::string parent;  // its path beneath the root, as the text file's path has it
    int fd = -1;
    ~HeldFolder() { drop(); }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        place = nullptr;
        parent.clear();
    }
};
thread_local HeldFolder held_folder;

// The folder part of a path beneath the output folder, with its '/'.
std::string_view parent_of(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1);
}

// Opens the folder of the outputs: beneath the output folder, the folder
// held since an earlier page of the same folder, unless `fresh`; beside the
// page, the folder it was opened in (open_page_beside), or the working one.
// How many times a page's output folder is made again when other jobs' failed
// pages removed it (each removes only the empty folders it made, so the
// removals a page can meet are few: one for each failed page that shares a
// folder of its path, and a folder above it).
constexpr int kFolderRemakes = 16;

bool open_output_folder(OutputFolder& folder, const OutputFile& txt, const OutputPlace& place, std::string_view name,
                        PageReport& report, bool fresh = false) {
    if (place.root_error != 0) {
        report = failure(name, Problem::cannot_create, txt.shown, place.root_error);
        return false;
    }
    int made = 0;
    // A page in the working folder ("p.htm", "./p.htm") has its outputs
    // there, which no rename can swap for this process (nothing in it
    // changes folder): the *at calls take it as it is, with no descriptor to
    // open and close per page.
    if (place.root >= 0) {
        const std::string_view parent = parent_of(folder.rel);
        HeldFolder& held = held_folder;
        if (folder.borrowed) {
            folder.fd.fd = -1;
            folder.borrowed = false;
        }
        if (fresh || held.fd < 0 || held.place != &place || held.root != place.root || held.parent != parent) {
            held.drop();
            const CleanupHold hold;
            // A folder of the path may be removed while the path is made (by
            // another job's failed page that made it): the path is made again.
            for (int again = 0;; ++again) {
                int made_now = 0;
                held.fd = open_parent_beneath(place.root, folder.rel, true, &made_now);
                made = std::max(made, made_now);
                if (held.fd >= 0 || errno != ENOENT || again == kFolderRemakes) break;
            }
            if (made > 0) folder.guard.arm_held(place.root, folder.rel.c_str(), std::max(folder.made, made));
        }
        if (held.fd >= 0) {
            held.place = &place;
            held.root = place.root;
            held.parent = parent;
            folder.fd.fd = held.fd;
            folder.borrowed = true;
        }
    } else if (folder.borrowed) {
        // Beside the page: held since the page was opened in it.
    } else if (const std::string parent = split_path(name).folder; parent == ".") {
        folder.fd.reset(AT_FDCWD);
    } else {
        folder.fd.reset(open_folder(parent));
    }
    folder.made = std::max(folder.made, made);
    folder.gone = false;
    if (folder.fd.fd == -1) {
        report = failure(name, Problem::cannot_create, txt.shown, errno);
        return false;
    }
    return true;
}

// Beside the page, in a folder other than the working one: the page is
// opened in the folder its outputs go to, by that folder's descriptor, held
// since an earlier page of the same folder. So the page read and its outputs
// are in one folder, whatever a rename does to the path meanwhile. Null with
// errno when the folder or the page cannot be opened (EISDIR for a folder).
ByteStream* open_page_beside(ScratchStore& store, const OutputPlace& place, const PathParts& parts,
                             OutputFolder& folder) {
    HeldFolder& held = held_folder;
    if (held.fd < 0 || held.place != &place || held.root != -1 || held.parent != parts.folder) {
        held.drop();
        held.fd = open_folder(parts.folder);
        if (held.fd < 0) return nullptr;
        held.place = &place;
        held.root = -1;
        held.parent = parts.folder;
    }
    folder.fd.fd = held.fd;
    folder.borrowed = true;
    const int fd = ::openat(held.fd, parts.leaf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    ByteStream* s = open_fd_stream(store, fd, "rb", true, st);
    if (!s) {
        ::close(fd);
        errno = ENOMEM;
    }
    return s;
}

// Finds what is under the outputs' names, by `rules`; an output that is the
// page itself stops the page.
bool look_at_outputs(const OutputFolder& folder, OutputFile& txt, OutputFile& url, const OutputRules& rules,
                     const ByteStream& page, std::string_view name, PageReport& report) {
    for (OutputFile* out : {&txt, &url}) {
        out->exists = stat_output(folder.fd.fd, out->leaf, rules, out->existing) == 0;
        if (!out->exists && errno != ENOENT) {
            report = failure(name, Problem::cannot_create, out->shown, errno);
            return false;
        }
    }
    for (const OutputFile* out : {&txt, &url}) {
        if (out->exists && page.file_device == out->existing.st_dev && page.file_inode == out->existing.st_ino) {
            report = failure(name, Problem::output_is_page, out->shown);
            return false;
        }
    }
    return true;
}

// Looks at the outputs there are already: an output that is the page, or two
// outputs that are one file, stop the page before anything is opened for
// writing (and so truncated).
bool check_existing(const OutputFolder& folder, OutputFile& txt, OutputFile& url, const OutputPlace& place,
                    const ByteStream& page, std::string_view name, PageReport& report) {
    if (!look_at_outputs(folder, txt, url, place.root < 0 ? kBeside : kBeneath, page, name, report)) return false;
    if (txt.exists && url.exists && same_file(txt.existing, url.existing)) {
        report = {true, one_file_line(name, txt.shown, url.shown), 0};
        return false;
    }
    return true;
}

// A stream on an output just opened, which it then owns.
ByteStream* stream_on(ScratchStore& store, int fd, std::string_view name, PageReport& report, bool made_new = false) {
    // "wb": the converter makes the line ends.
    ByteStream* s = made_new ? open_new_file_stream(store, fd, "wb") : open_fd_stream(store, fd, "wb", true);
    if (!s) {
        ::close(fd);
        report = failure(name, Problem::out_of_memory);
    }
    return s;
}

// Opens one output for writing, armed for removal should the run be interrupted.
ByteStream* open_one(ScratchStore& store, OutputFolder& folder, OutputFile& out, const OutputPlace& place,
                        std::string_view name, PageReport& report) {
    const OpenedOutput opened = open_output(folder.fd.fd, out.leaf, place.root < 0 ? kBeside : kBeneath,
                                            out.exists ? &out.existing : nullptr, out.pending);
    if (opened.fd < 0) {
        folder.gone = place.root >= 0 && opened.error == ENOENT;
        report = opened.not_regular ? failure(name, Problem::output_not_regular, out.shown)
                                    : failure(name, Problem::cannot_create, out.shown, opened.error);
        return nullptr;
    }
    out.created = true;
    return stream_on(store, opened.fd, name, report);
}

// The outputs of a fresh run are not there yet: both are made new, armed
// under one hold, and then neither can be the page, nor the other, nor a
// link to replace. False, with nothing of the attempt left, when either was
// there (or could not be made): then they are looked at and opened as ever.
bool create_both(OutputFolder& folder, OutputFile& txt, OutputFile& url, const OutputPlace& place, int (&fds)[2]) {
    const OutputRules& rules = place.root < 0 ? kBeside : kBeneath;
    OpenedOutput t, u;
    {
        const CleanupHold hold;
        t = create_new_output(folder.fd.fd, txt.leaf, rules, txt.pending);
        if (t.fd >= 0) u = create_new_output(folder.fd.fd, url.leaf, rules, url.pending);
    }
    if (u.fd >= 0) {
        txt.created = url.created = true;
        fds[0] = t.fd;
        fds[1] = u.fd;
        return true;
    }
    if (t.fd >= 0) {
        // Removed while still armed, so that a signal meanwhile misses nothing.
        ::unlinkat(folder.fd.fd, txt.leaf.c_str(), 0);
        ::close(t.fd);
        txt.pending.disarm();
    }
    return false;
}


// Beneath the output folder: what is there under the outputs' names stops
// the page when it may not be replaced: a symbolic link (not followed), the
// page itself, a folder, a FIFO, a socket or a device.
bool check_beneath(const OutputFolder& folder, OutputFile& txt, OutputFile& url, const ByteStream& page,
                   std::string_view name, PageReport& report) {
    if (!look_at_outputs(folder, txt, url, kBeneath, page, name, report)) return false;
    for (const OutputFile* out : {&txt, &url}) {
        if (!out->exists || S_ISREG(out->existing.st_mode)) continue;
        report = S_ISDIR(out->existing.st_mode) ? failure(name, Problem::cannot_create, out->shown, EISDIR)
                                                : failure(name, Problem::output_not_regular, out->shown);
        return false;
    }
    return true;
}

// Whether this thread's last page beneath the folder found its outputs
// there (a run over outputs of an earlier one): then what is there is
// looked at before the page, and an output there is written under a hidden
// name, which replaces it in one rename; else nothing is looked up until the
// outputs are complete.
thread_local bool outputs_were_there = false;

// Opens the outputs: in unnamed files where an output was not seen there and
// the system has them, else under hidden names.
bool open_outputs(ScratchStore& store, OutputFolder& folder, OutputFile& txt, OutputFile& url, std::string_view name,
                  PageReport& report, ByteStream* (&streams)[2]) {
    for (std::size_t i = 0; i < 2; ++i) {
        OutputFile& out = i == 0 ? txt : url;
        int fd = out.exists ? -1 : open_unnamed(folder.fd.fd);
        const bool unnamed = fd >= 0;
        if (fd < 0 && (out.exists || errno != ENOENT)) {
            fd = create_temporary(folder.fd.fd, out.leaf, out.temp, out.pending);
            out.created = fd >= 0;
        }
        if (fd < 0) {
            folder.gone = errno == ENOENT;
            report = failure(name, Problem::cannot_create, out.shown, errno);
            return false;
        }
        streams[i] = stream_on(store, fd, name, report, true);
        if (!streams[i]) return false;
        if (unnamed) {
            // Kept open past the stream, to be linked in once complete.
            streams[i]->owns_fd = false;
            out.unnamed.reset(fd);
        }
    }
    return true;
}

// Puts the complete outputs in place. An unnamed one is linked in where its
// name is free; once a name is taken, what is there under both is looked at
// as check_beneath does before any output replaces anything.
void put_in_place(OutputFolder& folder, OutputFile& txt, OutputFile& url, const ByteStream& page,
                  std::string_view name, PageReport& report) {
    bool taken = false;
    for (OutputFile* out : {&txt, &url}) {
        if (out->unnamed.fd < 0) continue;
        if (link_new(out->unnamed.fd, folder.fd.fd, out->leaf) == 0) {
            out->renamed = true;
        } else if (errno == EEXIST) {
            taken = true;
            break;
        } else {
            // Gone before either output was in it: the caller makes it again.
            folder.gone = errno == ENOENT && !txt.renamed;
            report = failure(name, Problem::cannot_create, out->shown, errno);
            return;
        }
    }
    if (taken) outputs_were_there = true;
    // A hidden name unlooked at (no unnamed files here) replaces only what may be.
    const bool named_unlooked = !folder.looked && (txt.unnamed.fd < 0 || url.unnamed.fd < 0);
    if ((taken || named_unlooked) && !check_beneath(folder, txt, url, page, name, report)) return;
    for (OutputFile* out : {&txt, &url}) {
        if (!out->renamed) {
            const bool in_place = out->unnamed.fd >= 0
                                      ? link_over(out->unnamed.fd, folder.fd.fd, out->leaf) == 0
                                      : ::renameat(folder.fd.fd, out->temp.c_str(), folder.fd.fd, out->leaf.c_str()) == 0;
            if (!in_place) {
                report = failure(name, Problem::cannot_create, out->shown, errno);
                return;
            }
            out->renamed = true;
        }
        if (out->unnamed.fd < 0) continue;
        const int fd = out->unnamed.fd;
        out->unnamed.fd = -1;
        if (::close(fd) != 0) {
            report = failure(name, Problem::cannot_write, out->shown, errno);
            return;
        }
    }
}

// Beneath the output folder each output is written in an unnamed file, or
// under a hidden name, and put in place under its own once complete, so that
// an interrupted run leaves no output that looks whole, and a hard link
// planted there is replaced, never written through.
void convert_beneath(Context& cx, ByteStream& in, OutputFolder& folder, OutputFile& txt, OutputFile& url,
                     const OutputPlace& place, std::string_view name, const ConvertOptions& options,
                     PageReport& report) {
    ByteStream* streams[2] = {nullptr, nullptr};
    // Another job's page that failed may have removed the empty folder it
    // made, which this page's outputs were to go in: it is made again.
    for (int attempt = 0;; ++attempt) {
        report = {};
        if (!open_output_folder(folder, txt, place, name, report, attempt > 0)) return;
        if (outputs_were_there) {
            if (!check_beneath(folder, txt, url, in, name, report)) return;
            folder.looked = true;
            outputs_were_there = txt.exists || url.exists;
        }
        if (open_outputs(cx.store, folder, txt, url, name, report, streams)) break;
        if (!folder.gone || attempt == kFolderRemakes) return;
        for (OutputFile* out : {&txt, &url}) {
            out->unnamed.reset();
            if (!out->created) continue;
            ::unlinkat(folder.fd.fd, out->temp.c_str(), 0);
            out->created = false;
            out->pending.disarm();
        }
    }
    const PageFailure f = convert_streams(cx, {&in, name, streams[0], txt.shown, streams[1], url.shown}, options);
    if (f) {
        report = report_of_failure(name, f);
        return;
    }
    if (options.conversion.main && main_written_whole(*cx.converter)) report.line = failure_line(name, Problem::main_written_whole);
    put_in_place(folder, txt, url, in, name, report);
    // Another job's page that failed may have removed the empty folder it
    // made while this page's unnamed outputs were written (a file with no
    // name keeps no folder): it is made again, and they are linked in there.
    for (int again = 0; report.failed && folder.gone && again < kFolderRemakes; ++again) {
        report = {};
        if (!open_output_folder(folder, txt, place, name, report, true)) return;
        put_in_place(folder, txt, url, in, name, report);
    }
}

// Converts the open page into its outputs; the report tells how it went.
void convert_page(Context& cx, ByteStream& in, OutputFolder& folder, OutputFile& txt, OutputFile& url,
                  const OutputPlace& place, std::string_view name, const ConvertOptions& options, PageReport& report) {
    ScratchStore& store = cx.store;
    if (place.root >= 0 || place.root_error != 0) {
        convert_beneath(cx, in, folder, txt, url, place, name, options, report);
        return;
    }
    if (!open_output_folder(folder, txt, place, name, report)) return;
    ByteStream* txt_stream = nullptr;
    ByteStream* url_stream = nullptr;
    if (int fds[2]; create_both(folder, txt, url, place, fds)) {
        txt_stream = stream_on(store, fds[0], name, report, true);
        if (txt_stream) {
            url_stream = stream_on(store, fds[1], name, report, true);
        } else {
            ::close(fds[1]);
        }
    } else {
        // Neither output is opened (and so truncated) unless both may be.
        if (!check_existing(folder, txt, url, place, in, name, report)) return;
        txt_stream = open_one(store, folder, txt, place, name, report);
        // Another job's page that failed may have removed the empty folder it
        // made, which this page's outputs were to go in: it is made again.
        for (int again = 0; !txt_stream && folder.gone && again < kFolderRemakes; ++again) {
            report = {};
            if (!open_output_folder(folder, txt, place, name, report) ||
                !check_existing(folder, txt, url, place, in, name, report))
                return;
            txt_stream = open_one(store, folder, txt, place, name, report);
        }
        url_stream = txt_stream ? open_one(store, folder, url, place, name, report) : nullptr;
    }
    if (!url_stream) return;
    const PageFailure f = convert_streams(cx, {&in, name, txt_stream, txt.shown, url_stream, url.shown}, options);
    if (f) report = report_of_failure(name, f);
    else if (options.conversion.main && main_written_whole(*cx.converter)) report.line = failure_line(name, Problem::main_written_whole);
}

}  // namespace

PageReport report_of_failure(std::string_view name, const PageFailure& f) {
    switch (f.what) {
        case Failure::page_not_found: return failure(name, Problem::cannot_open, {}, f.error);
        case Failure::page_not_read: return failure(name, Problem::cannot_read, {}, f.error);
        case Failure::page_too_large: return failure(name, Problem::too_large, f.name);
        case Failure::output_not_created: return failure(name, Problem::cannot_create, f.name, f.error);
        case Failure::output_is_page: return failure(name, Problem::output_is_page, f.name);
        case Failure::output_not_written: return failure(name, Problem::cannot_write, f.name, f.error);
        default: return failure(name, Problem::out_of_memory);
    }
}

PageFailure convert_to_sinks(Context& cx, ByteStream& page, std::string_view page_name, Sink text, Sink links,
                             const ConvertOptions& options) {
    Converter* c = converter_for(cx, options.conversion, page.marker_ends);
    if (!c) return {Failure::scratch_not_created, {}, ENOMEM};
    c->text_sink = text;
    c->links_sink = links;
    const FeedResult r = feed_page(*c, page, cx.page_buffer, {options.max_page_size, false});
    // Only one of these can have happened: the first failure ends the page.
    if (r.read_failed) return {Failure::page_not_read, std::string(page_name), r.read_error};
    if (r.too_large) return {Failure::page_too_large, options.max_page_size_text, 0};
    if (r.status == ConvertStatus::no_memory) return {Failure::scratch_not_written, {}, ENOMEM};
    return {};
}

PageFailure convert_streams(Context& cx, const PageStreams& page, const ConvertOptions& options) {
    attach_buffer(*page.txt, cx.text_buffer);
    if (page.url) attach_buffer(*page.url, cx.url_buffer);
    OutputSink text{page.txt, true}, links{page.url, true};
    // No link file: the links are dropped.
    const Sink link_sink = page.url ? Sink{write_output, &links} : Sink{};
    if (const PageFailure f = convert_to_sinks(cx, *page.page, page.page_name, {write_output, &text}, link_sink, options))
        return f;
    if (text.failed) return {Failure::output_not_written, std::string(page.txt_name), text.error};
    if (!close_output(links)) return {Failure::output_not_written, std::string(page.url_name), links.error};
    if (!close_output(text)) return {Failure::output_not_written, std::string(page.txt_name), text.error};
    return {};
}

PageReport convert_file(Context& cx, std::string_view name, const OutputPlace& place, const ConvertOptions& options) {
    ScratchStore& store = cx.store;
    // Declared before the outputs: the folder stays open until they are disarmed.
    OutputFolder folder;
    OutputFile txt, url;
    const std::string suffix = text_suffix(options.conversion);
    PathParts beside;
    if (place.root < 0 && place.root_error == 0) {
        beside = split_path(name);
        const std::string& leaf = beside.leaf;
        txt.leaf = leaf + suffix;
        url.leaf = leaf + ".url";
        txt.shown = std::string(name) + std::string(suffix);
        url.shown = std::string(name) + ".url";
    } else {
        const std::optional<std::string> rel = relative_output_path(name);
        if (!rel) return failure(name, Problem::outside_output_folder);
        folder.rel = *rel + std::string(suffix);
        const std::string leaf = split_path(*rel).leaf;
        txt.leaf = leaf + std::string(suffix);
        url.leaf = leaf + ".url";
        const std::string shown = place.root_name.ends_with('/') ? place.root_name : place.root_name + "/";
        txt.shown = shown + *rel + std::string(suffix);
        url.shown = shown + *rel + ".url";
    }

    // Binary: the converter applies the text rules.
    const bool in_its_folder = !beside.leaf.empty() && beside.folder != ".";
    ByteStream* in = in_its_folder ? open_page_beside(store, place, beside, folder) : open_stream(store, name, "rb");
    if (!in && errno == EISDIR) return {true, folder_operand_line(name, place.root_name), 0};
    if (!in) return failure(name, Problem::cannot_open, {}, errno);
    read_marker_as_in_a_file(*in);
    PageReport report;
    if (in->regular_size > 0) report.bytes = static_cast<std::uint64_t>(in->regular_size);
    convert_page(cx, *in, folder, txt, url, place, name, options, report);
    close_all_streams(store);
    if (report.failed) {
        // A page that fails leaves nothing of its own behind, the folders
        // made for it included; removed while still armed, so that a signal
        // meanwhile misses nothing.
        for (const OutputFile* out : {&txt, &url}) {
            if (out->renamed) ::unlinkat(folder.fd.fd, out->leaf.c_str(), 0);
            else if (out->created) ::unlinkat(folder.fd.fd, (out->temp.empty() ? out->leaf : out->temp).c_str(), 0);
        }
        if (folder.made > 0) remove_made_folders(place.root, folder.rel, folder.made);
    }
    // Complete, or gone: one hold disarms both, and the folders made for them.
    if (txt.pending.armed() || url.pending.armed() || folder.guard.armed()) {
        const CleanupHold hold;
        txt.pending.disarm_held();
        url.pending.disarm_held();
        folder.guard.disarm_held();
    }
    // The folders made for a page that failed are gone: not held for the next.
    if (report.failed && folder.made > 0 && folder.borrowed) {
        folder.fd.fd = -1;
        folder.borrowed = false;
        held_folder.drop();
    }
    return report;
}

}  // namespace txtsieve
