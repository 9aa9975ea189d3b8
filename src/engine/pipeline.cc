#include "engine/pipeline.h"

#include <cerrno>

#include "passes/blank_lines.h"
#include "passes/entities.h"
#include "passes/line_ends.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/trim.h"

namespace txtsieve {

namespace {

// The scratch files the passes hand their text on in, in pass order.
constexpr std::string_view kNullTmp = "__null_tmp__";
constexpr std::string_view kTmp = "__tmp__";
constexpr std::string_view kTmpC = "__tmpc__";
constexpr std::string_view kTmp1 = "__tmp1__";
constexpr std::string_view kTmp2 = "__tmp2__";

PageFailure failed(Failure what, std::string_view name, int error = 0) { return {what, std::string(name), error}; }

// Opens a scratch stream; `*s` stays null on failure, which gives `failure`.
// Each scratch file is read once, by the next pass, so its reader is handed
// the blocks, which then go on to the next pass's writer.
PageFailure open_scratch(ScratchStore& store, ByteStream*& s, std::string_view name, std::string_view mode,
                         Failure failure) {
    s = open_stream(store, name, mode);
    if (s && mode[0] == 'r') hand_over(*s);
    return s ? PageFailure{} : failed(failure, name, ENOMEM);
}

// After a pass into a scratch file: a short file (memory ran out) is a failure.
PageFailure end_pass(ByteStream* in, ByteStream* out, std::string_view out_name) {
    if (flush(*out) != 0) return failed(Failure::scratch_not_written, out_name, ENOMEM);
    close(in);
    close(out);
    return {};
}

// The output's errno, or EIO when the stream failed without one.
int output_error(const ByteStream& s) { return s.error_number ? s.error_number : EIO; }

// Sends the rest of an output on and closes it: 0, or the errno of the call
// that failed. The last bytes of a page leave at its flush, so the error must
// be read after it (a short page on a full disk fails only there).
int finish_output(ByteStream* s) {
    if (flush(*s) != 0) {
        const int error = output_error(*s);
        close(s);
        return error;
    }
    errno = 0;
    if (close(s) != 0) return errno ? errno : EIO;
    return 0;
}

}  // namespace

PageFailure run_passes(Context& cx, const PageStreams& page, const ConvertOptions& options) {
    ScratchStore& store = cx.store;
    ByteStream* in = page.page;
    ByteStream* out = nullptr;
    PageFailure f;

    if ((f = open_scratch(store, out, kNullTmp, "wb type=memory", Failure::scratch_not_created))) return f;
    pass_raw(*in, *out);
    if (has_error(*in)) return failed(Failure::page_not_read, page.page_name, in->error_number);
    if ((f = end_pass(in, out, kNullTmp))) return f;

    if ((f = open_scratch(store, out, kTmp, "w type=memory", Failure::scratch_not_created))) return f;
    if ((f = open_scratch(store, in, kNullTmp, "rb type=memory", Failure::scratch_not_opened))) return f;
    pass_markup(*in, *out, *page.url, options.drop_scripts);
    if ((f = end_pass(in, out, kTmp))) return f;
    if (const int error = finish_output(page.url)) return failed(Failure::output_not_written, page.url_name, error);

    if ((f = open_scratch(store, out, kTmpC, "wb type=memory", Failure::scratch_not_created))) return f;
    if ((f = open_scratch(store, in, kTmp, "rb type=memory", Failure::scratch_not_found))) return f;
    pass_entities(*in, *out, options.code_page, options.utf8);
    if ((f = end_pass(in, out, kTmpC))) return f;

    if ((f = open_scratch(store, out, kTmp1, "wb type=memory", Failure::scratch_not_created))) return f;
    if ((f = open_scratch(store, in, kTmpC, "rb type=memory", Failure::scratch_not_found))) return f;
    pass_trim(*in, *out, options.utf8);
    if ((f = end_pass(in, out, kTmp1))) return f;

    if ((f = open_scratch(store, out, kTmp2, "w type=memory", Failure::scratch_not_created))) return f;
    if ((f = open_scratch(store, in, kTmp1, "r type=memory", Failure::scratch_not_found))) return f;
    pass_line_ends(*in, *out);
    if ((f = end_pass(in, out, kTmp2))) return f;

    attach_buffer(*page.txt, cx.text_buffer, cx.line_end_room);
    if ((f = open_scratch(store, in, kTmp2, "r type=memory", Failure::scratch_not_found))) return f;
    pass_blank_lines(*in, *page.txt);
    close(in);
    if (const int error = finish_output(page.txt)) return failed(Failure::output_not_written, page.txt_name, error);

    remove_file(store, kTmp);
    return {};
}

}  // namespace txtsieve
