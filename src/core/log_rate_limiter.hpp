// Holding back a warning that repeats: the first line of a key is written,
// then at most one per interval, which says how many like it were held back
// since the previous one. For warnings on a per-trade or per-rebuild path,
// where one bad token would otherwise write a line at the feed's rate.
//
//   static core::LogRateLimiter SCORE_WARNINGS{std::chrono::seconds(30)};
//   if (auto held = SCORE_WARNINGS.admit(key)) LOG.warn("… {}{}", …, core::held_back_note(*held));
//
// or, for the usual interval, admit_repeated_warning(key) below.
//
// The key names the warning and what it is about (the site, the token, the
// error text): different keys never hold each other back. Whenever the log's
// outputs change (the file is installed, a LogCapture begins or ends), every
// count starts over, so each output sees a key's first occurrence. At most
// `max_keys` keys are tracked; beyond them keys seen last more than an interval
// ago are forgotten, and while none can be, a new key is written every time.
//
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clock.hpp"

namespace vexarin::core {

class LogRateLimiter {
public:
    explicit LogRateLimiter(Clock::duration interval, const Clock& clock = system_clock(),
                            std::size_t max_keys = 1024);
    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;

    // Whether a line for `key` is due now: nothing when it is held back (and
    // counted), else how many were held back since the key's previous line.
    std::optional<std::uint64_t> admit(std::string_view key);

private:
    struct Seen {
        Clock::time_point last_written;
        std::uint64_t held_back = 0;
    };
    void forget_stale(Clock::time_point now);

    const Clock::duration interval_;
    const Clock& clock_;
    const std::size_t max_keys_;
    std::mutex mutex_;
    std::uint64_t log_generation_ = 0;
    std::unordered_map<std::string, Seen> seen_;
};

// Changes whenever the log's outputs change: the file installed, a
// LogCapture begun or ended (kept by the log, core/log.cpp).
std::uint64_t log_output_generation();

// The tail a written line carries when others were held back before it:
// "" for none, else " (N more like it held back)".
std::string held_back_note(std::uint64_t held_back);

// How often a warning on a per-trade or per-rebuild path is written at most.
inline constexpr std::chrono::seconds kRepeatedWarningInterval{30};

// The process-wide limiter of those warnings (kRepeatedWarningInterval):
//
//   if (auto held = core::admit_repeated_warning("score:" + mint + ":" + error))
//       LOG.warn("… {}{}", …, core::held_back_note(*held));
std::optional<std::uint64_t> admit_repeated_warning(std::string_view key);

}  // namespace vexarin::core
