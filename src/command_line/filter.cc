#include "command_line/filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "command_line/convert_file.h"
#include "command_line/messages.h"
#include "process/context.h"
#include "process/output_file.h"
#include "process/signal_cleanup.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

constexpr std::string_view kStandardInput = "standard input";

// The filter's link list may be a link, a device, a pipe or a FIFO (waited
// on as any writer would); only a regular file is removed when the page fails.
constexpr OutputRules kLinkRules{.follow_link = true, .replace_linked = false, .refuse_pipes = false,
                                 .arm_regular_only = true};

// The file --links names, opened in its folder.
struct LinkList {
    OwnedFd folder;  // declared first: open until the list is disarmed
    std::string leaf;
    bool regular = false;
    PendingOutput pending;
};

// Opens the link list unless it is the page or standard output: the page
// would be lost, the text and the links written over each other. Gives the
// failure line, or nothing.
std::string open_link_list(ScratchStore& store, const std::string& path, const ByteStream& page,
                           const ByteStream& text, const char* mode, LinkList& links, ByteStream*& url) {
    PathParts parts = split_path(path);
    links.leaf = std::move(parts.leaf);
    links.folder.reset(open_folder(parts.folder));
    if (links.folder.fd < 0) return failure_line(kStandardInput, Problem::cannot_create, path, errno);
    struct stat target;
    const bool exists = stat_output(links.folder.fd, links.leaf, kLinkRules, target) == 0;
    const auto is = [&](const ByteStream& s) { return s.file_device == target.st_dev && s.file_inode == target.st_ino; };
    if (exists && S_ISREG(target.st_mode) && page.regular_size >= 0 && is(page))
        return failure_line(kStandardInput, Problem::output_is_page, path);
    if (exists && (S_ISREG(target.st_mode) || S_ISFIFO(target.st_mode)) && is(text))
        return failure_line(kStandardInput, Problem::links_are_output);
    const OpenedOutput opened = open_output(links.folder.fd, links.leaf, kLinkRules, exists ? &target : nullptr,
                                            links.pending);
    if (opened.fd < 0) return failure_line(kStandardInput, Problem::cannot_create, path, opened.error);
    links.regular = S_ISREG(opened.status.st_mode);
    url = open_fd_stream(store, opened.fd, mode, true);
    if (!url) {
        ::close(opened.fd);
        return failure_line(kStandardInput, Problem::out_of_memory);
    }
    return {};
}

}  // namespace

int run_filter(const CommandLine& line, const ConvertOptions& options) {
    const std::unique_ptr<Context> cx(new (std::nothrow) Context);
    if (!cx) {
        write_fd(2, failure_line(kStandardInput, Problem::out_of_memory));
        return 1;
    }
    ScratchStore& store = cx->store;
    // Both outputs in binary: the converter makes the line ends.
    ByteStream* in = open_fd_stream(store, 0, "rb", false);
    ByteStream* txt = open_fd_stream(store, 1, "wb", false);
    ByteStream* url = nullptr;  // without --links the links are dropped
    if (!in || !txt) {
        write_fd(2, failure_line(kStandardInput, Problem::out_of_memory));
        return 1;
    }
    // Text appended to the page itself (>> page) would be read back as page
    // without end.
    if (in->regular_size >= 0 && txt->regular_size >= 0 && in->file_device == txt->file_device &&
        in->file_inode == txt->file_inode) {
        write_fd(2, failure_line(kStandardInput, Problem::output_is_page, "standard output"));
        return 1;
    }
    // An interruption removes a partial link list, as it would a page's outputs.
    LinkList links;
    if (!line.links_file.empty()) {
        const std::string problem = open_link_list(store, line.links_file, *in, *txt, "wb", links, url);
        if (!problem.empty()) {
            write_fd(2, problem);
            return 1;
        }
    }
    read_marker_as_in_a_file(*in);
    // Both arms string views: a std::string arm would leave the view on a dead temporary.
    const std::string_view links_name =
        line.links_file.empty() ? std::string_view("links") : std::string_view(line.links_file);
    const PageFailure f = convert_streams(*cx, {in, kStandardInput, txt, "standard output", url, links_name}, options);
    close_all_streams(store);
    if (!f) {
        if (options.conversion.main && main_written_whole(*cx->converter)) write_fd(2, failure_line(kStandardInput, Problem::main_written_whole));
        return 0;
    }
    // A failed page leaves no output of its own: the link list goes too,
    // while still armed. A device or pipe it was sent to stays.
    if (links.regular) ::unlinkat(links.folder.fd, links.leaf.c_str(), 0);
    if (f.what == Failure::output_not_written && f.name == "standard output") {
        write_fd(2, standard_output_failure_line(f.error));
    } else if (f.what == Failure::output_not_written) {
        write_fd(2, failure_line(kStandardInput, Problem::cannot_write, f.name, f.error));
    } else if (f.what == Failure::page_not_read) {
        write_fd(2, failure_line(kStandardInput, Problem::cannot_read, {}, f.error));
    } else if (f.what == Failure::page_too_large) {
        write_fd(2, failure_line(kStandardInput, Problem::too_large, f.name));
    } else {
        write_fd(2, failure_line(kStandardInput, Problem::out_of_memory));
    }
    return 1;
}

}  // namespace txtsieve
