#pragma once

#include <cstddef>

namespace txtsieve {

/// Half of the smallest of the machine's physical memory, the process's
/// address-space limit and the memory.max of its cgroup and every cgroup above
/// it, as the system tells them now: the old console's largest page. Reads
/// /proc and /sys, so only a front end calls it.
std::size_t machine_memory_ceiling();

}  // namespace txtsieve
