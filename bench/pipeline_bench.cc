// Throughput of each pass and of the whole per-file conversion, on a
// generated 64 MB page and on the sample pages in examples/.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "process/context.h"
#include "old_console/strip_file.h"
#include "engine/converter.h"
#include "passes/entities.h"
#include "passes/markup.h"
#include "passes/raw.h"
#include "passes/tidy.h"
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

// One pass on the large page, fed a block at a time from what the passes
// before it made of the page, held in memory: raw, markup, entities, and trim
// with the line-end and blank-line pass it hands its lines to.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::span<const unsigned char> bytes(const std::string& s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

// Feeds `in` to feed(block, out) a block at a time; gives what was written
// when `keep` is set (to make the next pass's input), else only its size.
bool keep = true;
template <class Feed>
std::string blockwise(const std::string& in, Feed feed) {
    ByteBuffer out;
    std::string all;
    std::size_t written = 0;
    for (std::size_t at = 0; at < in.size(); at += kConvertBlock) {
        feed(bytes(in).subspan(at, std::min(kConvertBlock, in.size() - at)), out);
        if (keep) all.append(reinterpret_cast<const char*>(out.data), out.size);
        written += out.size;
        out.clear();
    }
    return keep ? all : std::to_string(written);
}

struct Stages {
    std::string input[4];  // what each pass reads
};

std::string run_stage(std::size_t k, const std::string& in) {
    switch (k) {
        case 0: {
            RawPass p;
            return blockwise(in, [&](auto block, ByteBuffer& out) { feed_raw(p, block, out); });
        }
        case 1: {
            static MarkupPass p;
            ByteBuffer links;
            return blockwise(in, [&](auto block, ByteBuffer& out) {
                feed_markup(p, block, out, links);
                links.clear();
            });
        }
        case 2: {
            EntityPass p;
            return blockwise(in, [&](auto block, ByteBuffer& out) { feed_entities(p, block, out); });
        }
        default: {
            static TrimPass p;
            TidyPass tidy;
            return blockwise(in, [&](auto block, ByteBuffer& out) { feed_trim(p, block, tidy, out); });
        }
    }
}

const Stages& stages() {
    static const Stages s = [] {
        Stages st;
        st.input[0] = read_all(large_page().pages.front());
        for (std::size_t k = 1; k < 4; ++k) st.input[k] = run_stage(k - 1, st.input[k - 1]);
        return st;
    }();
    return s;
}

void BM_Pass(benchmark::State& state) {
    const auto k = static_cast<std::size_t>(state.range(0));
    const std::string& in = stages().input[k];
    keep = false;
    for (auto _ : state) benchmark::DoNotOptimize(run_stage(k, in).size());
    keep = true;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(std::vector<const char*>{"raw", "markup", "entities", "trim, line ends, blank lines"}[k]);
}
BENCHMARK(BM_Pass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole engine on the large page in memory, as the library runs it.
void BM_Engine(benchmark::State& state) {
    const std::string& page = stages().input[0];
    std::size_t out = 0;
    Converter* c = new_converter({}, {[](void* user, const char*, std::size_t n) { return *static_cast<std::size_t*>(user) += n, 0; }, &out}, {});
    for (auto _ : state) {
        write(*c, bytes(page));
        finish(*c);
    }
    free_converter(c);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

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
