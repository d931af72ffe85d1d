/*
 * Converts between core lists as text and cpu_set_t masks, subtracts one mask from another, and
 * reads or sets the affinity the kernel holds. What cores_text writes parse_cores reads back,
 * except the empty string of an empty mask, which it refuses. own_cores asks for the calling
 * thread's current mask, so an earlier pin_this_thread changes its answer.
 */
#include "cores.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace vexarin::bench {
namespace {

// Takes the whole text or nothing: from_chars stops at the first character it cannot use, so "3x"
// fails the check on `end`. The upper bound keeps a parsed core inside the mask, as CPU_SET needs.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value >= CPU_SETSIZE) return std::nullopt;
    return value;
}

}  // namespace

std::optional<cpu_set_t> parse_cores(std::string_view text) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (text.empty()) return std::nullopt;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto dash = part.find('-');
        const auto first = parse_int(part.substr(0, dash));
        // Without a dash the part is a range of one core. "3-" and "-3" leave one side empty,
        // which parse_int refuses.
        const auto last = dash == std::string_view::npos ? first : parse_int(part.substr(dash + 1));
        if (!first || !last || *last < *first) return std::nullopt;
        for (int c = *first; c <= *last; ++c) CPU_SET(c, &cores);
        // A trailing comma leaves `text` empty and would end the loop as if the list were
        // complete, so "0," is refused here.
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    }
    return cores;
}

std::string cores_text(const cpu_set_t& cores) {
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &cores)) continue;
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cores)) ++last;
        if (!out.empty()) out += ',';
        out += std::to_string(c);
        if (last > c) out += '-' + std::to_string(last);
        // Goes on after the run just written: cores 0 to 3 and 6 give "0-3", then ",6".
        c = last;
    }
    return out;
}

cpu_set_t own_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    return cores;
}

cpu_set_t cores_without(const cpu_set_t& all, const cpu_set_t& taken) {
    cpu_set_t out;
    CPU_ZERO(&out);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &all) && !CPU_ISSET(c, &taken)) CPU_SET(c, &out);
    }
    return out;
}

std::size_t core_count(const cpu_set_t& cores) { return static_cast<std::size_t>(CPU_COUNT(&cores)); }

bool pin_this_thread(const cpu_set_t& cores) { return sched_setaffinity(0, sizeof cores, &cores) == 0; }

bool pin_every_thread(pid_t pid, const cpu_set_t& cores) {
    std::error_code ec;
    bool all = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto tid = parse_int(task.path().filename().string());
        if (!tid) continue;
        all = sched_setaffinity(static_cast<pid_t>(*tid), sizeof cores, &cores) == 0 && all;
    }
    return all && !ec;
}

std::string allowed_cores(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Cpus_allowed_list:")) {
            // 18 is the length of "Cpus_allowed_list:"; the blanks after it are skipped.
            const auto value = line.find_first_not_of(" \t", 18);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

}  // namespace vexarin::bench
