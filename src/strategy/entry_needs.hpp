// What a strategy's entry decides on, declared by the strategy itself: a
// strategy whose entry reads candles of the stored timeframe derives from
// DecidesOnCandles as well as from TradingStrategy. "live" data mode builds
// no candle, so such a strategy then never buys (entry_readiness.hpp tells
// the page so). A strategy that decides on its live record alone declares
// nothing.
//
//   class MacdScoreStrategy final : public TradingStrategy, public DecidesOnCandles { ... };
//   bool needs = entry_needs_candles(strategy);
#pragma once

#include <memory>
#include <string>

#include "strategy/strategy_trait.hpp"

namespace vexarin::model {
struct StrategyParameters;
}

namespace vexarin::strategy {

class DecidesOnCandles {
public:
    virtual ~DecidesOnCandles() = default;
};

inline bool entry_needs_candles(const TradingStrategy& strategy) {
    return dynamic_cast<const DecidesOnCandles*>(&strategy) != nullptr;
}

// The strategy the registration (strategy_manager.hpp) builds for the
// configuration key `key` with `params`, not yet validated, and without the
// registration's log lines; null for a key no strategy carries.
std::shared_ptr<TradingStrategy> make_strategy(const std::string& key, const model::StrategyParameters& params);

}  // namespace vexarin::strategy
