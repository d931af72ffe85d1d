// Telling the user that a trade's real sale cannot go: refused before
// signing, refused by the swap service, failed on chain or failed otherwise.
// Retries go on as before; what changes is that the user learns it, once per
// trade and kind of reason (core::ErrorKind, never the wording): the trade's
// row carries the reason in plain words with what the user can do, and the
// failure's own text beside it (trades::SaleBlocks, TradeRecord::sale_blocked
// and sale_blocked_detail, and a "trade-update" that shows them), the page
// gets a "sale-blocked" notice and Telegram a message, each saying that the
// position could not be sold, why, and what the user can do. A reason of
// another kind is told again. When the trade's sale goes, its row's mark goes
// with it.
//
// Not told: a sale whose outcome the chain has not told yet
// (swap_unresolved), one not sent while another is being confirmed
// (sale_being_confirmed) or while a sale of the tokens is still to be booked
// (tokens_pending_sale), and a wallet found empty once (tokens_not_held, asked
// again before the trade closes on it): neither is a sale that cannot go.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/trade_record.hpp"
#include "trades/sale_blocks.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// Whether a failure of this kind is told at all.
bool sale_block_is_told(core::ErrorKind kind);

// The kind as the page and the log name it: "slippage_above_setting",
// "swap_refused", "order_refused", "swap_failed_on_chain", else "sale_failed".
std::string_view sale_block_kind_text(core::ErrorKind kind);

// What the user can do about a sale refused or failed for this kind of
// reason; the slippage setting is named only where raising it lets the
// sale go.
std::string sale_block_advice(core::ErrorKind kind);

// What failed, in plain words, for this kind of reason (one sentence).
std::string_view sale_block_plain_reason(core::ErrorKind kind);

// The failure's own text as the user is shown it: a swap service's error that
// the sale wrapped again ("Jupiter Ultra error: Jupiter Ultra API error: …")
// names the service once.
std::string sale_block_detail(std::string_view message);

// The row's mark: the plain reason and the advice, and the detail.
trades::SaleBlock sale_block_of(const core::Error& error);

// A sale of `trade` failed with `error`: told when it is the first of its
// kind for the trade (the row's mark set, the page event and the row's
// update sent at once, Telegram from a task of its own, bounded).
void tell_sale_blocked(const IndividualSellEngine& engine, const model::TradeRecord& trade, const core::Error& error);

// A sale of the trade went: its mark goes, and a trade still open shows it.
void tell_sale_went(const IndividualSellEngine& engine, const model::TradeRecord& trade);

// The trade's row sent again as stored, with its marks (a sale of it being
// confirmed began or ended): off the seller's path.
void show_trade_row(const IndividualSellEngine& engine, const model::TradeRecord& trade);

}  // namespace vexarin::trading
