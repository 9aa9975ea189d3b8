#include "driver/strip_file.h"

#include <string>

#include "driver/messages.h"
#include "passes/blank_lines.h"
#include "passes/code_page.h"
#include "passes/entities.h"
#include "passes/line_ends.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/trim.h"
#include "streams/scratch_stream.h"

namespace txtsieve {

using namespace messages;

namespace {

unsigned char read_buffer[kStreamBufferSize];   // the input file's
unsigned char write_buffer[kStreamBufferSize];  // the .txt file's

// The scratch files the passes hand their text on in, in pass order.
constexpr std::string_view kNullTmp = "__null_tmp__";
constexpr std::string_view kTmp = "__tmp__";
constexpr std::string_view kTmpC = "__tmpc__";
constexpr std::string_view kTmp1 = "__tmp1__";
constexpr std::string_view kTmp2 = "__tmp2__";

// Opens a scratch stream; a failure ends the run with `message`.
ScratchStream* open_scratch(std::string_view name, std::string_view mode, std::string_view message) {
    ScratchStream* s = open_stream(name, mode);
    if (!s) fail(message, name);
    return s;
}

// After a pass into a scratch file: a short file (memory ran out) ends the run.
void end_pass(ScratchStream* in, ScratchStream* out, std::string_view out_name) {
    if (flush(*out) != 0) fail(kNotWritten, out_name);
    close(in);
    close(out);
}

// A disk output that could not be written whole is removed, so that no
// truncated file passes for a complete one.
[[noreturn]] void fail_output(std::string_view name) {
    remove_file(name);
    fail(kNotWritten, name);
}

}  // namespace

void print(std::string_view message, std::string_view text) {
    const std::size_t at = message.find("%s");
    if (at == std::string_view::npos) {
        write_text(standard_output(), message);
        return;
    }
    write_text(standard_output(), message.substr(0, at));
    write_text(standard_output(), text);
    write_text(standard_output(), message.substr(at + 2));
}

void fail(std::string_view message, std::string_view text) {
    print(message, text);
    end_process(1);
}

void strip_file(std::string_view name) {
    ScratchStream* in = open_stream(name, "r");
    if (!in) fail(kNotFound, name);
    print(kStripping, name);
    attach_buffer(*in, read_buffer);

    const std::string txt_name = std::string(name) + ".txt";
    const std::string url_name = std::string(name) + ".url";
    ScratchStream* txt = open_stream(txt_name, "w");
    if (!txt) fail(kNotCreated, txt_name);
    ScratchStream* url = open_stream(url_name, "w");
    if (!url) fail(kNotCreated, url_name);

    ScratchStream* out = open_scratch(kNullTmp, "wb type=memory", kNotCreated);
    pass_raw(*in, *out);
    if (has_error(*in)) fail(kNotRead, name);
    end_pass(in, out, kNullTmp);

    out = open_scratch(kTmp, "w type=memory", kNotCreated);
    in = open_scratch(kNullTmp, "rb type=memory", kNotOpened);
    const std::uint32_t code_page = query_code_page();
    pass_markup(*in, *out, *url);
    end_pass(in, out, kTmp);
    const bool url_flushed = flush(*url) == 0;
    if (close(url) != 0 || !url_flushed) fail_output(url_name);

    out = open_scratch(kTmpC, "wb type=memory", kNotCreated);
    in = open_scratch(kTmp, "rb type=memory", kNotFound);
    pass_entities(*in, *out, code_page);
    end_pass(in, out, kTmpC);

    out = open_scratch(kTmp1, "wb type=memory", kNotCreated);
    in = open_scratch(kTmpC, "rb type=memory", kNotFound);
    pass_trim(*in, *out);
    end_pass(in, out, kTmp1);

    out = open_scratch(kTmp2, "w type=memory", kNotCreated);
    in = open_scratch(kTmp1, "r type=memory", kNotFound);
    pass_line_ends(*in, *out);
    end_pass(in, out, kTmp2);

    attach_buffer(*txt, write_buffer);
    in = open_scratch(kTmp2, "r type=memory", kNotFound);
    pass_blank_lines(*in, *txt);
    close(in);
    if (close(txt) != 0) fail_output(txt_name);

    remove_file(kTmp);
}

}  // namespace txtsieve
