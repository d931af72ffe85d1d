// What the smart trade and the page's real trade commands hand to manual
// trading: opening a trade the user asked for (limits, the balance lock, the
// buy in real mode, the stored trade and its sell engine), closing every open
// trade of a token, and closing one trade as its close button does. Manual
// trading lives above this folder and registers here at start; until it
// does, the command answers MANUAL_TRADING_NOT_AVAILABLE instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "model/trade_record.hpp"

namespace vexarin::swap {

inline constexpr std::string_view MANUAL_TRADING_NOT_AVAILABLE = "Manual trading is not available yet";

class ManualTrading {
public:
    virtual ~ManualTrading() = default;

    // Opens the trade as the user's own; errors are manual trading's texts
    // ("Max concurrent trades reached ({open}/{max})", …).
    virtual core::Task<core::Status> open_manual_trade(model::TradeRecord trade) = 0;

    // Closes every open trade of the mint at `sell_price` (none: the cached
    // or stored current price); answers how many it closed. Errors: "No open
    // trades found for this mint", …
    virtual core::Task<core::Result<std::size_t>> close_trade(std::string mint, std::optional<double> sell_price,
                                                              std::optional<double> legacy_sell_price,
                                                              std::int64_t timestamp) = 0;

    // Closes one trade as its close button does: under its sale claim, a
    // real trade sold and booked on what the chain did. Answers the rows
    // changed (1). Errors: manual trading's close texts ("Trade {id} is being
    // sold", "Trade {id} is already closed", …; a sale being confirmed from
    // the chain, of kind swap_unresolved); MANUAL_TRADING_NOT_AVAILABLE from a
    // manual trading that does not close single trades.
    virtual core::Task<core::Result<std::uint64_t>> close_trade_by_id(std::string trade_id);
};

// The answer to a buy that manual trading opened (`opened`): `bought` once
// its trade is stored. A real buy whose swap was sent and is being confirmed
// from the chain (an error of kind swap_unresolved: "Swap {signature} was
// sent and is being confirmed from the chain: …") is neither bought nor
// failed: {"confirming": true, "message": that text}, whichever command asked
// for the buy, so the page tells it apart by the answer, never by its words.
// Any other error is the answer's.
core::Result<core::Json> opened_answer(core::Status opened, core::Json bought);

// The answer to a buy or a sale whose swap was sent and is being confirmed
// from the chain (an error of kind swap_unresolved), or to a sale that waits
// for the chain's word on an earlier sale of its trade (sale_being_confirmed,
// tokens_pending_sale): {"confirming": true, "message": its text}, neither
// done nor failed; nothing for any other error.
// The close button, the token's close, the smart trade's sell and the page's
// execute_real_sell_trade answer a sale so.
std::optional<core::Json> confirming_answer(const core::Error& error);

// The same for a close of trades (the close button, the token's close, the
// page's and the smart trade's sales): {"closing": true, "confirming": true,
// "message": …}, the trade ending closed once the chain tells.
std::optional<core::Json> closing_answer(const core::Error& error);

void set_manual_trading(std::shared_ptr<ManualTrading> trading);
// Empty until manual trading registers.
std::shared_ptr<ManualTrading> manual_trading();

}  // namespace vexarin::swap
