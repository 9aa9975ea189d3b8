#include "driver/strip_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "driver/signal_cleanup.h"
#include "streams/char_class.h"
#include "streams/scratch_stream.h"

namespace txtsieve {

namespace {

PageFailure failed(Failure what, std::string_view name, int error) { return {what, std::string(name), error}; }

// Opens an output and arms its removal should the run be interrupted.
ScratchStream* open_output(ScratchStore& store, const std::string& name, PendingOutput& pending) {
    ScratchStream* s = open_stream(store, name, "w");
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
    ScratchStream* in = path.empty() ? nullptr : open_stream(store, path, "r");
    if (!in) return failed(Failure::page_not_found, name, path.empty() ? ENOENT : errno);
    if (started) started();
    attach_buffer(*in, cx.page_buffer);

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
    if (url) attach_buffer(*url, cx.url_buffer, cx.line_end_room);
    if (!txt || !url) {
        f = failed(Failure::output_not_created, txt ? url_name : txt_name, errno);
    } else {
        f = run_passes(cx, {in, name, txt, txt_name, url, url_name}, options);
    }
    close_all_streams(store);
    if (f.what == Failure::output_not_written) remove_file(store, f.name);
    return f;
}

}  // namespace txtsieve
