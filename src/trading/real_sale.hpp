// Selling a trade's tokens for real: the configuration gate, the unlocked
// wallet, the swap, its signature, fee and executed amounts, the balance
// refresh; for the two full sales also the trade's close with what the swap
// really produced, the emptied token account's close and the announcements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/trade_closing.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_record.hpp"
#include "runtime/runtime.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// manual_close: the close button's sale of what the trade still holds.
enum class RealSaleKind { forced_stop_loss, full_sale, take_profit_step, manual_close };

// The close reason of a trade whose tokens the wallet no longer holds while
// its record, after every recorded sale, still counts some.
inline constexpr std::string_view TOKENS_LEFT_WALLET_REASON = "Tokens left the wallet outside the agent";
// Added to the reason of a full sale the wallet's balance capped: the tokens
// the record counted beyond it had left the wallet some other way.
inline constexpr std::string_view PART_LEFT_WALLET_NOTE = " (part of the tokens had left the wallet outside the agent)";

// How the close reason of a forced stop loss begins (the exit rules add the
// change and the threshold).
inline constexpr std::string_view FORCED_STOP_LOSS_REASON = "🚨 FORCE STOP LOSS ";

// Whether a full sale sent for `reason` is a forced stop loss: its close is
// told by its notice alone, whichever path books it.
bool is_forced_stop_loss(std::string_view reason);

// Whether a sale's refusal says only that nothing is owed any more (the
// trade closed, or the step booked, by another path meanwhile): no failure,
// no pause, nothing to tell the user.
bool nothing_owed(core::ErrorKind kind);

// Whether a sale's refusal says only that it waits for the chain's word: a
// sale sent whose outcome is unknown (swap_unresolved), none sent because
// another sale of the trade is being confirmed (sale_being_confirmed), or
// the wallet lacking the tokens while a sale of them is still to be booked
// (tokens_pending_sale). No failure, no pause, nothing told as a sale that
// cannot go.
bool waits_for_chain(core::ErrorKind kind);

// What the swap really sold and brought.
struct SellData {
    double tokens_sold = 0.0;
    double sol_received = 0.0;
    double sell_price = 0.0;  // SOL per whole token
    double pnl_sol = 0.0;
    double pnl_pct = 0.0;
};

// A token's decimals when its metadata has none (RealSaleServices::lookup_decimals).
using DecimalsLookup = std::function<core::Task<core::Result<std::uint8_t>>(std::string mint)>;

// The executed amounts of a real sale's result, the tokens on the mint's
// decimals (the metadata's when a source gave them, else `lookup_decimals`).
// Errors: "No details in Jupiter response", "No execution in Jupiter
// response", "No inputAmountResult", "No outputAmountResult", "Failed to
// parse inputAmountResult: {reason}", "Failed to parse outputAmountResult:
// {reason}", "Token decimals unknown for {mint}".
core::Task<core::Result<SellData>> extract_jupiter_sell_data(const core::Json& swap_result, const std::string& mint,
                                                             database_pool::DatabasePool& pool, double invested_sol,
                                                             DecimalsLookup lookup_decimals = {});

struct RealSaleResult {
    core::Json swap_result;
    std::string signature;
    // The network fee the sale's transaction paid, as the transaction read records it (meta.fee).
    std::optional<double> fee;
    // None when it could not be read. Read as the swap reports it: a sale of
    // no tokens, or against nothing invested, carries an infinite or undefined
    // price or P&L % (sell_data.hpp's finite_sell_data before storing).
    std::optional<SellData> sell_data;
    double tokens = 0.0;    // asked of the swap: the tokens wanted, capped by the chain's balance
    bool replayed = false;  // an earlier swap kept unrecorded, handed back without a new one
    // The swap sold everything the wallet held of the mint (the chain's
    // balance capped it, or matched it exactly).
    bool emptied_wallet = false;
    // The chain sold fewer tokens than asked: what it sold is a sale of its
    // own, and the wallet keeps the rest.
    bool partial = false;
    // No swap: the wallet holds none of the mint while the trade has recorded
    // sales; the caller closes the trade on them (close_on_recorded_sales).
    bool wallet_empty = false;
    // The sale's balance refresh stored the chain balance and left the
    // realtime balance's recalculation to the close (swap/balance_refresh.hpp).
    bool snapshot_left_to_close = false;
    // No swap: the wallet holds none of the mint, on two attempts a pause
    // apart, while the trade has no recorded sale; the caller closes the
    // trade on what it can prove (close_on_recorded_sales).
    bool tokens_gone = false;
    // The transaction was not readable and the sale was handed to the
    // chain's poll, which books it once it is: nobody else reads it again.
    bool left_to_poll = false;
};

