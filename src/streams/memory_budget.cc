#include "streams/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace txtsieve {
namespace {

constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

// The budget is shared by every conversion on every thread, so it is the one
// piece of mutable state of the process; plain atomics keep reserve and
// release free of locks. Nothing is published through them: relaxed suffices.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> ceiling_bytes{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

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
    const std::size_t bound = ceiling_bytes.load(std::memory_order_relaxed);
    return bound ? bound : kNoBound;
}

void set_scratch_memory_ceiling(std::size_t bytes) { ceiling_bytes.store(bytes, std::memory_order_relaxed); }

}  // namespace txtsieve
