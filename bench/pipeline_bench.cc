// Throughput of each pass and of the whole per-file conversion, on a
// generated 64 MB page and on the sample pages in examples/.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/context.h"
#include "old_console/strip_file.h"
#include "passes/blank_lines.h"
#include "passes/entities.h"
#include "passes/line_ends.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/trim.h"
#include "streams/byte_stream.h"

namespace fs = std::filesystem;
using namespace txtsieve;

namespace {

// Paragraphs, list items with links, table rows with entities, comments and
// plain lines, CR LF line ends: the mix of a real page, repeated to `size`.
std::string generate_page(std::size_t size) {
    static const char* const words[] = {"the", "garden", "needs", "water", "and", "sun", "every", "day",
                                        "while", "tomatoes", "grow", "beans", "climb", "slowly", "north"};
    std::mt19937 rng(1);
    std::string page = "<!DOCTYPE html>\r\n<html><head><title>Generated</title></head><body>\r\n";
    while (page.size() < size) {
        std::string para;
        for (int i = 0, n = 5 + static_cast<int>(rng() % 36); i < n; ++i) para += std::string(i ? " " : "") + words[rng() % 15];
        switch (rng() % 20) {
            case 0: case 1: case 2: case 3: page += "<p>" + para + " &amp; more&nbsp;text</p>\r\n"; break;
            case 4: case 5: case 6: page += "<li><a href=\"page" + std::to_string(rng() % 999) + ".htm\">" + para.substr(0, 30) + "</a>\r\n"; break;
            case 7: case 8: page += "<tr><td>" + para.substr(0, 20) + "</td><td>&eacute;&#233;</td></tr>\r\n"; break;
            case 9: page += "<!-- " + para + " -->\r\n"; break;
            default: page += para + "\r\n";
        }
    }
    return page + "</body></html>\r\n";
}

struct Corpus {
    fs::path dir;
    std::vector<fs::path> pages;
    std::size_t bytes = 0;
};

std::vector<fs::path> made;  // removed at the end

Corpus make_corpus(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& pages) {
    Corpus c;
    c.dir = fs::temp_directory_path() / ("txtsieve-bench-" + tag + "-" + std::to_string(::getpid()));
    fs::create_directories(c.dir);
    made.push_back(c.dir);
    for (const auto& [name, bytes] : pages) {
        c.pages.push_back(c.dir / name);
        std::ofstream(c.pages.back(), std::ios::binary) << bytes;
        c.bytes += bytes.size();
    }
    return c;
}

const Corpus& large_page() {
    static const Corpus c = make_corpus("large", {{"large.htm", generate_page(64u << 20)}});
    return c;
}

const Corpus& examples() {
    static const Corpus c = [] {
        std::vector<std::pair<std::string, std::string>> pages;
        for (const auto& entry : fs::directory_iterator(TXTSIEVE_EXAMPLES)) {
            std::ifstream f(entry.path(), std::ios::binary);
            pages.emplace_back(entry.path().filename(), std::string(std::istreambuf_iterator<char>(f), {}));
        }
        return make_corpus("examples", pages);
    }();
    return c;
}

// Outputs of the run before go first, untimed: replacing a file by truncation
// makes ext4 write it back at once, which would time the disk.
void remove_outputs(benchmark::State& state, const Corpus& c) {
    state.PauseTiming();
    for (const fs::path& page : c.pages) {
        fs::remove(page.string() + ".txt");
        fs::remove(page.string() + ".url");
    }
    state.ResumeTiming();
}

// One context for the whole program, as one run of the command has.
Context& bench_context() {
    static Context* cx = new Context;
    return *cx;
}

ScratchStore& store() { return bench_context().store; }

// The whole conversion, as the old console does it for every name on the list.
void BM_Convert(benchmark::State& state, const Corpus& (*corpus)()) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        remove_outputs(state, c);
        for (const fs::path& page : c.pages) strip_file(bench_context(), page.string(), {});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK_CAPTURE(BM_Convert, large_page, large_page)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, examples, examples)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One pass, from the output its predecessor left in a scratch file (the raw
// pass from the page on disk, the last one into a text file on disk).
using Pass = std::function<void(ByteStream&, ByteStream&)>;

const std::vector<Pass>& passes() {
    static ByteStream* url = open_stream(store(), "__bench_url__", "w type=memory");
    static const std::vector<Pass> all = {
        pass_raw,
        [](ByteStream& in, ByteStream& out) { pass_markup(in, out, *url); },
        [](ByteStream& in, ByteStream& out) { pass_entities(in, out, 437); },
        [](ByteStream& in, ByteStream& out) { pass_trim(in, out); },
        pass_line_ends,
        pass_blank_lines,
    };
    return all;
}

std::string stage_name(std::size_t k) { return "__bench_" + std::to_string(k) + "__"; }

// Runs pass k once; gives the bytes it read.
std::size_t run_stage(std::size_t k) {
    static unsigned char buffer[kDiskChunk];
    const std::string page = large_page().pages.front().string();
    ByteStream* in = k == 0 ? open_stream(store(), page, "r") : open_stream(store(), stage_name(k - 1), "rb type=memory");
    ByteStream* out = k == 5 ? open_stream(store(), page + ".txt", "w") : open_stream(store(), stage_name(k), "wb type=memory");
    if (k == 0) attach_buffer(*in, buffer);
    if (k == 5) attach_buffer(*out, buffer);
    passes()[k](*in, *out);
    close(in);
    close(out);
    return k == 0 ? large_page().bytes : scratch_file_size(*find_scratch_file(store(), stage_name(k - 1)));
}

void BM_Pass(benchmark::State& state) {
    const auto k = static_cast<std::size_t>(state.range(0));
    for (std::size_t j = 0; j < k; ++j) run_stage(j);  // the input of pass k
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (k == 5) remove_outputs(state, large_page());
        bytes += run_stage(k);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(std::vector<const char*>{"raw", "markup", "entities", "trim", "line_ends", "blank_lines"}[k]);
}
BENCHMARK(BM_Pass)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The progress lines of the conversions go to /dev/null, the report to
    // the standard output the program was given.
    const int console = ::dup(1);
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    std::ofstream report("/proc/self/fd/" + std::to_string(console));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const fs::path& dir : made) fs::remove_all(dir);
}
