// CPU sets for the agent benchmark: the agent on some cores, the benchmark
// and its market on others, as `taskset -c` would set them.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vexarin::bench {

// "0-3,6" → cores 0, 1, 2, 3 and 6; nothing for an empty or malformed list.
std::optional<cpu_set_t> parse_cores(std::string_view text);
// The list again, ranges joined: "0-3,6".
std::string cores_text(const cpu_set_t& cores);
// The cores this process may run on now.
cpu_set_t own_cores();
// Those of `all` that are not in `taken`.
cpu_set_t cores_without(const cpu_set_t& all, const cpu_set_t& taken);
std::size_t core_count(const cpu_set_t& cores);

// The calling thread only (a process forked from it inherits the set).
bool pin_this_thread(const cpu_set_t& cores);
// Every thread the process has now.
bool pin_every_thread(pid_t pid, const cpu_set_t& cores);
// The process's own view: Cpus_allowed_list of /proc/<pid>/status.
std::string allowed_cores(pid_t pid);

}  // namespace vexarin::bench