// Closes a real trade whose wallet holds none of its tokens: on its recorded
// sales alone (no proceeds, no fee for the tokens the record still counted),
// at the last step's sell price (0 without one), its change the settled
// realised P&L against the SOL invested. The reason is
// TOKENS_LEFT_WALLET_REASON when the record still counted tokens beyond
// rounding, else the call's ("Take Profit Completed" when blank). Tells the balance manager, closes the emptied token account (after
// `last_sale_signature` is final, when a sale of this call emptied it;
// bounded, its outcome never changes the result; by `close_account` when
// given, as the chain's poll closes it) and announces the close like a full
// sale. Errors: the close's.
core::Task<core::Status> close_on_recorded_sales(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                 const SaleInputs& inputs, std::string_view tag,
                                                 std::string last_sale_signature = {},
                                                 std::function<core::Task<void>()> close_account = {});

// A full sale the chain filled only in part (sale.partial, its sell_data
// set), for the engine's full sales and the close button alike: what it sold
// is booked as a sale of its own (a step outside the plan named by the
// signature, database/take_profit_steps.hpp) and the trade stays open with
// the rest. A booking that fails keeps the swap to record on the next call
// (unrecorded_sales.hpp) and starts the engine's pause. Errors: "Failed to
// book the partial sale: {e}".
core::Task<core::Status> book_partial_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                           const RealSaleResult& sale, std::string_view tag,
                                           std::optional<std::string> close_reason = std::nullopt);

// Another sale of the trade still to be booked (its intent open, signed, not
// noted failed; not `sale`'s own): a sale the chain told landed whose
// transaction is not read yet. Its signature, nothing when there is none.
core::Task<std::optional<std::string>> earlier_sale_to_book(IndividualSellEngine& engine,
                                                            const model::TradeRecord& trade,
                                                            const RealSaleResult& sale);

// A full sale (sale.sell_data set) that sold what the wallet held while an
// earlier sale of the trade (`earlier`) is still to be booked: booked as a
// sale of its own (book_partial_sale), carrying `reason` for the close, so
// that the earlier sale is booked on the open trade once its transaction is
// read and closes it then, whichever is booked first; the emptied token
// account is closed when this sale emptied the wallet. Errors:
// book_partial_sale's.
core::Task<core::Status> book_before_earlier_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                                  const RealSaleResult& sale, const std::string& earlier,
                                                  std::string reason, std::string_view tag);

// Closes the wallet's emptied token account of the mint, once `signature`
// (the sale that emptied it; empty: none of this call) is final, within the
// finality wait, a blockhash's lifetime and 30 s more on the services' clock: the full sales' last step, and
// the close button's after its close is stored. The close's network fee is
// booked once in the ledger's fee log of `pool` (under `trade_id`'s name;
// none: not booked); every other
// outcome is only printed.
core::Task<void> close_emptied_token_account(SellEngineServicesPtr services, runtime::PoolPtr pool, std::string tag,
                                             std::string mint, std::string signature, std::string trade_id = {});

// A trade a full sale closed, for what follows the close.
struct ClosedSale {
    model::TradeRecord trade;  // as read before the close
    std::string reason;        // the close reason as stored
    double sell_price = 0.0;
    // The change and the realised P&L announced when the stored trade cannot
    // be read back (else the stored ones).
    double change_pct = 0.0;
    double pnl_sol = 0.0;
    // A forced stop loss: its notice alone is sent (its close shows in the
    // balance manager's "balance-trade-closed").
    bool notice_only = false;
};

