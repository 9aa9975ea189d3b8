// Throughput of the decoders into UTF-8, on one generated 16 MB page in
// UTF-8, in windows-1252 and in EUC-KR (the same text but for the Korean
// words, written by the system's converter), and of the sniffer on its top;
// and the whole conversion in memory with and without decoding, of the real
// 100 MB page of bench/corpus.sh (build/compare/large.htm, or the file
// TXTSIEVE_BENCH_PAGE names) and of the generated one, each in UTF-8 and in
// windows-1252. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true to have them take turns.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "encoding/decoder.h"
#include "encoding/sniff.h"
#include "engine/converter.h"

namespace {

using namespace txtsieve;

// Markup and prose with a few accented words, or Korean ones.
std::string generate_text(bool korean) {
    static const char* const latin[] = {"the", "caf\xC3\xA9", "needs", "water", "and", "na\xC3\xAFve", "every",
                                        "day", "Gr\xC3\xBC\xC3\x9F" "e", "tomatoes", "grow", "beans"};
    static const char* const hangul[] = {"the", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "needs", "water", "and",
                                         "\xEA\xB0\x80\xEB\x82\x98", "every", "day", "\xEB\xAC\xB8\xEC\x84\x9C",
                                         "tomatoes", "grow", "beans"};
    std::mt19937 rng(1);
    std::string page = "<!DOCTYPE html>\n<html><head><title>Generated</title></head><body>\n";
    while (page.size() < (16u << 20)) {
        page += rng() % 3 == 0 ? "<p><a href=\"page.htm\">" : "<p>";
        for (int i = 0, n = 5 + static_cast<int>(rng() % 30); i < n; ++i)
            page += std::string(i ? " " : "") + (korean ? hangul : latin)[rng() % 12];
        page += "</p>\n";
    }
    return page + "</body></html>\n";
}

std::string convert(const std::string& in, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string out(in.size() * 2, '\0');
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size(), ol = out.size();
    char* op = out.data();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(static_cast<std::size_t>(op - out.data()));
    return out;
}

const std::string& page(int which) {
    static const std::string utf8 = generate_text(false);
    static const std::string latin = convert(utf8, "CP1252");
    static const std::string korean = convert(generate_text(true), "CP949");
    return which == 0 ? utf8 : which == 1 ? latin : korean;
}

void BM_Decode(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Charset e = which == 0 ? Charset::utf_8 : which == 1 ? Charset::windows_1252 : Charset::euc_kr;
    const std::string& in = page(which);
    std::string out;
    // In the pieces a stream reads.
    constexpr std::size_t kPiece = 64 * 1024;
    for (auto _ : state) {
        Decoder d = make_decoder(e);
        for (std::size_t at = 0; at < in.size(); at += kPiece) {
            out.clear();
            const std::size_t n = std::min(kPiece, in.size() - at);
            decode(d, {reinterpret_cast<const unsigned char*>(in.data()) + at, n}, at + n == in.size(), out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(which == 0 ? "UTF-8" : which == 1 ? "windows-1252" : "EUC-KR");
}
BENCHMARK(BM_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sniff(benchmark::State& state) {
    const std::string& in = page(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(sniff({reinterpret_cast<const unsigned char*>(in.data()), in.size()}, {}, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSniffWindow));
}
BENCHMARK(BM_Sniff)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The real page, in UTF-8 and in windows-1252 (what iconv -c can hold).
const std::string& real_page(bool cp1252) {
    static const std::string utf8 = [] {
        const char* named = std::getenv("TXTSIEVE_BENCH_PAGE");
        std::ifstream f(named ? named : TXTSIEVE_EXAMPLES "/../build/compare/large.htm", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    static const std::string latin = [] {
        iconv_t cd = iconv_open("CP1252", "UTF-8");
        std::string out(utf8.size(), '\0');
        char* ip = const_cast<char*>(utf8.data());
        std::size_t il = utf8.size(), ol = out.size();
        char* op = out.data();
        // Skips what windows-1252 cannot hold, as iconv -c does.
        while (il > 0 && iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
            ++ip;
            --il;
        }
        iconv_close(cd);
        out.resize(static_cast<std::size_t>(op - out.data()));
        return out;
    }();
    return cp1252 ? latin : utf8;
}

int discard(void*, const char*, std::size_t) { return 0; }

// Arguments: the page (0 real, 1 generated), its form (0 UTF-8 passed as it
// is, 1 UTF-8 decoded, 2 windows-1252 decoded).
void BM_ConvertDecoding(benchmark::State& state) {
    const bool real = state.range(0) == 0;
    const int form = static_cast<int>(state.range(1));
    const std::string& in = real ? real_page(form == 2) : form == 2 ? page(1) : page(0);
    if (in.empty()) {
        state.SkipWithError("no page: run bench/corpus.sh build/compare or set TXTSIEVE_BENCH_PAGE");
        return;
    }
    Conversion o;
    o.utf8 = true;
    o.lf = true;
    o.decode = form != 0;
    if (form == 2) o.input_encoding = Charset::windows_1252;
    Converter* c = new_converter(o, {discard, nullptr}, {discard, nullptr});
    constexpr std::size_t kPiece = 256 * 1024;  // as the command reads
    for (auto _ : state) {
        for (std::size_t at = 0; at < in.size(); at += kPiece)
            write(*c, {reinterpret_cast<const unsigned char*>(in.data()) + at, std::min(kPiece, in.size() - at)});
        finish(*c);
    }
    free_converter(c);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(std::string(real ? "real" : "generated") +
                   (form == 0 ? ", UTF-8 passed" : form == 1 ? ", UTF-8 decoded" : ", windows-1252 decoded"));
}
BENCHMARK(BM_ConvertDecoding)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
