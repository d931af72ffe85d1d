#include "core/memory_limit.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vexarin::core {
namespace {

// The first line of a small file, without its line end; none when unreadable.
std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    return line;
}

// A limit file's value: "max" (v2) or an absurd v1 value means no limit.
std::optional<std::uint64_t> limit_in(const std::filesystem::path& path) {
    const auto text = first_line(path);
    if (!text || text->empty() || *text == "max") return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    // cgroup v1 reports "no limit" as the largest page-aligned signed value.
    if (value >= (std::uint64_t{1} << 62)) return std::nullopt;
    return value;
}

// The group's path relative to the hierarchy's root, refusing anything that
// could leave it.
std::optional<std::filesystem::path> group_path(std::string_view text) {
    std::filesystem::path relative;
    for (const auto& part : std::filesystem::path(std::string(text))) {
        if (part == "/" || part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        relative /= part;
    }
    return relative;
}

// The lowest limit of the group and every group above it.
std::optional<std::uint64_t> lowest_on_the_way(const std::filesystem::path& base, std::filesystem::path group,
                                               const char* file) {
    std::optional<std::uint64_t> lowest;
    for (;;) {
        if (auto limit = limit_in(base / group / file)) lowest = lowest ? std::min(*lowest, *limit) : *limit;
        if (group.empty()) break;
        group = group.parent_path();
    }
    return lowest;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& proc_self_cgroup,
                                                 const std::filesystem::path& cgroup_root) {
    std::ifstream in(proc_self_cgroup);
    if (!in) return std::nullopt;
    std::optional<std::uint64_t> lowest;
    auto take = [&](std::optional<std::uint64_t> limit) {
        if (limit) lowest = lowest ? std::min(*lowest, *limit) : *limit;
    };
    // Lines "id:controllers:path": "0::path" is the v2 group, a line naming
    // the memory controller the v1 one.
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const auto group = group_path(std::string_view(line).substr(second + 1));
        if (!group) continue;
        if (controllers.empty()) {
            take(lowest_on_the_way(cgroup_root, *group, "memory.max"));
            continue;
        }
        std::stringstream names{std::string(controllers)};
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name == "memory") take(lowest_on_the_way(cgroup_root / "memory", *group, "memory.limit_in_bytes"));
        }
    }
    return lowest;
}

std::optional<std::uint64_t> physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::optional<std::uint64_t> usable_memory() {
    const auto physical = physical_memory();
    const auto limit = cgroup_memory_limit();
    if (physical && limit) return std::min(*physical, *limit);
    return physical ? physical : limit;
}

}  // namespace vexarin::core
