// Converts the page named by argv[1] into argv[1].txt and argv[1].url
// through the C++ interface, as the txtsieve command does.
#include <fstream>
#include <iterator>
#include <string>
#include <txtsieve/txtsieve.hpp>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    const auto out = txtsieve::convert(page, {.code_page = txtsieve::code_page_from_environment()});
    const std::string name = argv[1];
    const bool written = std::ofstream(name + ".txt", std::ios::binary) << out.text &&
                         std::ofstream(name + ".url", std::ios::binary) << out.links;
    // The CMake package's version must be the library's own.
    return !in || !written || txtsieve::version() != TXTSIEVE_PACKAGE_VERSION;
}
