// Closing every open trade of a token by hand: `close_trade {mint,
// sellPrice?, sellPriceLegacy?, timestamp}`, also the smart trade's sell.
//
//   auto closing = manual::close_token_trades(services, mint, {price, legacy});
//   auto closed = co_await std::move(closing);
//
// The open and partial trades of the mint (byte for byte, newest first) are
// closed one after the other at one price (the rule of manual_close.hpp; the
// trades' own last recorded price is the newest one's that has one),
// each right after its own sale in real mode, so that a trade whose tokens
// are sold never stays open. A round that fails ends the call with its error:
// the trades closed before it stay closed, the rest stay open. A trade whose
// sale is being confirmed on chain (its own, sent in this round, or an
// earlier: its close then waits for the chain's word, manual_close.hpp's
// close_once_told) is no failure but closing: the others are closed, and the
// answer is then the error "{n} trade(s) of {mint} closed; " followed by each
// such trade's text, of kind swap_unresolved (the commands answer it as
// closing).
// Answers the number of trades closed. Errors: "App not initialized", "Failed
// to get open trades: {e}", "No open trades found for this mint", the price
// texts, a round's error.
#pragma once

#include <cstdint>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "manual/manual_close.hpp"

namespace vexarin::manual {

core::Task<core::Result<std::uint64_t>> close_token_trades(const ManualCloseServices& services, std::string mint,
                                                           ClosePriceRequest request);

}  // namespace vexarin::manual
