// The buy pipeline's first checks on a token's plain figures, and the scan's
// early refusal built on them.
//
// The criteria begin with checks that read nothing but three figures of the
// record (score, market cap, the newest trade's time) and the configuration:
// the trading switch, the score floor, the data age, then the active
// strategy's own first checks (its entry gate). The token cache's score index
// holds those figures, so a scan can tell that the pipeline would refuse a
// candidate without copying its record:
//
//   auto refusal = early_refusal(global, manager.entry_gate(), mint, figures, now_millis);
//   if (refusal && refusal->line) strategy::console_write(*refusal->line);
//
// The pipeline itself runs the same first_checks(), so both print the same
// console lines for the same token. The entry gate's refusals are silent here:
// the strategies log them at debug level only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/live_token_data.hpp"
#include "model/trading_config.hpp"
#include "strategy/strategy_trait.hpp"

namespace vexarin::trading {

// The figures of a record the first checks read.
struct TokenFigures {
    double score = 0.0;
    double market_cap = 0.0;            // US dollars
    std::int64_t last_transaction = 0;  // Unix ms of the newest trade
};

TokenFigures token_figures(const model::LiveTokenData& token);

// A refusal by the first checks: the console line the pipeline prints for
// it, or none when it refuses silently.
struct FirstRefusal {
    std::optional<std::string> line;
};

// The criteria's checks before the strategy's question, in their order: the
// trading switch ("🚫 {mint} - Auto Trading DISABLED"), the score floor of 20
// (silent; a NaN never reaches it), the data age ("🚫 {mint} - Data too old
// ({age}m > {max}m)", the age from `now_millis`, read only for this check, 0
// without one). Nothing when all pass.
std::optional<FirstRefusal> first_checks(const model::GlobalTradingConfig& global, std::string_view mint,
                                         const TokenFigures& figures,
                                         const std::function<std::int64_t()>& now_millis);

// The pipeline's refusal of a token known by its figures alone: the first
// checks', else the entry gate's (silent). Nothing when the record must be
// read and the whole pipeline asked; without a gate (no active strategy,
// whose absence the buy question reports for every token) only the first
// checks refuse.
std::optional<FirstRefusal> early_refusal(const model::GlobalTradingConfig& global,
                                          const std::optional<strategy::EntryGate>& gate, std::string_view mint,
                                          const TokenFigures& figures,
                                          const std::function<std::int64_t()>& now_millis);

}  // namespace vexarin::trading
