// Closing trades by hand: one trade the user picked (`close_trade_by_id`) or
// every open trade of a token (`close_trade`, token_close.hpp).
//
//   auto closing = manual::close_trade_by_id(services, {id, price, legacy});
//   auto closed = co_await std::move(closing);
//
// The agent prices every close itself (agent_price.hpp): the token cache's
// current price, else the token's newest stored feed trade's, else the
// trade's own last recorded price; with none of them the close is refused.
// A price the page sends ("sellPrice", else "sellPriceLegacy") is never
// booked. For a simulated close it must be finite and above 0 ("Invalid
// price") and within the slippage setting of the agent's own, else the close
// is refused; a real close books what its sale executed, and the page's price
// is no gate for it. The close is dated by the agent's clock, never by the page.
//
// A simulated close is priced as every simulated exit of the sell engines:
// what the tokens the trade still holds bring at the agent's price after the
// sale's slippage, and the sale's fees (trading::price_simulated_sale); its
// sell price and change are those proceeds' for the tokens held. A real
// trade is sold and booked as the sell engines sell and book it
// (trading::run_real_full_sale, full_sale_close, recorded_sales_close): on
// what its sale executed and the fees it paid, a sale the wallet's balance
// capped with its P&L as its change, a trade whose tokens left the wallet on
// its recorded sales. A close holds the trade's
// sale claim (swap/sales_under_way.hpp) from before its sale until its close
// is written, the claim the sell engines take too, so the user and an engine
// never sell one trade twice ("Trade {id} is being sold"); the trade is read
// again under the claim, and one already closed is refused.
//
// A real trade is sold first: only with the trading configuration readable
// and the wallet unlocked ("Wallet must be unlocked to close a real trade"),
// never more tokens than the chain says the wallet holds, and what its
// take-profit steps have not sold. A step swap that went through but is not
// recorded yet is the sell engine's to record: the close waits for it
// ("Trade {id} has a sold take-profit step still to record"). A sale that
// fails or brings no signature leaves the trade open ("Real sell failed: …")
// and pauses the trade's next close as a failed sale pauses a sell engine
// (trading::REAL_SALE_WAITING); a wallet the chain finds empty of the token
// twice, a pause apart, closes the trade on its recorded sales. A sale sent
// whose outcome the chain has not told when its wait ends is neither closed
// nor failed: the error (of kind swap_unresolved, which the commands answer
// as {"closing": true, "confirming": true, "message": …}) says the sale is
// being confirmed; the poll books and closes the trade once the chain tells.
// A close clicked while an earlier sale of the trade is being confirmed
// (swap::sale_being_confirmed) sells the rest as soon as the chain tells
// (close_once_told), and answers so (kind sale_being_confirmed, closing).
// When the chain has told an earlier sale landed whose transaction is not
// read yet, the close sells what the wallet holds at once, books it
// (trading::book_before_earlier_sale), and the trade closes once that earlier
// sale is booked: "Trade {id} is closing: …" (kind tokens_pending_sale,
// closing).
// A signed sale whose close cannot be written is kept (unrecorded_sales.hpp)
// so that the next close records it without selling again. A sale the chain filled only
// in part is booked as the sell engines book it (trading::book_partial_sale)
// and the trade stays open with the rest ("Trade {id} sold only in part: …").
//
// A sale the chain fills only in part is booked as the sell engines book one
// (trading::book_partial_sale: a sale outside the plan, "sale-{signature}",
// its swap settled): the trade stays open with the rest, its engine runs on,
// and the answer is the error "Sale {signature} sold {n} of the {m} tokens
// asked: that part is booked and trade {id} stays open with the other {r}
// tokens; close it again to sell them".
//
// Once the close is stored the answer is the count of rows it changed (1):
// the trade's sell engine is stopped, the sale as booked (its proceeds less
// its fees, and those fees) credited as the trade's fill, the realtime balance
// recalculated, and the close announced ("closed-trade",
// "trade_state_changed", "trade-closure-update", "force-refresh-trades");
// their failures are only logged. After a real close the wallet's emptied
// token account is closed on a task of its own, once the sale is final
// (trading::close_emptied_token_account). The close and every announcement it sets
// off, the trade layer's detached ones included, share that one
// recalculation (RealtimeBalanceManager::one_recalculation), taken once the
// close and its fill are stored: one "realtime-balance-update" from the
// manager, and the same snapshot in every balance the announcements send.
// Last, the trade's notice (Telegram) goes out from a task of its own, as
// after every other close, its balance read from that same recalculation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/fees_calculator.hpp"
#include "manual/agent_price.hpp"
#include "manual/mode_switch.hpp"
#include "model/trade_record.hpp"
#include "runtime/runtime.hpp"
#include "swap/sale_confirmation.hpp"
#include "trades/trade_neighbours.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::manual {

