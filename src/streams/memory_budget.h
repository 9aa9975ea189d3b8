#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace txtsieve {

/// Takes `bytes` from the process-wide budget for scratch-file memory. False,
/// with nothing taken, when that would pass the ceiling. Safe from any thread.
bool reserve_scratch_memory(std::size_t bytes);

/// Gives back bytes an earlier reserve_scratch_memory took; never more.
void release_scratch_memory(std::size_t bytes);

/// Bytes reserved now, by every thread together.
std::size_t scratch_memory_in_use();

/// The most that may be reserved at once: no bound until one is set.
std::size_t scratch_memory_ceiling();

/// Sets the ceiling to `bytes`; 0 takes it away. What is already reserved
/// stays reserved.
void set_scratch_memory_ceiling(std::size_t bytes);

/// Half of the smallest bound that applies: physical memory, the address-space
/// limit, the cgroup's memory.max. An absent bound is no bound. The front
/// ends read the three from the system (process/memory_limits.h).
std::size_t memory_ceiling(std::size_t physical, std::optional<std::size_t> address_space,
                           std::optional<std::size_t> cgroup_max);

/// The process's cgroup v2 path ("/a/b") from the contents of /proc/self/cgroup,
/// or nothing when it is not in a v2 hierarchy.
std::optional<std::string_view> cgroup_v2_path(std::string_view proc_self_cgroup);

/// The bound in the contents of a memory.max file; nothing for "max" or for
/// anything that is not a number.
std::optional<std::size_t> parse_memory_max(std::string_view contents);

}  // namespace txtsieve
