// StrategyManager: the registered strategies and the name of the active one;
// it answers the buy engine's buy question and the sell engines' strategy
// exit question by asking the active strategy.
//
//   StrategyManager manager(pool);
//   if (auto ok = manager.initialize_from_config(config); !ok) LOG.error("{}", ok.error());
//   auto decision = co_await manager.should_buy(token, pool);
//
// Registration builds one object per entry of the configuration's strategy
// map ("score", "degen", "bollinger" or its legacy name "macd_score", "rsi",
// "momentum", "scalping"; other keys are skipped with a warning), in
// ascending order of the keys, and names the configuration's active
// strategy. The new set is built aside and validated whole, then swapped in:
// a failing registration leaves the previous set and active name untouched.
// A strategy whose key and parameters are those it was registered with
// before stays the same object, with its memory of the tokens (what the
// score strategy holds, say): saving other settings, which re-registers,
// changes nothing for it.
//
// Questions read an immutable snapshot of the set (strategies and active
// name together) and never wait for each other or for a registration: the
// buy worker and every sell engine evaluate concurrently, and a registration
// swaps the snapshot in one step. Evaluations that began on the old set
// finish on it. The active name "macd_score" is answered by the strategy
// named "bollinger"; of two strategies with one name the first registered
// answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "indicators/indicator_calculator.hpp"
#include "strategy/strategy_trait.hpp"

#include "model/trading_config.hpp"

namespace vexarin::strategy {

// The registered strategies and the active name, as one value that never
// changes once published.
struct StrategySet {
    std::vector<std::shared_ptr<TradingStrategy>> strategies;  // registration order
    std::string active_strategy;
    // The configuration entry (key, parameters) each strategy was built
    // from, in the order of `strategies`.
    std::vector<std::pair<std::string, model::StrategyParameters>> sources;

    // The first strategy whose name is the active one ("macd_score" reads as
    // "bollinger"); null when none carries it.
    std::shared_ptr<TradingStrategy> active() const;
};

// A buy answer. Candles and indicators come with an approval of the
// Bollinger strategy, which computed them; other answers carry neither.
struct BuyDecision {
    bool approved = false;
    std::optional<std::vector<model::OHLCVData>> candles;
    std::optional<indicators::IndicatorResults> indicators;
};

// "macd_score" → "bollinger"; every other name as it is.
std::string_view canonical_strategy_name(std::string_view name);

// Whether `params` under `name` would pass the registration's validation
// (a Bollinger entry with a negative threshold fails with "Entry threshold
// must be >= 0"): the settings refuse such parameters before storing them,
// so that a start never meets them.
core::Status check_strategy_parameters(const std::string& name, const model::StrategyParameters& params);

class StrategyManager {
public:
    // `now_millis` is handed to the strategies that keep time (degen).
    explicit StrategyManager(PoolPtr pool, std::function<std::int64_t()> now_millis = [] { return core::now_millis(); });

    // Registers one strategy per entry of `config.strategies` and makes
    // `config.active_strategy` active, all or nothing. Fails with the first
    // validation error ("Entry threshold must be >= 0" for a Bollinger entry
    // with a negative threshold).
    core::Status initialize_from_config(const model::TradingConfiguration& config);

    // Asks the active strategy whether to buy the token; without one, prints
    // "⚠️ Active strategy '{name}' not found, defaulting to NO BUY" and
    // answers no. Strategy errors come back unchanged.
    core::Task<core::Result<BuyDecision>> should_buy(const model::LiveTokenData& token, PoolPtr pool) const;
    // The active strategy's first entry checks on plain figures; nothing
    // without an active strategy (the buy question then prints its warning
    // for every token, so nothing may be refused ahead of it).
    std::optional<EntryGate> entry_gate() const;
    // The active strategy's exit answer for an open trade of the token; no
    // sell (and a warning) when no strategy carries the active name.
    core::Task<core::Result<ExitDecision>> should_sell(const model::LiveTokenData& token, double pnl_pct,
                                                        double peak_pnl_pct) const;

    // The current set; never null.
    std::shared_ptr<const StrategySet> snapshot() const;
    std::string active_strategy() const { return snapshot()->active_strategy; }
    const PoolPtr& pool() const { return pool_; }

private:
    PoolPtr pool_;
    std::function<std::int64_t()> now_millis_;
    mutable std::mutex mutex_;  // guards the pointer only, never an evaluation
    std::shared_ptr<const StrategySet> set_;
};

}  // namespace vexarin::strategy
