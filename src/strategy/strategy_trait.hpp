// TradingStrategy: the one interface every buy decision and every strategy
// exit of the system goes through. Six strategies implement it ("score",
// "degen", "bollinger", "rsi", "momentum", "scalping"); the StrategyManager
// (strategy_manager.hpp) registers them by name and asks the active one.
//
//   auto enter = co_await strategy.should_enter(token, pool);
//   if (enter && *enter) buy(token);
//
// Evaluations may run at the same moment from the buy worker and from every
// sell engine: an implementation guards whatever per-token memory it keeps.
// The concrete type is reached with dynamic_cast where a caller needs more
// than the interface (the Bollinger strategy's entry with its data).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::strategy {

using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

// A strategy's exit answer: sell or hold, and why. When `sell` is false the
// reason is empty or a diagnostic that callers ignore; when true it is the
// cause the sell engine records.
struct ExitDecision {
    bool sell = false;
    std::string reason;

    bool operator==(const ExitDecision&) const = default;
};

// The first checks of a strategy's entry that read nothing but the record's
// plain figures: before it reads or remembers anything, the entry refuses a
// token whose score is below `min_score` or whose market cap is below
// `min_market_cap` (an empty bound checks nothing). A scan may refuse such a
// token without copying its record; the entry itself still checks.
struct EntryGate {
    std::optional<double> min_score;
    std::optional<double> min_market_cap;

    // Exactly the entry's comparisons: a NaN figure passes both.
    bool refuses(double score, double market_cap) const {
        return (min_score && *min_score > score) || (min_market_cap && *min_market_cap > market_cap);
    }
};

class TradingStrategy {
public:
    virtual ~TradingStrategy() = default;

    // The registry name ("score", "bollinger", ...).
    virtual std::string_view name() const = 0;
    // True to buy the token. `pool` may be null; strategies that read the
    // database then answer as they do for a failed read.
    virtual core::Task<core::Result<bool>> should_enter(const model::LiveTokenData& token, PoolPtr pool) = 0;
    // Whether to sell an open trade of the token. `pnl_pct` is the trade's
    // current profit in percent of its buy price, `peak_pnl_pct` the highest
    // it has reached.
    virtual core::Task<core::Result<ExitDecision>> should_exit(const model::LiveTokenData& token, PoolPtr pool,
                                                                double pnl_pct, double peak_pnl_pct) = 0;
    // The entry's first checks on plain figures (strategies that check none
    // first, or whose first checks depend on what they remember, have none).
    virtual EntryGate entry_gate() const { return {}; }
    // Checks the strategy's parameters; succeeds unless a strategy says otherwise.
    virtual core::Status validate_config() const { return core::Status::success(); }
    // Releases per-token memory; does nothing unless a strategy keeps some.
    virtual core::Task<core::Status> cleanup() { co_return core::Status::success(); }
};

}  // namespace vexarin::strategy
