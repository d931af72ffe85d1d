// The sell engine of one open trade and what it works with beyond its trade.
//
// One engine per open trade (sell_engine.hpp) follows the price bus for its
// token and, on each update, evaluates the trade's exit rules
// (exit_rules.hpp): forced stop loss, take-profit steps, strategy exit,
// trailing stop. A rule that fires sells: the whole position
// (sell_execution.hpp) or one take-profit step (take_profit_execution.hpp),
// recorded only in simulation or swapped for real first (real_sale.hpp).
// A closed trade is announced and its notice sent (trade_notification.hpp).
//
// Every sale of a trade first claims it (swap::claim_sale, shared with the
// manual close): one seller at a time, and a sale that finds its trade
// claimed leaves it to the holder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "fees/fees_calculator.hpp"
#include "fees/trading_config_access.hpp"
#include "model/live_token_data.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "solana/secret_bytes.hpp"
#include "strategy/strategy_manager.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/real_sell.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/transaction_fee.hpp"
#include "trades/trade_neighbours.hpp"
#include "trading/price_bus.hpp"
#include "trading/trade_state.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::trading {

// The longest a closed trade's notice may take; it runs on a task of its
// own and never holds the engine or a lock.
inline constexpr std::chrono::seconds TRADE_NOTICE_LIMIT{30};

// What a sale of the trade needs from the chain and the swap service (real
// mode). Every member may be empty in tests that do not sell for real.
struct RealSaleServices {
    // The stored global trading configuration (its stored_global(), the
    // gate before a real sale): nothing when none is stored.
    fees::TradingConfigAccessPtr trading_config;
    // The wallet's keys: the cached public key and the private key; nothing while locked.
    wallet::WalletKeysPtr keys = wallet::locked_wallet();
    // The swap, signed by the unlocked wallet: {"signature", "details":
    // {"execution": {"inputAmountResult", "outputAmountResult", …}, "order":
    // …}, …} (swap::execute_real_sell_trade).
    std::function<core::Task<core::Result<core::Json>>(swap::RealSellRequest)> sell;
    // The wallet's whole tokens of a mint on chain (0 when it holds no account).
    std::function<core::Task<core::Result<double>>(std::string owner, std::string mint)> token_balance;
    // Finality of the sale before its emptied token account is closed.
    std::function<core::Task<core::Status>(std::string signature, std::chrono::seconds limit)> wait_finalized;
    // The close transaction's signature, or swap::ALREADY_CLOSED.
    std::function<core::Task<core::Result<std::string>>(std::string owner, std::string mint,
                                                        solana::SecretBytes private_key)>
        close_token_account;
    // swap::update_balance_after_real_trade on the pool for the public key.
    std::function<core::Task<core::Status>(std::string public_key, swap::SnapshotAfterRefresh snapshot)>
        refresh_balance;
    // A transaction's network fee by its signature (getTransaction's
    // meta.fee), for the fees no trade books: a failed sale's and the token
    // account close's (a sale books the fee of the transaction it read);
    // empty: those are only logged.
    swap::TransactionFeeReader transaction_fee;
    // A token's decimals when its metadata has none (the decimals lookup, as
    // the sell itself asks it); empty: the metadata alone decides.
    std::function<core::Task<core::Result<std::uint8_t>>(std::string mint)> lookup_decimals;
    // What a landed sale's transaction moved for the wallet
    // (swap::fetch_chain_swap): a sale whose answer carries no amounts is
    // booked on it; empty: such a sale stays unrecorded.
    std::function<core::Task<core::Result<swap::ChainSwap>>(std::string signature, std::string owner,
                                                            std::string mint)>
        chain_swap;
    // Hands a sent sale whose transaction is not readable yet, by its swap
    // intent, to the chain's poll (trading/swap_recovery.hpp's
    // poll_swap_intent on a task of its own), as the swap itself hands one
    // whose outcome its wait did not learn (swap/real_sell.hpp); empty: the
    // intent stays open for the next call or the next start.
    std::function<void(std::int64_t intent_id)> resolve_from_chain;
};

// A sale's fees in simulation.
struct SellFeeRequest {
    std::string mint;
    double tokens = 0.0;
    double slippage_percentage = 0.0;
    double current_price = 0.0;
};

