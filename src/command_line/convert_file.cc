#include "command_line/convert_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "command_line/messages.h"
#include "command_line/output_dir.h"
#include "driver/signal_cleanup.h"
#include "driver/strip_file.h"
#include "engine/page_feed.h"
#include "streams/scratch_stream.h"

namespace txtsieve {

namespace {

// One output of the page: the path it is opened by and the path it is told by.
struct OutputFile {
    std::string path;     // beside the page: the path; beneath the folder: relative to it
    std::string shown;    // what messages say
    bool created = false;
    PendingOutput pending;
};

PageReport failure(std::string_view name, Problem what, std::string_view output = {}, int error = 0) {
    return {true, failure_line(name, what, output, error), 0};
}

// Before anything is opened for writing: the output's folders exist, and the
// output, if it exists, is neither a link beneath the folder nor the page.
bool check_output(const OutputFile& out, const OutputPlace& place, const ScratchStream& page, std::string_view name,
                  PageReport& report) {
    if (place.root < 0) {
        if (!check_not_the_page(page, out.path)) return true;
        report = failure(name, Problem::output_is_page, out.shown);
        return false;
    }
    struct stat existing;
    if (make_parents_beneath(place.root, out.path) != 0) {
        report = failure(name, Problem::cannot_create, out.shown, errno);
        return false;
    }
    if (stat_beneath(place.root, out.path, existing) != 0) {
        if (errno == ENOENT) return true;
        report = failure(name, Problem::cannot_create, out.shown, errno);
        return false;
    }
    if (page.file_device == existing.st_dev && page.file_inode == existing.st_ino) {
        report = failure(name, Problem::output_is_page, out.shown);
        return false;
    }
    return true;
}

// Opens one output for writing and arms its removal should the run be interrupted.
ScratchStream* open_output(ScratchStore& store, OutputFile& out, const OutputPlace& place, std::string_view name,
                           PageReport& report) {
    const char* mode = "wb";  // the converter makes the line ends
    if (place.root < 0) {
        ScratchStream* s = open_stream(store, out.path, mode);
        if (!s) {
            report = failure(name, Problem::cannot_create, out.shown, errno);
            return nullptr;
        }
        out.created = true;
        out.pending.arm(AT_FDCWD, out.path.c_str());
        return s;
    }
    const int fd = open_output_beneath(place.root, out.path);
    if (fd < 0) {
        report = failure(name, Problem::cannot_create, out.shown, errno);
        return nullptr;
    }
    out.created = true;
    out.pending.arm(place.root, out.path.c_str());
    ScratchStream* s = open_fd_stream(store, fd, mode, true);
    if (!s) {
        ::close(fd);
        report = failure(name, Problem::out_of_memory);
    }
    return s;
}

void remove_output(ScratchStore& store, const OutputFile& out, const OutputPlace& place) {
    if (!out.created) return;
    if (place.root < 0) remove_file(store, out.path);
    else remove_beneath(place.root, out.path);
}

PageReport report_of(std::string_view name, const PageFailure& f) {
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

}  // namespace

PageFailure convert_streams(Context& cx, const PageStreams& page, const ConvertOptions& options) {
    attach_buffer(*page.txt, cx.text_buffer);
    if (page.url) attach_buffer(*page.url, cx.url_buffer);
    OutputSink text{page.txt, true}, links{page.url, true};
    ConverterOptions o;
    o.code_page = options.code_page;
    o.utf8 = options.utf8;
    o.drop_scripts = options.drop_scripts;
    o.lf = options.lf;
    o.pipe_rule = page.page->marker_ends;
    Converter* c = converter_for(cx, o);
    if (!c) return {Failure::scratch_not_created, {}, ENOMEM};
    c->text_sink = {write_output, &text};
    c->links_sink = page.url ? Sink{write_output, &links} : Sink{};  // no link file: the links are dropped
    const FeedResult r = feed_page(*c, *page.page, cx.page_buffer, {options.max_page_size, false});
    // Only one of these can have happened: the first failure ends the page.
    if (r.read_failed) return {Failure::page_not_read, std::string(page.page_name), r.read_error};
    if (r.too_large) return {Failure::page_too_large, options.max_page_size_text, 0};
    if (r.status == ConvertStatus::no_memory) return {Failure::scratch_not_written, {}, ENOMEM};
    if (text.failed) return {Failure::output_not_written, std::string(page.txt_name), text.error};
    if (!close_output(links)) return {Failure::output_not_written, std::string(page.url_name), links.error};
    if (!close_output(text)) return {Failure::output_not_written, std::string(page.txt_name), text.error};
    return {};
}

PageReport convert_file(Context& cx, std::string_view name, const OutputPlace& place, const ConvertOptions& options) {
    ScratchStore& store = cx.store;
    OutputFile txt, url;
    if (place.root < 0) {
        txt.path = txt.shown = std::string(name) + ".txt";
        url.path = url.shown = std::string(name) + ".url";
    } else {
        const std::optional<std::string> rel = relative_output_path(name);
        if (!rel) return failure(name, Problem::outside_output_folder);
        txt.path = *rel + ".txt";
        url.path = *rel + ".url";
        const std::string folder = place.root_name.ends_with('/') ? place.root_name : place.root_name + "/";
        txt.shown = folder + txt.path;
        url.shown = folder + url.path;
    }

    ScratchStream* in = open_stream(store, name, "rb");  // the converter applies the text rules
    if (!in) return failure(name, Problem::cannot_open, {}, errno);
    read_marker_as_in_a_file(*in);
    PageReport report;
    if (in->regular_size > 0) report.bytes = static_cast<std::uint64_t>(in->regular_size);

    ScratchStream* txt_stream = nullptr;
    ScratchStream* url_stream = nullptr;
    // Neither output is opened (and so truncated) unless both may be.
    if (check_output(txt, place, *in, name, report) && check_output(url, place, *in, name, report) &&
        (txt_stream = open_output(store, txt, place, name, report)) &&
        (url_stream = open_output(store, url, place, name, report))) {
        const PageFailure f = convert_streams(cx, {in, name, txt_stream, txt.shown, url_stream, url.shown}, options);
        if (f) report = report_of(name, f);
    }
    close_all_streams(store);
    if (report.failed) {
        // A page that fails leaves nothing of its own behind.
        remove_output(store, txt, place);
        remove_output(store, url, place);
    }
    return report;
}

}  // namespace txtsieve
