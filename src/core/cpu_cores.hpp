// How many cores this process may run on.
#pragma once

#include <cstddef>

namespace vexarin::core {

// The cores in the calling thread's CPU affinity mask (what `taskset` or a
// container's cpuset allows), at least 1; the machine's count when the mask
// cannot be read. std::thread::hardware_concurrency() counts every core of the
// machine, so pools sized by it run more threads than the process has cores.
std::size_t usable_cores();

}  // namespace vexarin::core
