#include "driver/strip_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "driver/signal_cleanup.h"
#include "streams/char_class.h"
#include "engine/page_feed.h"
#include "streams/memory_budget.h"
#include "streams/scratch_stream.h"

namespace txtsieve {

namespace {

PageFailure failed(Failure what, std::string_view name, int error) { return {what, std::string(name), error}; }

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
    OutputSink text{page.txt, false}, links{page.url, true};
    ConverterOptions o;
    o.code_page = options.code_page;
    o.utf8 = options.utf8;
    o.drop_scripts = options.drop_scripts;
    o.pipe_rule = page.page->marker_ends;
    Converter* c = converter_for(cx, o);
    if (!c) return failed(Failure::scratch_not_created, kNullTmp, ENOMEM);
    c->text_sink = {write_output, &text};
    c->links_sink = {write_output, &links};
    // The ceiling stays the largest page, read on after a failed output.
    const FeedResult r = feed_page(*c, *page.page, cx.page_buffer, {scratch_memory_ceiling(), true});
    if (r.read_failed || r.too_large || r.status == ConvertStatus::no_memory) {
        discard_output(*page.txt);
        discard_output(*page.url);
        if (r.read_failed) return failed(Failure::page_not_read, page.page_name, r.read_error);
        return failed(Failure::scratch_not_written, kNullTmp, ENOMEM);
    }
    if (!close_output(links)) {
        discard_output(*page.txt);
        return failed(Failure::output_not_written, page.url_name, links.error);
    }
    if (!close_output(text)) return failed(Failure::output_not_written, page.txt_name, text.error);
    return {};
}

// Opens an output and arms its removal should the run be interrupted.
ScratchStream* open_output(ScratchStore& store, const std::string& name, PendingOutput& pending) {
    ScratchStream* s = open_stream(store, name, "wb");  // the converter makes the CR LF
    if (s) pending.arm(AT_FDCWD, name.c_str());
    return s;
}

}  // namespace

std::string_view normalise_name(std::string_view name) {
    if (name.empty() || name[0] == ',') return {};
    while (!name.empty() && is_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    return name;
}

PageFailure check_not_the_page(const ScratchStream& page, std::string_view output) {
    struct stat output_st;
    const std::string path(output);
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &output_st) != 0) return {};
    if (page.file_device != output_st.st_dev || page.file_inode != output_st.st_ino) return {};
    return failed(Failure::output_is_page, output, 0);
}

PageFailure strip_file(Context& cx, std::string_view name, const ConvertOptions& options,
                       const std::function<void()>& started) {
    ScratchStore& store = cx.store;
    const std::string_view path = normalise_name(name);
    ScratchStream* in = path.empty() ? nullptr : open_stream(store, path, "rb");  // the converter applies the text rules
    if (!in) return failed(Failure::page_not_found, name, path.empty() ? ENOENT : errno);
    if (started) started();

    const std::string txt_name = std::string(name) + ".txt";
    const std::string url_name = std::string(name) + ".url";
    PageFailure f;
    // Neither output is truncated when either is the page: it would be lost.
    if (!(f = check_not_the_page(*in, txt_name))) f = check_not_the_page(*in, url_name);
    if (f) {
        close_all_streams(store);
        return f;
    }
    PendingOutput pending_txt, pending_url;
    ScratchStream* txt = open_output(store, txt_name, pending_txt);
    ScratchStream* url = txt ? open_output(store, url_name, pending_url) : nullptr;
    if (!txt || !url) {
        f = failed(Failure::output_not_created, txt ? url_name : txt_name, errno);
    } else {
        f = convert_page(cx, {in, name, txt, txt_name, url, url_name}, options);
    }
    close_all_streams(store);
    if (f.what == Failure::output_not_written) remove_file(store, f.name);
    return f;
}

}  // namespace txtsieve
