// DegenStrategy ("degen"): buys a token the moment Bollinger bands first
// appear in its live record, or within two timeframes after that moment, and
// sells when the newest candle's close falls below its middle band. A token
// is traded at most once per strategy object: its first sell signal marks it
// traded for good.
//
// The timeframe comes from the stored global settings on every call (7 s
// when they cannot be read); the exit rebuilds the candles from the token's
// stored trades (strategy_candles.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "strategy/strategy_trait.hpp"

namespace vexarin::strategy {

class DegenStrategy final : public TradingStrategy {
public:
    static constexpr std::uint64_t FALLBACK_TIMEFRAME_SECONDS = 7;

    // `now_millis`: Unix milliseconds (the synchronised wall time in production).
    explicit DegenStrategy(std::function<std::int64_t()> now_millis);

    std::string_view name() const override { return "degen"; }
    core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) override;
    core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                        double pnl_pct, double peak_pnl_pct) override;

    bool has_traded(const std::string& mint) const;
    // True when the mint was first seen with bands at most 2 × t seconds ago
    // (boundary included); false for a mint never seen.
    bool is_within_buy_window(const std::string& mint, std::uint64_t timeframe_seconds) const;

private:
    std::function<std::int64_t()> now_millis_;
    mutable std::mutex traded_mutex_;
    std::unordered_set<std::string> traded_tokens_;
    mutable std::mutex seen_mutex_;
    std::unordered_map<std::string, std::int64_t> first_seen_;
};

}  // namespace vexarin::strategy
