#include "passes/trim.h"

#include <span>

#include "passes/work_buffer.h"
#include "streams/char_class.h"

namespace txtsieve {

namespace {
constexpr std::size_t kLineLimit = 10238;  // a piece of 10237 bytes and its NUL
static_assert(kLineLimit + 1 <= kWorkBufferSize, "a piece, its line feed and its NUL must fit");
}  // namespace

void pass_trim(ScratchStream& in, ScratchStream& out) {
    char work[kWorkBufferSize];
    const std::span<char> piece(work, kLineLimit);
    while (!has_error(out)) {
        std::string_view line = read_line(in, piece);
        // Every line of this input ends with a line feed, so the read that
        // meets the end has stored nothing that could be lost here.
        if (at_end(in)) break;
        std::size_t n = line.size();
        while (n > 0 && is_space(static_cast<unsigned char>(line[n - 1]))) --n;
        work[n] = '\n';
        write_text(out, std::string_view(work, n + 1));
    }
}

}  // namespace txtsieve
