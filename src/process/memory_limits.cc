/*
 * Gathers three bounds on memory from the system, namely physical memory, the address-space limit
 * and the cgroup's memory.max, and hands them to memory_ceiling for the final figure. A missing
 * bound is passed on as kNoBound for physical memory and as an empty optional for the other two.
 * Nothing is kept between calls, so a changed limit shows in the next one.
 */
#include "process/memory_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "streams/memory_budget.h"

namespace txtsieve {
namespace {

constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

// The start of a small file such as memory.max, in `buffer`; empty when it
// cannot be read.
std::string_view read_small_file(const char* path, std::span<char> buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The view points into the caller's buffer, which must outlive it. A read that fails part-way
    // still gives the bytes that came before.
    return {buffer.data(), used};
}

std::size_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return kNoBound;
    const auto p = static_cast<std::size_t>(pages);
    const auto s = static_cast<std::size_t>(page_size);
    // Dividing first keeps the product from wrapping: with a 32-bit size_t and 4096-byte pages,
    // 1048576 pages exceed 4294967295 / 4096 = 1048575 and give kNoBound, not 0.
    return p > kNoBound / s ? kNoBound : p * s;
}

std::optional<std::size_t> address_space_limit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, kNoBound));
}

// A parent's memory.max bounds its children too, so the tightest bound from
// the process's own cgroup up to the root of the mount is the one that counts.
std::optional<std::size_t> cgroup_limit() {
    char list_buffer[16384];
    const std::optional<std::string_view> found = cgroup_v2_path(read_small_file("/proc/self/cgroup", list_buffer));
    constexpr std::string_view kRoot = "/sys/fs/cgroup", kFile = "/memory.max";
    char path[PATH_MAX];
    // Equality is refused too, since the closing NUL needs a byte: with a PATH_MAX of 4096, 14 +
    // 4070 + 11 = 4095 still fits.
    if (!found || kRoot.size() + found->size() + kFile.size() >= sizeof path) return std::nullopt;
    std::string_view dir = *found == "/" ? std::string_view() : *found;
    std::optional<std::size_t> tightest;
    for (;;) {
        char* end = std::copy(kRoot.begin(), kRoot.end(), path);
        end = std::copy(dir.begin(), dir.end(), end);
        *std::copy(kFile.begin(), kFile.end(), end) = '\0';
        char contents[64];
        const std::optional<std::size_t> bound = parse_memory_max(read_small_file(path, contents));
        if (bound && (!tightest || *bound < *tightest)) tightest = bound;
        if (dir.empty()) break;
        // One level up: /a/b, then /a, then empty, which reads the mount's own file and ends the
        // loop.
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return tightest;
}

}  // namespace

std::size_t machine_memory_ceiling() { return memory_ceiling(physical_memory(), address_space_limit(), cgroup_limit()); }

}  // namespace txtsieve
