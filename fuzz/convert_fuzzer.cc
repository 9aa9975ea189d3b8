// The whole per-file conversion on the fuzz input, as the driver runs it: a
// page on disk read in text mode, the six passes through scratch files, the
// text and URL files written in text mode. Both are held against the plain
// reference. The first byte picks the code page.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/strip_file.h"
#include "reference.h"

using namespace txtsieve;

namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

std::string make_page_path() {
    char dir[] = "/tmp/txtsieve-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    // The progress lines would drown the fuzzer's own report.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    return std::string(dir) + "/page.htm";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string page = make_page_path();
    if (size == 0) return 0;
    const std::uint32_t code_page = data[0] & 1 ? 850 : 437;
    const std::string html(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::ofstream(page, std::ios::binary | std::ios::trunc) << html;
    ::setenv("LC_ALL", code_page == 850 ? "x.CP850" : "C", 1);

    strip_file(page);

    const reference::Converted expected = reference::convert(reference::text_mode(html, false), code_page);
    check(file_bytes(page + ".txt") == reference::crlf(expected.txt), "text file");
    check(file_bytes(page + ".url") == reference::crlf(expected.url), "url file");
    return 0;
}
