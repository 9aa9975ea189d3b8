#include "old_console/strip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process/page_feed.h"
#include "old_console/normalise_name.h"
#include "process/output_file.h"
#include "process/signal_cleanup.h"
#include "streams/byte_buffer.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

PageFailure failed(Failure what, std::string_view name, int error) { return {what, std::string(name), error}; }

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT; }

// The link file's sink: the links go to the file as they come, and a copy is
// kept until the page ends, for a disk that fills (see convert_page).
struct LinkSink {
    OutputSink file;
    ByteBuffer& copy;
};

int write_links(void* user, const char* data, std::size_t size) {
    auto& links = *static_cast<LinkSink*>(user);
    put(links.copy, data, size);
    write_output(&links.file, data, size);
    // Out of room, the page goes on for the copy; any other failure ends it.
    const bool stop = links.file.failed && !out_of_room(links.file.error);
    return links.copy.failed || stop ? 1 : 0;
}

// Writes out what the output holds; false (the failure kept) when not all went.
bool flush_output(OutputSink& out) {
    if (!out.failed && flush(*out.stream) != 0) {
        out.failed = true;
        out.error = out.stream->error_number ? out.stream->error_number : EIO;
    }
    return !out.failed;
}

// The page through the converter into its outputs, in the order of failures
// of a conversion that reads the whole page before it writes its links, and
// the links before its text: a read error or the ceiling first, wherever in
// the page; then the link file; then the text file. The files are left as
// that order leaves them: after a read error or the ceiling both are empty,
// after a failed link file the text file is.
PageFailure convert_page(Context& cx, const PageStreams& page, const ConvertOptions& options) {
    constexpr std::string_view kNullTmp = "__null_tmp__";  // the name memory failures have always been told by
    attach_buffer(*page.txt, cx.text_buffer);
    attach_buffer(*page.url, cx.url_buffer);
    OutputSink text{page.txt, false};
    LinkSink links{{page.url, false}, cx.link_copy};
    links.copy.clear();
    links.copy.failed = false;
    Converter* c = converter_for(cx, options.conversion, page.page->marker_ends);
    if (!c) return failed(Failure::scratch_not_created, kNullTmp, ENOMEM);
    c->text_sink = {write_output, &text};
    c->links_sink = {write_links, &links};
    // The ceiling stays the largest page, read on after a failed output.
    const FeedResult r = feed_page(*c, *page.page, cx.page_buffer, {options.memory_ceiling, true});
    if (r.read_failed || r.too_large || r.status == ConvertStatus::no_memory || links.copy.failed) {
        discard_output(*page.txt);
        discard_output(*page.url);
        if (r.read_failed) return failed(Failure::page_not_read, page.page_name, r.read_error);
        return failed(Failure::scratch_not_written, kNullTmp, ENOMEM);
    }
    if (!flush_output(links.file)) {
        discard_output(*page.txt);
        // Out of room, the text may hold what the links would have had,
        // written first: they are written again beside an empty text file,
        // and when they fit now, it is the text that could not be.
        if (!out_of_room(links.file.error) || restart_output(*page.url) != 0) {
            return failed(Failure::output_not_written, page.url_name, links.file.error);
        }
        OutputSink again{page.url, true};
        write_output(&again, reinterpret_cast<const char*>(links.copy.data), links.copy.size);
        if (!flush_output(again) || !close_output(again)) {
            return failed(Failure::output_not_written, page.url_name, again.error);
        }
        return failed(Failure::output_not_written, page.txt_name, text.failed ? text.error : links.file.error);
    }
    if (!close_output(links.file)) {
        discard_output(*page.txt);
        return failed(Failure::output_not_written, page.url_name, links.file.error);
    }
    if (!close_output(text)) return failed(Failure::output_not_written, page.txt_name, text.error);
    return {};
}

// The old console writes through a link beside the page, and waits on no FIFO.
constexpr OutputRules kRules{.follow_link = true, .replace_linked = false, .refuse_pipes = true, .arm_regular_only = false};

// One output beside the page: its name as told, its name in the folder.
struct Output {
    std::string name;
    std::string leaf;
    PendingOutput pending;
};

// True when the existing output is the file the page is read from.
bool is_the_page(int folder, const Output& out, const ByteStream& page) {
    struct stat status;
    return stat_output(folder, out.leaf, kRules, status) == 0 && page.file_device == status.st_dev &&
           page.file_inode == status.st_ino;
}

// Creates an output, armed for removal should the run be interrupted.
ByteStream* create_output(ScratchStore& store, int folder, Output& out, int& error) {
    const OpenedOutput opened = open_output(folder, out.leaf, kRules, nullptr, out.pending);
    error = opened.error;
    if (opened.fd < 0) return nullptr;
    ByteStream* s = open_fd_stream(store, opened.fd, "wb", true);  // the converter makes the CR LF
    if (!s) ::close(opened.fd);
    return s;
}

}  // namespace

PageFailure strip_file(Context& cx, std::string_view name, const ConvertOptions& options,
                       const std::function<void()>& started) {
    ScratchStore& store = cx.store;
    const std::string_view path = normalise_name(name);
    ByteStream* in = path.empty() ? nullptr : open_stream(store, path, "rb");  // the converter applies the text rules
    if (!in) return failed(Failure::page_not_found, name, path.empty() ? ENOENT : errno);
    if (started) started();

    // Declared before the outputs: the folder stays open until they are disarmed.
    const PathParts parts = split_path(name);
    const OwnedFd folder(open_folder(parts.folder));
    Output txt{std::string(name) + ".txt", parts.leaf + ".txt", {}};
    Output url{std::string(name) + ".url", parts.leaf + ".url", {}};
    if (folder.fd < 0) {
        const int error = errno;
        close_all_streams(store);
        return failed(Failure::output_not_created, txt.name, error);
    }
    // Neither output is truncated when either is the page: it would be lost.
    const Output* page = is_the_page(folder.fd, txt, *in) ? &txt : is_the_page(folder.fd, url, *in) ? &url : nullptr;
    if (page) {
        close_all_streams(store);
        return failed(Failure::output_is_page, page->name, 0);
    }
    PageFailure f;
    int error = 0;
    ByteStream* txt_stream = create_output(store, folder.fd, txt, error);
    ByteStream* url_stream = txt_stream ? create_output(store, folder.fd, url, error) : nullptr;
    if (!txt_stream || !url_stream) {
        f = failed(Failure::output_not_created, txt_stream ? url.name : txt.name, error);
    } else {
        f = convert_page(cx, {in, name, txt_stream, txt.name, url_stream, url.name}, options);
    }
    close_all_streams(store);
    // Removed while still armed: a signal meanwhile finds nothing left to miss.
    if (f.what == Failure::output_not_written) ::unlinkat(folder.fd, (f.name == txt.name ? txt : url).leaf.c_str(), 0);
    return f;
}

}  // namespace txtsieve