struct SellEngineServices {
    // The pool, the application handle, the executor for detached tasks, the
    // clock (intervals, bounded waits) and now_millis (time stamps, candles).
    runtime::Runtime runtime;
    // The front end's event emitters and the trading cache.
    trades::TradeNeighbours neighbours;
    // The configuration cache's copy (its fresh()).
    fees::TradingConfigAccessPtr trading_config;
    // The token cache's record of a mint (cache::get_cached_token_mem).
    std::function<std::optional<model::LiveTokenData>(const std::string& mint)> cached_token;
    // The fee simulation of a sale (FeesCalculator's); its failure makes the
    // sale use the estimate.
    std::function<core::Task<core::Result<fees::PricedSwapFees>>(SellFeeRequest)> simulate_sell_fees;
    // The estimate that stands in when the simulation fails.
    std::function<fees::TradeFeesBreakdown(const SellFeeRequest&)> estimate_sell_fees;
    // Tells the realtime balance manager that the trade closed (its settled
    // realised P&L); empty: nobody is told.
    std::function<core::Task<void>(std::string trade_id, double realized_pnl_sol, double amount_sol)> trade_closed;
    RealSaleServices real;
    // The notice of a closed trade (send_telegram_trade_notification);
    // empty: none is sent.
    std::function<core::Task<core::Status>(std::string trade_id)> send_trade_notification;
};

using SellEngineServicesPtr = std::shared_ptr<const SellEngineServices>;

// Per trade: how long a failed real sale waits before the next attempt
// (5 s, doubling up to 60 s), with one log line per window
// (real_sale_backoff.hpp).
struct RealSaleBackoff {
    static constexpr std::chrono::seconds FIRST{5};
    static constexpr std::chrono::seconds LONGEST{60};
    std::optional<core::Clock::time_point> retry_at;
    std::chrono::seconds window{0};  // the last window's length; 0 after a success
};

// The sell engine's record, owned by its task.
struct IndividualSellEngine {
    std::string trade_id;
    runtime::PoolPtr pool;
    std::shared_ptr<PriceUpdateBus> price_bus;
    std::shared_ptr<strategy::StrategyManager> strategy_manager;
    std::int64_t opened_at = 0;  // the trade's open date, Unix ms
    SellEngineServicesPtr services;
    RealSaleBackoff backoff;
    // The engine's copy of its trade (trade_state.hpp): read by the first
    // evaluation and again whenever another write reached the trade.
    std::optional<TradeState> trade_state;
    // The stop signal (new_sell_engine): a value sent, or its sender dropped,
    // ends the engine the next time its loop waits. Shared so that the record
    // stays copyable; null in engines built by hand, which never stop by it.
    std::shared_ptr<core::OneshotReceiver<void>> stop_receiver;
    // The chain said on the last sale attempt that the wallet holds none of
    // the mint while the trade has no recorded sale; a second such answer,
    // after the failure's pause, closes the trade.
    bool wallet_seen_empty = false;
    // The signature of the sale of this trade being confirmed on chain that
    // this seller last said it waits for: said once per such sale, not on
    // every check (real_sale.hpp's confirming_refusal); cleared, and said,
    // once the chain has told and the hold ends.
    std::string confirming_told;
    // The same for a sale still to be booked while the wallet holds none of
    // the tokens (its exits wait for that booking).
    std::string pending_sale_told;
};

// What the exit rules hand to a sale: the call's picture of the trade.
struct SaleInputs {
    model::TradeRecord trade;  // as read at the start of the call, with its steps
    std::optional<model::LiveTokenData> token;
    double current_price = 0.0;
    double pnl_pct = 0.0;
    double peak_pct = 0.0;
    std::string reason;
    model::TradingConfiguration config;
};

// One take-profit step the exit rules decided to execute.
struct StepOrder {
    std::uint64_t number = 0;  // 1-based, in stored order
    model::TradeStep step;
    double tokens = 0.0;     // above 0
    double sol_value = 0.0;  // tokens × current price
};

enum class StepOutcome {
    executed,      // recorded; the trade is still open (or partial)
    not_recorded,  // skipped or failed: the step stays pending
    call_ended,    // the trade closed (or vanished): the call ends here
};

}  // namespace vexarin::trading

namespace vexarin::trading {

// Sends the closed trade's notice from a task of its own, bounded by
// TRADE_NOTICE_LIMIT: the seller goes on at once. A failure or the time
// limit is logged as a warning, "{tag} Failed to send notification: {e}"
// (tag e.g. "⚠️ [TELEGRAM]"). Nothing is sent when the services carry no
// notice.
void spawn_trade_notice(const IndividualSellEngine& engine, std::string trade_id, std::string tag);
void spawn_trade_notice(const SellEngineServicesPtr& services, std::string trade_id, std::string tag);

// A notice bounded by TRADE_NOTICE_LIMIT: its own outcome, or "no answer
// within 30 s" when the limit passed first.
core::Task<core::Status> bounded_trade_notice(core::Task<core::Status> notice, core::Clock& clock);

}  // namespace vexarin::trading
