// Converts the page named by the last argument into PAGE.txt and PAGE.url
// through the C++ interface, as `txtsieve PAGE` does (the layout), or with
// --classic first as the old console does under the locale's code page: a
// txtsieve::Stream fed in pieces, checked against txtsieve::convert.
#include <fstream>
#include <iterator>
#include <string>
#include <txtsieve/txtsieve.hpp>

int main(int argc, char** argv) {
    const bool classic = argc == 3 && std::string(argv[1]) == "--classic";
    if (argc != 2 && !classic) return 2;
    std::ifstream in(argv[argc - 1], std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    const txtsieve::Options options = classic ? txtsieve::Options{.code_page = txtsieve::code_page_from_environment()}
                                              : txtsieve::Options{.layout = true};
    const auto out = txtsieve::convert(page, options);
    std::string text, links;
    txtsieve::Stream stream([&](std::string_view t) { text += t; }, [&](std::string_view l) { links += l; }, options);
    for (std::size_t at = 0; at < page.size(); at += 777) stream.write(std::string_view(page).substr(at, 777));
    stream.finish();
    const std::string name = argv[argc - 1];
    const bool written = std::ofstream(name + ".txt", std::ios::binary) << text &&
                         std::ofstream(name + ".url", std::ios::binary) << links;
    // The CMake package's version must be the library's own.
    return !in || !written || text != out.text || links != out.links || txtsieve::version() != TXTSIEVE_PACKAGE_VERSION;
}
