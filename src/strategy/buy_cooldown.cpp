#include "strategy/buy_cooldown.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "core/number_text.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

// `now` + `ms`, held at the largest time instead of wrapping: a clock that
// reads absurdly late must not turn a hold into one that ended long ago.
std::int64_t later(std::int64_t now, std::int64_t ms) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(now, ms, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}

// The mint as a notice shows it; the mint may come from outside, so it is
// escaped like any outside value on a line.
std::string shown(std::string_view mint) { return core::log_text(mint12(mint)); }

std::string percent(double spread) { return core::format_fixed(spread, 2); }

void print_all(const std::vector<std::string>& lines) {
    for (const auto& line : lines) console_write(line);
}

}  // namespace

std::string_view mint12(std::string_view mint) noexcept {
    constexpr int kCharacters = 12;
    int seen = 0;
    for (std::size_t i = 0; i < mint.size(); ++i) {
        if ((static_cast<unsigned char>(mint[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (seen == kCharacters) return mint.substr(0, i);
        ++seen;
    }
    return mint;
}

BuyAttemptTracker::BuyAttemptTracker(NowMillis now_millis)
    : now_millis_(now_millis ? std::move(now_millis) : NowMillis(core::now_millis)) {}

BuyAttemptTracker::TokenHolds& BuyAttemptTracker::holds_of(std::string_view mint) {
    auto found = tokens_.find(mint);
    if (found != tokens_.end()) return found->second;
    return tokens_.emplace(std::string(mint), TokenHolds{}).first->second;
}

bool BuyAttemptTracker::extend_global_pause(std::int64_t until) {
    std::int64_t stored = global_pause_until_.load();
    while (until > stored) {
        if (global_pause_until_.compare_exchange_weak(stored, until)) return true;
    }
    return false;
}

void BuyAttemptTracker::record(std::string_view mint, const BuyAttemptResult& result) {
    using Kind = BuyAttemptResult::Kind;
    const std::int64_t now = now_millis_();
    const std::string m = shown(mint);
    std::vector<std::string> lines;
    bool rate_limited = false;
    {
        std::lock_guard lock(mutex_);
        TokenHolds& holds = holds_of(mint);
        holds.last_attempt = now;
        switch (result.kind) {
            case Kind::success:
                lines.push_back(fmt::format("✅ [BUY-SUCCESS] Token {} purchased - resetting cooldowns", m));
                // A running blacklisting stays: one good buy does not make a
                // bonding-curve token tradeable.
                holds.spread_failures.reset();
                holds.cooldown_until.reset();
                break;
            case Kind::spread_fail: {
                const double spread = result.spread_percent;
                const std::string s = percent(spread);
                lines.push_back(fmt::format("⚠️  [SPREAD-FAIL] Token {} spread {}% - recording failure", m, s));
                const std::uint64_t count = (holds.spread_failures ? holds.spread_failures->count : 0) + 1;
                holds.spread_failures = SpreadFailures{now, count};
                if (spread > BuyHolds::bonding_curve_spread) {
                    holds.blacklist = Blacklisting{fmt::format("Bonding curve detected (spread {}%)", s),
                                                   later(now, BuyHolds::bonding_curve_blacklist)};
                    lines.push_back(fmt::format("🚫 [BLACKLIST-24H] Token {} - Bonding curve (spread {}%)", m, s));
                } else if (spread > BuyHolds::high_spread && count > BuyHolds::tolerated_spread_failures) {
                    // "avg" has always shown this attempt's spread; the text stays as users know it.
                    holds.blacklist = Blacklisting{fmt::format("{} consecutive spread fails (avg {}%)", count, s),
                                                   later(now, BuyHolds::repeated_spread_blacklist)};
                    lines.push_back(fmt::format("🚫 [BLACKLIST-6H] Token {} - {} spread fails", m, count));
                } else {
                    holds.cooldown_until = later(now, BuyHolds::spread_cooldown);
                    lines.push_back(fmt::format("⏸️  [COOLDOWN-5M] Token {} after spread fail", m));
                }
                break;
            }
            case Kind::rate_limited:
                lines.push_back(fmt::format("🚨 [RATE-LIMIT-429] Token {} hit Jupiter rate limit", m));
                holds.cooldown_until = later(now, BuyHolds::rate_limit_cooldown);
                rate_limited = true;
                break;
            case Kind::error:
                lines.push_back(fmt::format("⚠️  [BUY-ERROR] Token {}: {}", m, core::log_text(result.error)));
                holds.cooldown_until = later(now, BuyHolds::error_cooldown);
                break;
        }
    }
    // The pause is only ever pushed later, never shortened by a rate limit
    // that was recorded late.
    if (rate_limited && extend_global_pause(later(now, BuyHolds::global_pause))) {
        lines.emplace_back("⏸️  [GLOBAL-COOLDOWN-2M] All buy attempts paused for 2 minutes");
    }
    print_all(lines);
}

core::Status BuyAttemptTracker::check(std::string_view mint) {
    const std::int64_t now = now_millis_();
    const std::int64_t pause = global_pause_until_.load();
    if (pause > now) {
        return core::Status::failure(
            fmt::format("⏸️  GLOBAL RATE LIMIT - Wait {}s before any buy attempt", (pause - now) / 1000));
    }
    std::optional<std::string> refusal;
    bool blacklist_expired = false;
    {
        std::lock_guard lock(mutex_);
        auto found = tokens_.find(mint);
        if (found == tokens_.end()) return core::Status::success();
        TokenHolds& holds = found->second;
        if (holds.blacklist && holds.blacklist->until > now) {
            return core::Status::failure(fmt::format("🚫 TOKEN BLACKLISTED: {} (expires in {}h)",
                                                     holds.blacklist->reason,
                                                     (holds.blacklist->until - now) / 3'600'000));
        }
        if (holds.blacklist) {
            holds.blacklist.reset();
            blacklist_expired = true;
        }
        if (holds.cooldown_until && *holds.cooldown_until > now) {
            refusal = fmt::format("⏸️  TOKEN RATE LIMITED - Wait {}s before retry", (*holds.cooldown_until - now) / 1000);
        } else {
            holds.cooldown_until.reset();
            if (holds.last_attempt && now - *holds.last_attempt < BuyHolds::attempt_spacing) {
                refusal = fmt::format(
                    "⏸️  COOLDOWN ACTIVE - Wait {}s before retry (minimum 60s between attempts)",
                    (BuyHolds::attempt_spacing - (now - *holds.last_attempt)) / 1000);
            }
        }
    }
    if (blacklist_expired) console_line("✅ [COOLDOWN-EXPIRED] Token {} removed from blacklist", shown(mint));
    if (refusal) return core::Status::failure(std::move(*refusal));
    return core::Status::success();
}

core::Task<void> BuyAttemptTracker::record_attempt(std::string mint, BuyAttemptResult result) {
    record(mint, result);
    co_return;
}

core::Task<core::Status> BuyAttemptTracker::can_attempt_buy(std::string mint) { co_return check(mint); }

std::uint64_t BuyAttemptTracker::spread_failures(std::string_view mint) const {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(mint);
    if (found == tokens_.end() || !found->second.spread_failures) return 0;
    return found->second.spread_failures->count;
}

std::shared_ptr<BuyAttemptTracker> buy_tracker() {
    struct Cell {
        const std::shared_ptr<BuyAttemptTracker> tracker = std::make_shared<BuyAttemptTracker>();
    };
    return core::state<Cell>().tracker;
}

}  // namespace vexarin::strategy
