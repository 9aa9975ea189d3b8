// The whole per-file conversion on the fuzz input: a disk page read in text
// mode, the six passes through scratch files, the text file written in text
// mode, all held against the plain reference. The first byte picks the code
// page.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "passes/blank_lines.h"
#include "passes/entities.h"
#include "passes/line_ends.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/trim.h"
#include "reference.h"
#include "streams/scratch_stream.h"

using namespace txtsieve;

namespace {

std::string temp_path(const char* what) {
    std::string path = std::string("/tmp/txtsieve-fuzz-") + what + "-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return path;
}

std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string scratch_bytes(std::string_view name) {
    ScratchStream* s = open_stream(name, "rb type=memory");
    if (!s) std::abort();
    std::string bytes;
    for (int c = read_byte(*s); !at_end(*s); c = read_byte(*s)) bytes.push_back(static_cast<char>(c));
    close(s);
    return bytes;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

ScratchStream* must(ScratchStream* s) {
    if (!s) std::abort();
    return s;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string page = temp_path("page");
    static const std::string txt_name = temp_path("txt");
    static unsigned char read_buffer[kStreamBufferSize], write_buffer[kStreamBufferSize];
    if (size == 0) return 0;
    const std::uint32_t code_page = data[0] & 1 ? 850 : 437;
    const std::string html(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::ofstream(page, std::ios::binary | std::ios::trunc) << html;

    ScratchStream* in = must(open_stream(page, "r"));
    attach_buffer(*in, read_buffer);
    ScratchStream* txt = must(open_stream(txt_name, "w"));
    ScratchStream* url = must(open_stream("__url__", "w type=memory"));
    ScratchStream* out = must(open_stream("__null_tmp__", "wb type=memory"));
    pass_raw(*in, *out);
    close(in);
    close(out);
    out = must(open_stream("__tmp__", "w type=memory"));
    in = must(open_stream("__null_tmp__", "rb type=memory"));
    pass_markup(*in, *out, *url);
    close(in);
    close(out);
    close(url);
    out = must(open_stream("__tmpc__", "wb type=memory"));
    in = must(open_stream("__tmp__", "rb type=memory"));
    pass_entities(*in, *out, code_page);
    close(in);
    close(out);
    out = must(open_stream("__tmp1__", "wb type=memory"));
    in = must(open_stream("__tmpc__", "rb type=memory"));
    pass_trim(*in, *out);
    close(in);
    close(out);
    out = must(open_stream("__tmp2__", "w type=memory"));
    in = must(open_stream("__tmp1__", "r type=memory"));
    pass_line_ends(*in, *out);
    close(in);
    close(out);
    attach_buffer(*txt, write_buffer);
    in = must(open_stream("__tmp2__", "r type=memory"));
    pass_blank_lines(*in, *txt);
    close(in);
    check(close(txt) == 0, "closing the text file");

    const reference::Converted expected = reference::convert(reference::text_mode(html, false), code_page);
    check(file_bytes(txt_name) == crlf(expected.txt), "text file");
    check(scratch_bytes("__url__") == expected.url, "url records");
    check(remove_file("__tmp__") == 0, "removing __tmp__");
    return 0;
}
