// Converts the page named by argv[1] into argv[1].txt and argv[1].url
// through the C++ interface, as the txtsieve command does: a txtsieve::Stream
// fed in pieces, checked against txtsieve::convert.
#include <fstream>
#include <iterator>
#include <string>
#include <txtsieve/txtsieve.hpp>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    const txtsieve::Options options{.code_page = txtsieve::code_page_from_environment()};
    const auto out = txtsieve::convert(page, options);
    std::string text, links;
    txtsieve::Stream stream([&](std::string_view t) { text += t; }, [&](std::string_view l) { links += l; }, options);
    for (std::size_t at = 0; at < page.size(); at += 777) stream.write(std::string_view(page).substr(at, 777));
    stream.finish();
    const std::string name = argv[1];
    const bool written = std::ofstream(name + ".txt", std::ios::binary) << text &&
                         std::ofstream(name + ".url", std::ios::binary) << links;
    // The CMake package's version must be the library's own.
    return !in || !written || text != out.text || links != out.links || txtsieve::version() != TXTSIEVE_PACKAGE_VERSION;
}