// What follows a full sale's close once it is written, one procedure
// whichever path wrote it (the seller's own answer, the close on recorded
// sales, the chain's record of a sale booked later by its poll or at start):
// the balance manager told the close's settled realised P&L, the wallet's
// emptied token account closed by `close_account` (empty: it stays; its
// outcome never changes anything), then the close announced
// ("analytics-update", "trade-closed", "closed-trade") and its notice sent
// from a task of its own. Nothing without services or a pool.
core::Task<void> finish_closed_sale(SellEngineServicesPtr services, runtime::PoolPtr pool, runtime::AppHandlePtr app,
                                   ClosedSale sale, std::function<core::Task<void>()> close_account);

// Whether a real trade has booked a sale (an executed step or SOL sold).
bool has_recorded_sales(const model::TradeRecord& trade);

// The answer to a sale of a trade while an earlier sale of it (`signature`)
// is being confirmed on chain (its intent open, signed, not failed; its
// trade's claim held by the chain's poll): nothing is sold, no pause starts,
// nothing is told as a sale that cannot go, and each seller says so once per
// such sale (engine.confirming_told). "An earlier sale of trade {id}
// ({signature}) is still being confirmed on chain: the rest is sold once the
// chain tells; try again in a moment", of kind sale_being_confirmed.
core::Error confirming_refusal(IndividualSellEngine& engine, const std::string& trade_id, const std::string& signature,
                               std::string_view tag);

// The shared procedure for `tokens` of the trade: the engine's pause after a
// failure (real_sale_backoff.hpp), the configuration gate, the unlocked
// wallet, the wallet's balance of the token on chain (the swap sells at most
// that), the swap, its fee, signature and executed amounts, the balance
// refresh. A failure starts or lengthens the engine's pause; a success ends
// it. Errors: REAL_SALE_WAITING…, "Failed to get trading config: {e}", "No
// trading configuration found", "Wallet must be unlocked for real trades",
// "Failed to read token balance: {e}", "No tokens left in the wallet",
// "Jupiter Ultra error: {e}", "No signature in Jupiter response". A wallet
// that holds none of the mint is no failure when the trade has recorded
// sales: the result is wallet_empty, without a swap; without recorded sales
// the first such answer is the failure "No tokens left in the wallet" and the
// next one, after its pause, the result tokens_gone. The executed amounts are
// the transaction's (the wallet's token balance and SOL around it), the
// answer's only compared; while the transaction cannot be read the swap is
// still no failure once signed: sell_data stays empty, the caller keeps the
// sale unrecorded and the chain's poll (RealSaleServices::resolve_from_chain)
// records it once readable. A readable transaction that moved none of the
// tokens is a failed sale (below); one that moved fewer than asked is
// `partial`.
// A sale sent whose outcome the chain has not told when its wait ends
// (swap/real_sell.hpp) is kept and handed to the chain's poll: the error (of
// kind swap_unresolved) starts no pause and is no sale that cannot go. While
// a sale of the trade is being confirmed (swap/sale_confirmation.hpp: its
// intent open, signed, not failed, the chain not heard of it and its blockhash
// still able to land; a store that cannot be read holds too) no other sale of
// it is sent: confirming_refusal. Once the chain has told, the sale goes and
// sells what the wallet holds; a wallet that holds none while a sale of the
// mint is still to be booked waits for that booking (kind
// tokens_pending_sale), and a proven full sale then is booked before that
// earlier sale (book_before_earlier_sale).
// A transaction that failed on chain sold nothing, whatever the answer said:
// "Sale {signature} failed on chain: nothing was sold, the trade keeps its
// tokens" (kind swap_failed_on_chain), its intent settled, nothing booked.
// `step_id` names the take-profit step sold (empty: a full sale) and
// `close_reason` why a full sale was sent; the swap's intent carries both,
// and the recorder settles the intent the answer names.
// Whether the sale is still owed is decided at the moment it would swap, under
// the caller's sale claim, on the trade as the store holds it, never on the
// caller's copy: a trade closed meanwhile sells nothing ("Trade {id} is
// closed: nothing is left to sell", kind already_closed), nor does a step no
// longer pending ("Step {step} of trade {id} is no longer pending: it was sold
// and booked meanwhile", kind sale_not_owed); neither is a failure (no pause).
core::Task<core::Result<RealSaleResult>> run_real_sale(IndividualSellEngine& engine, RealSaleKind kind,
                                                       const model::TradeRecord& trade, double tokens,
                                                       double invested_sol, std::string step_id = {},
                                                       std::string close_reason = {});

