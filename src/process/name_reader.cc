#include "process/name_reader.h"

#include <algorithm>
#include <new>

namespace txtsieve {
namespace {

// Reads past the rest of the line, through the delimiter, storing nothing,
// so that an endless line costs no memory.
void skip_line(ByteStream& in, unsigned char delimiter) {
    for (;;) {
        const auto window = read_window(in);
        if (window.empty()) {
            const int c = read_byte(in);
            if (at_end(in) || c == delimiter) return;
            continue;
        }
        const std::size_t n = find_byte(window, delimiter);
        skip_bytes(in, std::min(n + 1, window.size()));
        if (n < window.size()) return;
    }
}

// What a line that could not be kept whole is reported as.
void shorten(std::string& name) {
    name.resize(std::min(name.size(), kShownNameBytes));
    try {
        name += "...";
    } catch (const std::bad_alloc&) {
        // Shown without the mark: the prefix alone still says which line it was.
    }
}

}  // namespace

NameLine read_name(NameList& list) {
    ByteStream& in = list.in;
    const auto delim = static_cast<unsigned char>(list.delimiter);
    if (list.skip_rest) {
        list.skip_rest = false;
        skip_line(in, delim);
        if (has_error(in)) return {NameStatus::read_error, {}};
    }
    NameLine line{NameStatus::name, {}};
    bool any = false;        // a byte or the delimiter was read
    bool complete = false;   // the delimiter or the end was met while storing
    bool truncated = false;  // bytes of the line were not stored
    try {
        while (!complete) {
            const auto window = read_window(in);
            if (window.empty()) {
                // Push-back, a refill or the end: one byte through the slow path.
                const int c = read_byte(in);
                if (at_end(in)) break;
                any = true;
                if (c == delim) {
                    complete = true;
                } else if (line.name.size() < kMaxNameBytes) {
                    line.name.push_back(static_cast<char>(c));
                } else {
                    truncated = true;  // c was the first byte past the limit
                    break;
                }
                continue;
            }
            any = true;
            const std::size_t n = find_byte(window, delim);
            const std::size_t room = kMaxNameBytes - line.name.size();
            const std::size_t take = std::min(n, room);
            line.name.append(reinterpret_cast<const char*>(window.data()), take);
            if (take < n) {
                skip_bytes(in, take);
                truncated = true;
                break;
            }
            skip_bytes(in, std::min(n + 1, window.size()));
            complete = n < window.size();
        }
    } catch (const std::bad_alloc&) {
        truncated = true;
    }
    if (has_error(in)) return {NameStatus::read_error, {}};
    list.skip_rest = truncated;
    if (!any) return {NameStatus::end, {}};
    const std::size_t nul = line.name.find('\0');
    if (nul != std::string::npos) {
        line.name.resize(nul);
    } else if (truncated) {
        line.status = NameStatus::too_long;
        shorten(line.name);
    }
    return line;
}

}  // namespace txtsieve
