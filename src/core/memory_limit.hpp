// How much memory this process may use: the machine's physical memory, or
// the memory limit of the process's control group (a container, a systemd
// slice) when that is lower. Memory bounds sized from the machine alone would
// overrun a container's limit and get the process killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vexarin::core {

// The lowest memory limit on the process's control group and the groups
// above it, under cgroup v2 (memory.max) or v1 (memory.limit_in_bytes);
// none when no limit is set or the files cannot be read. `proc_self_cgroup`
// and `cgroup_root` are for tests; the running system reads the real ones.
std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& proc_self_cgroup = "/proc/self/cgroup",
                                                 const std::filesystem::path& cgroup_root = "/sys/fs/cgroup");

// Physical memory of the machine; none when unknown.
std::optional<std::uint64_t> physical_memory();

// The lower of the two (either may be unknown); none when both are.
std::optional<std::uint64_t> usable_memory();

}  // namespace vexarin::core
