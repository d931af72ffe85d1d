// The buy signal pipeline: whether one candidate token of the ranking scan is
// bought now. A fixed sequence of checks, the first refusal ends it:
//
//   criteria  trading switch, score floor (20), data age, the active strategy
//   limits    concurrent trades, SOL at risk, trades per token, buy once only
//   rug       the anticipator's verdict on the token's stored trades
//   balance   the realtime balance's available SOL against what the buy will
//             reserve (trading/buy_cost.hpp: its amount and every fee)
//
// and then the buy execution. A refusal is a normal outcome (success); the
// pipeline fails only when the strategy fails, the open trades cannot be
// read, or the buy execution fails. No refusal here holds the token back:
// the next scan examines it again.
//
// The limits claim the token's mint first (trading/buy_in_flight.hpp; a mint
// whose buy is under way is skipped) and count the other buys under way as
// open trades with their SOL at risk; the available balance counts them by
// what they reserved (balances/buy_reservations.hpp), and the buy's own
// reservation, in one step with every other buyer's, decides at last. With a buy executor the approved buy runs on a task of its own
// there, holding the claim until it ends, and the pipeline answers at once:
// a swap that waits for its answer holds up only its own mint, never the
// scan. Without one the pipeline awaits the buy and answers its outcome.
//
//   auto done = co_await process_buy_signal(services, token);
//
// Refusals by the switch, the data age and the rug verdict, and the passed
// balance check, are console lines (strategy::console_line); the others are
// log lines of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/trading_config_access.hpp"
#include "model/live_token_data.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"
#include "strategy/strategy_manager.hpp"
#include "trading/buy_execution.hpp"

namespace vexarin::trading {

inline constexpr double BUY_SCORE_FLOOR = 20.0;

using SharedConfig = std::shared_ptr<core::Mutex<model::TradingConfiguration>>;

// The rug anticipator's answer for a token: its score (0 … 100) and reasons.
struct RugVerdict {
    double score = 0.0;
    std::vector<std::string> reasons;
};

struct BuySignalServices {
    // The configuration cache's copy (its fresh()).
    fees::TradingConfigAccessPtr trading_config;
    // The cache's copy as the scan read it once for all its candidates; when
    // set, no candidate asks the cache again (a scan of thousands of
    // candidates would otherwise copy the configuration thousands of times).
    std::shared_ptr<const model::TradingConfiguration> scan_config;
    // The engine's own configuration, the fallback when the cache fails.
    SharedConfig config;
    // The active strategy's buy question.
    std::function<core::Task<core::Result<strategy::BuyDecision>>(const model::LiveTokenData&)> should_buy;
    // Open and partial trades of every mode.
    std::function<core::Task<core::Result<std::vector<model::TradeRecord>>>()> open_trades;
    // The mint's open trades and its recently closed ones (buy once only).
    std::function<core::Task<core::Result<std::vector<model::TradeRecord>>>(std::string mint)> trades_for_token;
    // The rug anticipator; none: every token is clean.
    std::function<core::Task<core::Result<RugVerdict>>(std::string mint)> analyze_rug;
    // SOL free for new trades; errors "Balance manager not available",
    // "Failed to get balance snapshot: {e}".
    std::function<core::Task<core::Result<double>>()> available_sol;
    // Event emission to every window; an error text when it fails.
    std::function<core::Status(std::string_view event, const core::Json& payload)> emit;
    // The buy execution (trading/buy_execution.hpp) of the approved token
    // with the strategy's data.
    std::function<core::Task<core::Status>(BuyOrder)> execute_buy;
    // Where an approved buy runs on its own (its failure is logged there);
    // none: the pipeline awaits it.
    core::Executor buy_executor;
    std::function<std::int64_t()> now_millis;
    core::Clock* clock = &core::system_clock();  // the fallback lock's 1 s bound
};

// The whole pipeline for one token (the scan's fresh copy).
core::Task<core::Status> process_buy_signal(const BuySignalServices& services, model::LiveTokenData token);

// The criteria alone: the decision (approved or not, with the strategy's
// data), or the strategy's error.
core::Task<core::Result<strategy::BuyDecision>> meets_buy_criteria(const BuySignalServices& services,
                                                                   const model::LiveTokenData& token);

}  // namespace vexarin::trading
