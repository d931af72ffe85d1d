// The buy attempt tracker: how the recent buy attempts on each token ended,
// and whether a buy of a token may be tried now. Four holds keep a token
// back: a pause of every buy after the swap service rate-limited us, a
// blacklisting with its reason and end, a per-token cooldown, and at least
// 60 s between two recorded attempts on one token.
//
// One tracker serves the process (buy_tracker(), made on first use); the swap
// path's real and simulation buys reach it through the recorder they know
// (swap/buy_attempts.hpp), which app/ points at it at start. It lives in
// memory only: a restart forgets every hold.
//
//   auto tracker = strategy::buy_tracker();
//   auto allowed = co_await tracker->can_attempt_buy(token.mint);
//   if (!allowed) continue;            // allowed.error(): why not, for nobody to read
//   ...
//   auto recording = tracker->record_attempt(mint, {.kind = BuyAttemptResult::Kind::success});
//   co_await std::move(recording);
//
// Every task may use it at once; nothing in it waits. Its notices go to
// standard output through the strategies' console (strategy_text.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "swap/buy_attempts.hpp"

namespace vexarin::strategy {

// The outcome of one attempt: success (a real buy went through), spread_fail
// (the spread was above the configured maximum; its spread in percent),
// rate_limited (the spread check was answered with a rate limit), error (any
// other failed spread check; its text).
using BuyAttemptResult = swap::BuyAttemptResult;

// How long each outcome holds, in milliseconds.
struct BuyHolds {
    static constexpr std::int64_t attempt_spacing = 60'000;
    static constexpr std::int64_t error_cooldown = 60'000;
    static constexpr std::int64_t spread_cooldown = 300'000;
    static constexpr std::int64_t rate_limit_cooldown = 600'000;
    static constexpr std::int64_t global_pause = 120'000;
    static constexpr std::int64_t repeated_spread_blacklist = 21'600'000;  // 6 h
    static constexpr std::int64_t bonding_curve_blacklist = 86'400'000;    // 24 h
    // Spreads above this are a token still on its bonding curve.
    static constexpr double bonding_curve_spread = 30.0;
    // Spreads above this blacklist a token from its third failure on.
    static constexpr double high_spread = 15.0;
    static constexpr std::uint64_t tolerated_spread_failures = 2;
};

class BuyAttemptTracker final : public swap::BuyAttemptRecorder {
public:
    // Unix milliseconds; core::now_millis unless a test steps its own.
    using NowMillis = std::function<std::int64_t()>;

    explicit BuyAttemptTracker(NowMillis now_millis = {});

    // Notes how an attempt on the mint ended and sets the hold that follows
    // from it. Never fails.
    void record(std::string_view mint, const BuyAttemptResult& result);
    // Success when a buy of the mint may be tried now, else the refusal text
    // of the first hold that keeps it back (pause, blacklist, cooldown,
    // spacing). Forgets a blacklisting or cooldown that has run out.
    core::Status check(std::string_view mint);

    // The same two as tasks, for callers on the runtime; they never suspend.
    core::Task<void> record_attempt(std::string mint, BuyAttemptResult result) override;
    core::Task<core::Status> can_attempt_buy(std::string mint);

    // Read-outs for diagnostics and tests: the end of the pause of every buy
    // (0: never paused), and the spread failures counted for the mint since
    // its last success.
    std::int64_t global_pause_until() const { return global_pause_until_.load(); }
    std::uint64_t spread_failures(std::string_view mint) const;

private:
    struct Blacklisting {
        std::string reason;
        std::int64_t until = 0;
    };
    struct SpreadFailures {
        std::int64_t last = 0;  // time of the latest one
        std::uint64_t count = 0;
    };
    // Everything the tracker holds for one token.
    struct TokenHolds {
        std::optional<std::int64_t> last_attempt;
        std::optional<SpreadFailures> spread_failures;
        std::optional<std::int64_t> cooldown_until;
        std::optional<Blacklisting> blacklist;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    TokenHolds& holds_of(std::string_view mint);  // under mutex_
    // Moves the pause of every buy to `until` unless a later one is set;
    // whether it moved.
    bool extend_global_pause(std::int64_t until);

    NowMillis now_millis_;
    // The pause is one number: a compare-and-swap extends it, so neither the
    // scan nor a recording ever waits for it.
    std::atomic<std::int64_t> global_pause_until_{0};
    mutable std::mutex mutex_;  // over tokens_; held for map work only, never across a print
    std::unordered_map<std::string, TokenHolds, TextHash, std::equal_to<>> tokens_;
};

// The process's one tracker, made on first use.
std::shared_ptr<BuyAttemptTracker> buy_tracker();

// A mint as the tracker's notices show it: its first twelve characters (whole
// UTF-8 characters), or all of a shorter one.
std::string_view mint12(std::string_view mint) noexcept;

}  // namespace vexarin::strategy
