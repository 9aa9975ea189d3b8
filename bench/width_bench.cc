// MB/s of the text format on real pages held in memory, one core, unwrapped
// and with --width, run in turn so that both see the same machine.
//
//   width_bench [--runs=N] [--width=W] FILE_OR_DIR...
//
// Reads every .htm and .html file named or beneath a folder named, then runs
// the tokenizer, the tree stage and the text renderer over all of them N
// times (5) each way, alternating, and prints the lowest and highest MB/s of
// each and the ratio of their medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/tokenizer.h"
#include "html/tree_stage_rules.h"
#include "render/text_renderer.h"

namespace fs = std::filesystem;
using namespace txtsieve;

namespace {

std::size_t sunk = 0;  // bytes the sinks saw, so that no work is left out
void count_bytes(void*, std::string_view bytes) { sunk += bytes.size(); }

struct Html {
    html::Tokenizer tokenizer;
    html::TreeStage<render::TextRenderer> stage;
};
constexpr html::TokenCallback kOnToken = html::tree_token<render::TextRenderer>;

double run(const std::vector<std::string>& pages, std::size_t bytes, int width) {
    static auto h = std::make_unique<Html>();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& page : pages) {
        html::tokenizer_reset(h->tokenizer);
        html::tree_reset(h->stage, {}, &h->tokenizer);
        render::text_renderer_reset(h->stage.renderer, false, {count_bytes, nullptr, count_bytes, nullptr});
        render::text_renderer_wrap(h->stage.renderer, width);
        html::tokenizer_feed(h->tokenizer, page, kOnToken, &h->stage);
        html::tokenizer_finish(h->tokenizer, kOnToken, &h->stage);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return static_cast<double>(bytes) / 1e6 / seconds.count();
}

void read_pages(const fs::path& path, std::vector<std::string>& pages) {
    std::ifstream in(path, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, width = 80;
    std::vector<std::string> pages;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--runs=")) {
            runs = std::atoi(argv[i] + 7);
        } else if (arg.starts_with("--width=")) {
            width = std::atoi(argv[i] + 8);
        } else if (fs::is_directory(arg)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::recursive_directory_iterator(arg)) {
                const std::string ext = entry.path().extension().string();
                if (entry.is_regular_file() && (ext == ".htm" || ext == ".html")) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& f : files) read_pages(f, pages);
        } else {
            read_pages(arg, pages);
        }
    }
    std::size_t bytes = 0;
    for (const std::string& p : pages) bytes += p.size();
    std::printf("%zu pages, %.1f MB, width %d\n", pages.size(), static_cast<double>(bytes) / 1e6, width);
    std::vector<double> plain, wrapped;
    for (int r = 0; r < runs; ++r) {
        plain.push_back(run(pages, bytes, 0));
        wrapped.push_back(run(pages, bytes, width));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(wrapped.begin(), wrapped.end());
    std::printf("text:           %.0f to %.0f MB/s\n", plain.front(), plain.back());
    std::printf("text --width:   %.0f to %.0f MB/s\n", wrapped.front(), wrapped.back());
    std::printf("median ratio:   %.3f\n", wrapped[wrapped.size() / 2] / plain[plain.size() / 2]);
    return sunk == 0;
}