struct ManualCloseServices {
    // The application object's pool (owned_pool; null: "App not initialized"),
    // the application handle and the synchronised time.
    runtime::Runtime runtime;
    // The token cache's current price of a mint: nothing without an entry.
    std::function<std::optional<double>(const std::string& mint)> cached_price;
    // The price of the mint's newest stored feed trade: nothing when none is stored.
    std::function<core::Task<core::Result<std::optional<double>>>(std::string mint)> stored_price;
    // The configuration gate, the unlocked wallet, the chain's balance, the swap.
    trading::RealSaleServices real;
    // Closes through the pool and the trade layer's announcements.
    trades::TradeNeighbours neighbours;
    // Stops the trade's sell engine, when one runs.
    std::function<core::Task<void>(std::string trade_id)> stop_sell_engine;
    // The running realtime balance manager; null: none runs.
    std::function<std::shared_ptr<balances::RealtimeBalanceManager>()> realtime_balance;
    // The trade events with every balance they read asked of the manager
    // given (balances::trade_view_emitters_with_balance); empty: the
    // neighbours' events as they are.
    std::function<trades::TradeEventEmitters(std::shared_ptr<balances::RealtimeBalanceManager>)> events_with_balance;
    // The trade notice (Telegram) with the balance it reads asked of the
    // manager given, as the events above; empty: the neighbours' notice as it is.
    std::function<decltype(trades::TradeNeighbours::send_trade_notification)(
        std::shared_ptr<balances::RealtimeBalanceManager>)>
        notice_with_balance;
    // The ledger that takes each closed trade's fill; null: no fill.
    std::function<std::shared_ptr<balances::BalanceService>()> balance_service;
    // The fees of a simulated sale as the sell engines price an automatic
    // exit (trading::price_simulated_sale); empty: the sale's fee estimate
    // on the code's default fee settings.
    std::function<core::Task<fees::PricedSwapFees>(trading::SellFeeRequest)> price_simulated_sale;
    // Runs once the close holds the trade's claim, before any sale (tests
    // hold a close there).
    std::function<core::Task<void>(const std::string& trade_id)> claimed_hook;
};

// The page's price, which only vouches for what the user saw.
struct ClosePriceRequest {
    std::optional<double> sell_price;
    std::optional<double> sell_price_legacy;
};

// Errors: "App not initialized", "Failed to get trade details: {e}", "Trade
// not found", the price texts (close_price), "Trade {id} is already closed",
// "Trade {id} is being sold", the real-mode texts above, the close's error.
core::Task<core::Result<std::uint64_t>> close_trade_by_id(const ManualCloseServices& services, std::string trade_id,
                                                          ClosePriceRequest request);

// The close price: the agent's (agent_price.hpp, `recorded` being the
// trade's own last recorded price); a page price only checked against it.
// Errors: "Current price not available in cache" (a cached price not a
// finite number above 0), "Current price not available - trade cannot be
// closed automatically", "Invalid price" (a page price not finite or not
// above 0), "Close price {p} SOL differs from the current price {own} SOL by
// {d}%, more than the {s}% slippage setting - trade not closed".
core::Task<core::Result<double>> close_price(const ManualCloseServices& services, const std::string& mint,
                                             const ClosePriceRequest& request, std::optional<double> recorded);

// The close of one trade at a settled price (the token close's round): the
// claim, the sale in real mode, the stored close and what follows it.
core::Task<core::Result<std::uint64_t>> close_one_trade(const ManualCloseServices& services,
                                                        database_pool::DatabasePool& pool, std::string trade_id,
                                                        double price, bool credit_fill);

// A close clicked while a sale of the trade is being confirmed on chain
// (swap::sale_being_confirmed, `confirming`): waits on a task of its own for
// the chain's word (asked every status pause, at most a blockhash's lifetime
// and the provider's limit), then closes the trade by close_one_trade (the
// rest sold as the wallet holds it); one such wait per trade, its row saying
// so meanwhile (swap::close_waiting). The answer: "A sale of trade {id}
// ({signature}) is being confirmed on chain: the close sells the rest as soon
// as the chain tells, and the trade then ends closed", of kind
// sale_being_confirmed (neither closed nor failed: closing).
core::Error close_once_told(const ManualCloseServices& services, database_pool::DatabasePool& pool,
                            const std::string& trade_id, double price, bool credit_fill,
                            const swap::ConfirmingSale& confirming);

}  // namespace vexarin::manual
