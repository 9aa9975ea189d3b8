#include "streams/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <span>

namespace txtsieve {
namespace {

constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

// The budget is shared by every conversion on every thread, so it is the one
// piece of mutable state of the process; plain atomics keep reserve and
// release free of locks. Nothing is published through them: relaxed suffices.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> ceiling_override{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// The start of a small file such as memory.max, in `buffer`; empty when it
// cannot be read. No allocation: this runs inside the first reservation.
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
    return {buffer.data(), used};
}

std::size_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return kNoBound;
    const auto p = static_cast<std::size_t>(pages);
    const auto s = static_cast<std::size_t>(page_size);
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
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return tightest;
}

std::size_t computed_ceiling() {
    static const std::size_t ceiling = memory_ceiling(physical_memory(), address_space_limit(), cgroup_limit());
    return ceiling;
}

}  // namespace

std::size_t memory_ceiling(std::size_t physical, std::optional<std::size_t> address_space,
                           std::optional<std::size_t> cgroup_max) {
    std::size_t bound = physical;
    if (address_space) bound = std::min(bound, *address_space);
    if (cgroup_max) bound = std::min(bound, *cgroup_max);
    return bound / 2;
}

std::optional<std::string_view> cgroup_v2_path(std::string_view proc_self_cgroup) {
    while (!proc_self_cgroup.empty()) {
        const std::size_t end = proc_self_cgroup.find('\n');
        const std::string_view line = proc_self_cgroup.substr(0, end);
        // The unified hierarchy has id 0 and no controller list.
        if (line.starts_with("0::/")) return line.substr(3);
        if (end == std::string_view::npos) break;
        proc_self_cgroup.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::size_t> parse_memory_max(std::string_view contents) {
    while (!contents.empty() && (contents.back() == '\n' || contents.back() == ' ')) contents.remove_suffix(1);
    if (contents.empty()) return std::nullopt;
    std::size_t value = 0;
    for (const char c : contents) {
        if (c < '0' || c > '9') return std::nullopt;  // "max" too
        const auto digit = static_cast<std::size_t>(c - '0');
        if (value > (kNoBound - digit) / 10) return kNoBound;
        value = value * 10 + digit;
    }
    return value;
}

bool reserve_scratch_memory(std::size_t bytes) {
    const std::size_t ceiling = scratch_memory_ceiling();
    std::size_t used = in_use.load(std::memory_order_relaxed);
    do {
        // Written so that neither side can wrap, even under a lowered ceiling.
        if (used > ceiling || bytes > ceiling - used) return false;
    } while (!in_use.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void release_scratch_memory(std::size_t bytes) { in_use.fetch_sub(bytes, std::memory_order_relaxed); }

std::size_t scratch_memory_in_use() { return in_use.load(std::memory_order_relaxed); }

std::size_t scratch_memory_ceiling() {
    const std::size_t forced = ceiling_override.load(std::memory_order_relaxed);
    return forced ? forced : computed_ceiling();
}

void set_scratch_memory_ceiling(std::size_t bytes) { ceiling_override.store(bytes, std::memory_order_relaxed); }

}  // namespace txtsieve
