/*
 * Decides whether a repeating warning is due, from the time of each key's last admitted line and a
 * count of those refused since. admit() returns that count when a line is due, and
 * held_back_note() turns it into the line's tail.
 */
#include "core/log_rate_limiter.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace vexarin::core {

LogRateLimiter::LogRateLimiter(Clock::duration interval, const Clock& clock, std::size_t max_keys)
    : interval_(interval), clock_(clock), max_keys_(max_keys) {}

std::optional<std::uint64_t> LogRateLimiter::admit(std::string_view key) {
    const Clock::time_point now = clock_.now();
    std::lock_guard lock(mutex_);
    if (const std::uint64_t generation = log_output_generation(); generation != log_generation_) {
        seen_.clear();
        log_generation_ = generation;
    }
    auto it = seen_.find(std::string(key));
    if (it == seen_.end()) {
        if (seen_.size() >= max_keys_) forget_stale(now);
        // Full of keys that are all still live: written, not tracked.
        if (seen_.size() >= max_keys_) return std::uint64_t{0};
        seen_.emplace(std::string(key), Seen{now, 0});
        return std::uint64_t{0};
    }
    Seen& seen = it->second;
    // With a 30 s interval, calls at 0, 10, 20 and 30 s return 0, nothing, nothing and 2. A
    // refused call leaves last_written alone, so a steady stream still gets a line through.
    if (now - seen.last_written < interval_) {
        ++seen.held_back;
        return std::nullopt;
    }
    const std::uint64_t held_back = seen.held_back;
    seen = Seen{now, 0};
    return held_back;
}

// Walks the whole map, so admit() calls it only when a new key finds the map full.
void LogRateLimiter::forget_stale(Clock::time_point now) {
    std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.last_written >= interval_; });
}

std::string held_back_note(std::uint64_t held_back) {
    if (held_back == 0) return {};
    return fmt::format(" ({} more like it held back)", held_back);
}

std::optional<std::uint64_t> admit_repeated_warning(std::string_view key) {
    static LogRateLimiter* limiter = new LogRateLimiter(kRepeatedWarningInterval);  // used until the process ends
    return limiter->admit(key);
}

}  // namespace vexarin::core