// A take-profit step's sale. A sale of the step the chain's poll follows (its
// intent open, signed, not noted failed; kept unproven and left to the poll,
// or an earlier run's) is never sent again: "Step {step} of trade {id} was
// sold by {signature}: it is booked once its transaction can be read", of
// kind tokens_pending_sale. A swap of this step that went through but could
// not be recorded (kept with keep_unrecorded_sale of unrecorded_sales.hpp by
// the step's recorder) is handed back (replayed) instead of a second swap,
// its transaction read again (after the failure's pause) when its amounts
// were not proven; otherwise run_real_sale. The recorder forgets the kept swap once the step
// is written (forget_unrecorded_sale).
core::Task<core::Result<RealSaleResult>> run_real_step_sale(IndividualSellEngine& engine,
                                                            const model::TradeRecord& trade,
                                                            const std::string& step_id, double tokens,
                                                            double invested_sol);

// The sale of the whole position the trade still holds, for the engine's full
// sales and the close button alike: a swap of it that went through but is
// not recorded yet (unrecorded_sales.hpp) is handed back (replayed, after the
// failure's pause; its transaction read again when its amounts were not
// proven), otherwise run_real_sale of `tokens`, which sells nothing while a
// sale of the trade (a take-profit step's, an earlier close's) is still
// being confirmed on chain (confirming_refusal). Errors: run_real_sale's.
core::Task<core::Result<RealSaleResult>> run_real_full_sale(IndividualSellEngine& engine, RealSaleKind kind,
                                                            const model::TradeRecord& trade, double tokens,
                                                            std::string close_reason);

// The close a full sale writes (sale.sell_data set): the executed figures
// made finite (finite_sell_data with the fallbacks), the fee the transaction
// paid, the change the price sold at against the buy price. When the wallet's
// balance capped the sale below the `tokens` asked, the change is the settled
// realised P&L against the SOL invested and the reason carries
// PART_LEFT_WALLET_NOTE: the tokens never sold count as lost, not at a price.
database::SaleClose full_sale_close(const model::TradeRecord& trade, const RealSaleResult& sale, double tokens,
                                    std::string reason, double fallback_price, double fallback_pct);

// The close of a trade whose wallet holds none of its tokens
// (close_on_recorded_sales): no proceeds, no fee, the last executed step's
// sell price, the change following the P&L; the reason
// TOKENS_LEFT_WALLET_REASON when the record still counted tokens beyond
// rounding, else `reason` ("Take Profit Completed" when blank).
database::SaleClose recorded_sales_close(const model::TradeRecord& trade, std::string_view reason);

// A forced stop loss or full sale in real mode, to the trade's close and its
// announcements; the caller holds the trade's sale claim. Once a swap has a
// signature the close is recorded on what the swap executed, as its answer
// or else its transaction proves it; a sale whose amounts neither proves yet
// ("Sale amounts not readable yet: {signature}"), or whose close cannot be
// written, is kept (unrecorded_sales.hpp) for the next call, which records it
// without swapping again. A sale the chain filled only in part is booked as
// a sale of its own (a step outside the plan, database/take_profit_steps.hpp)
// and the trade stays open with the rest. Then the realtime balance is told, the emptied
// token account closed (bounded; its outcome never changes the result) and
// the close announced. Errors: run_real_sale's, "Failed to close trade: {e}".
core::Task<core::Status> execute_real_full_sale(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                RealSaleKind kind, const SaleInputs& inputs, double tokens);

}  // namespace vexarin::trading
