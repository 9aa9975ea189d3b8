// Throughput of the decoders into UTF-8, on one generated 16 MB page in
// UTF-8, in windows-1252 and in EUC-KR (the same text but for the Korean
// words, written by the system's converter), and of the sniffer on its top.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>

#include "encoding/decoder.h"
#include "encoding/sniff.h"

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

}  // namespace
