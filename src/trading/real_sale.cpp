#include "trading/real_sale.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "trading/sale_events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/read_operations.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_text.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/sale_confirmation.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/unanswered_swap.hpp"
#include "swap/swap_intents.hpp"
#include "swap/token_accounts.hpp"
#include "swap/transaction_fee.hpp"
#include "trades/trade_operations.hpp"
#include "trading/account_close.hpp"
#include "trading/real_sale_backoff.hpp"
#include "trading/sale_blocked_notice.hpp"
#include "trading/sell_data.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

// The reason a trade closed on its recorded sales stores when its sale gave
// none and every token it bought is accounted for.
constexpr std::string_view WALLET_EMPTIED_REASON = "Take Profit Completed";
// Tokens the record still counts beyond this share of those bought are
// missing from the wallet, not rounding of the sales.
constexpr double MISSING_TOKENS_SHARE = 1e-6;
// How long the sale waits for its own finality before closing the account.
constexpr std::chrono::seconds FINALITY_LIMIT{60};
// The whole token-account close, the sale's finality wait and the close's
// own confirmation included: the latter ends when the chain says the close
// landed or can land no more, or when its own wait gives up
// (swap::status_give_up), which this bound never cuts short. Past it the
// account simply stays open.
constexpr std::chrono::seconds ACCOUNT_CLOSE_LIMIT =
    FINALITY_LIMIT + swap::BLOCKHASH_LIFETIME + swap::UNREACHABLE_PROVIDER_LIMIT + std::chrono::seconds(30);

std::string_view tag_of(RealSaleKind kind) {
    switch (kind) {
        case RealSaleKind::forced_stop_loss: return "FORCE-STOP-LOSS";
        case RealSaleKind::full_sale: return "SELL-ALL";
        case RealSaleKind::take_profit_step: return "TAKE-PROFIT";
        case RealSaleKind::manual_close: return "CLOSE-TRADE-BY-ID";
    }
    return "SELL-ALL";
}

// Whether the record still counts tokens its sales never sold: beyond
// rounding, they left the wallet some other way.
bool tokens_missing(const model::TradeRecord& trade) {
    const double left = trade.remaining_token_amount;
    if (!std::isfinite(left) || !(left > 0.0)) return false;
    const double bought = trade.original_token_amount;
    return !(std::isfinite(bought) && bought > 0.0) || left > bought * MISSING_TOKENS_SHARE;
}

// Whether the wallet's balance capped a sale below the tokens asked beyond
// rounding: the rest had left the wallet some other way.
bool sale_capped(double asked, double sold) {
    return std::isfinite(asked) && asked > 0.0 && std::isfinite(sold) && asked - sold > asked * MISSING_TOKENS_SHARE;
}

core::Clock& clock_of(const IndividualSellEngine& engine) {
    return engine.services && engine.services->runtime.clock ? *engine.services->runtime.clock : core::system_clock();
}

// Unix milliseconds as the agent dates its swaps (their intents' signing).
std::int64_t now_ms_of(const IndividualSellEngine& engine) {
    return engine.services && engine.services->runtime.now_millis ? engine.services->runtime.now_millis()
                                                                  : core::now_millis();
}

// The wallet's tokens of the mint sold, and the SOL it gained, as the
// transaction recorded them: the figures a sale books, whatever its answer
// says. The SOL counts the network fee back in, as a sale's output has it
// (swap/unanswered_swap.hpp); the decimals are the token balances' own, else
// the mint's known ones.
// Errors: the transaction is not readable or proves no sale; of kind
// swap_failed_on_chain when it failed on chain (nothing was sold).
struct ProvenSale {
    SellData figures;
    std::uint64_t fee_lamports = 0;  // the network fee the same transaction paid
    // The rent the sale's route paid for good beyond what it brought: the
    // sale's SOL is then 0, and this is what it cost the wallet besides.
    std::uint64_t shortfall_lamports = 0;
};
core::Task<core::Result<ProvenSale>> sale_from_transaction(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                                         const std::string& signature, double invested_sol,
                                                         std::string_view tag) {
    const RealSaleServices& real = engine.services->real;
    std::optional<std::string> owner = real.keys->cached_public_key();
    if (!real.chain_swap || !owner || signature.empty()) co_return core::Error{"no transaction to read"};
    auto reading = real.chain_swap(signature, *owner, trade.mint);
    const core::Result<swap::ChainSwap> moved = co_await std::move(reading);
    if (!moved) {
        LOG.error("❌ [{}] Transaction {} not readable: {}", tag, core::log_text(signature), moved.error());
        co_return moved.take_error();
    }
    std::optional<std::uint8_t> decimals;
    if (moved->decimals_known) {
        decimals = moved->decimals;
    } else if (engine.pool) {
        auto stored = database_pool::get_token_metadata(*engine.pool, trade.mint);
        auto metadata = co_await std::move(stored);
        if (metadata && *metadata) decimals = (**metadata).decimals;
    }
    const core::Json answer = swap::chain_swap_answer(
        {.side = swap::SwapSide::sell, .signature = signature, .mint = trade.mint, .trade_id = trade.id}, *moved);
    const core::Json& execution = answer["details"]["execution"];
    const std::uint64_t units = core::parse_u64(execution.value("inputAmountResult", "")).value_or(0);
    const std::uint64_t lamports = core::parse_u64(execution.value("outputAmountResult", "")).value_or(0);
    if (decimals && swap::moved_nothing(*moved, swap::SwapSide::sell)) {
        // Readable, and none of the wallet's tokens left it: nothing was
        // sold, whatever the answer says.
        LOG.error("❌ [{}] Transaction {} moved none of the {} tokens: the sale failed", tag, core::log_text(signature),
                  core::log_text(strategy::mint8(trade.mint)));
        co_return core::Error{"the transaction moved none of the tokens", core::ErrorKind::swap_failed_on_chain};
    }
    if (!decimals || units == 0) {
        LOG.error("❌ [{}] Transaction {} proves no sale of {} ({} units, decimals {})", tag, core::log_text(signature),
                  core::log_text(strategy::mint8(trade.mint)), units, decimals ? std::to_string(*decimals) : "unknown");
        co_return core::Error{"the transaction proves no sale"};
    }
    LOG.info("🔗 [{}] Sale {} booked from its transaction: {} units for {} lamports", tag, core::log_text(signature),
             units, lamports);
    co_return ProvenSale{sell_data_of(units, lamports, *decimals, invested_sol), moved->fee_lamports,
                         swap::sale_shortfall(*moved, swap::SwapSide::sell)};
}

// What a sent sale sold, as its transaction proves it (sale_from_transaction),
// with the network fee the transaction paid, both set on `sale` once the
// transaction is readable; nothing is set while it is not. A partial fill is
// told by `partial`. Errors: sale_from_transaction's.
core::Task<core::Result<bool>> prove_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                          RealSaleResult& sale, double invested_sol, std::string_view tag) {
    auto proving = sale_from_transaction(engine, trade, sale.signature, invested_sol, tag);
    core::Result<ProvenSale> proven = co_await std::move(proving);
    if (!proven) co_return proven.take_error();
    sale.sell_data = proven->figures;
    // The fee the transaction read paid on chain: the swap's amounts never hold it.
    sale.fee = static_cast<double>(proven->fee_lamports) / 1e9;
    LOG.info("💰 [SELL-FEE-EXTRACTED] {} SOL (network fee of the transaction)", strategy::fixed(*sale.fee, 9));
    if (proven->shortfall_lamports > 0) {
        // The route's rent outweighed the SOL: the sale is booked all the
        // same, its SOL 0 and the rest of what it cost with its fee.
        sale.fee = static_cast<double>(proven->fee_lamports + proven->shortfall_lamports) / 1e9;
        LOG.warn("⚠️ [{}] Sale {} brought less SOL than the rent its route paid for good: booked at 0 SOL, the {} "
                 "lamports beyond it with its fee",
                 tag, core::log_text(sale.signature), proven->shortfall_lamports);
    }
    if (sale_capped(sale.tokens, proven->figures.tokens_sold)) {
        // The chain sold fewer tokens than asked: the wallet keeps the rest.
        sale.partial = true;
        sale.emptied_wallet = false;
    }
    co_return true;
}

// A sale whose transaction failed on chain, whatever its answer said:
// nothing was sold, the trade keeps its tokens and nothing is booked; the
// swap ends as a failed one (its intent settled) and the stored balance is
// read again, less the fee it paid.
core::Task<core::Error> end_failed_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                        const RealSaleResult& sale, std::string_view tag) {
    LOG.error("❌ [{}] Sale {} of trade {} failed on chain: nothing sold, the trade keeps its tokens", tag,
              core::log_text(sale.signature), trade.id);
    if (engine.pool) {
        const RealSaleServices& real = engine.services->real;
        auto ending = swap::end_failed_swap(
            *engine.pool, real.transaction_fee,
            {.intent_id = swap::intent_of(sale.swap_result), .signature = sale.signature, .trade_id = trade.id},
            real.resolve_from_chain);
        (void)co_await std::move(ending);
        // Its fee left the wallet's SOL: the stored balance follows.
        const std::optional<std::string> wallet = real.keys ? real.keys->cached_public_key() : std::nullopt;
        if (wallet && real.refresh_balance) {
            auto refreshing = real.refresh_balance(*wallet, swap::SnapshotAfterRefresh::recalculate);
            const core::Status refreshed = co_await std::move(refreshing);
            if (!refreshed) LOG.warn("⚠️ [{}] Balance not read again after failed sale: {}", tag, refreshed.error());
        }
    }
    co_return core::Error{"Sale " + sale.signature + " failed on chain: nothing was sold, the trade keeps its tokens",
                          core::ErrorKind::swap_failed_on_chain};
}

// The same for a sale kept unrecorded by an earlier attempt: it is no longer
// kept, and the pause after a failed sale starts.
core::Task<core::Error> end_failed_kept_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                             const std::string& step_id, const RealSaleResult& kept,
                                             std::string_view tag) {
    forget_unrecorded_sale(trade.id, step_id);
    note_real_sale_failure(engine.backoff, clock_of(engine).now(), tag, trade.id);
    auto ending = end_failed_sale(engine, trade, kept, tag);
    co_return co_await std::move(ending);
}

// The answer's amounts against the transaction's: a difference beyond the
// rounding of one base unit is logged, the transaction's figures stand.
void warn_if_answer_differs(const SellData& answered, const SellData& moved, const std::string& signature,
                            std::string_view tag) {
    const bool same_sol = std::fabs(answered.sol_received - moved.sol_received) < 0.5e-9;
    const bool same_tokens = std::fabs(answered.tokens_sold - moved.tokens_sold) <= moved.tokens_sold * 1e-9;
    if (same_sol && same_tokens) return;
    LOG.warn("⚠️ [{}] The swap's answer differs from transaction {}: answered {} tokens for {} SOL, the chain moved {} "
             "tokens for {} SOL; booked what the chain moved",
             tag, core::log_text(signature), strategy::num(answered.tokens_sold),
             strategy::fixed(answered.sol_received, 9), strategy::num(moved.tokens_sold),
             strategy::fixed(moved.sol_received, 9));
}

}  // namespace

// A full sale the chain filled only in part: what it sold is booked as a
// sale of its own, as take-profit steps book their parts (a step outside the
// plan, named by the signature, so a second report books nothing), and the
// trade stays open with the rest for the next exit to sell. A booking that
// fails keeps the swap to record on the next call.
core::Task<core::Status> book_partial_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                           const RealSaleResult& sale, std::string_view tag,
                                           std::optional<std::string> close_reason) {
    const SellData figures = finite_sell_data(*sale.sell_data, trade.buy_price, 0.0);
    database::StepSale part{.trade_id = trade.id,
                            .step_id = "sale-" + sale.signature,
                            .sell_price = figures.sell_price,
                            .sol_received = figures.sol_received,
                            .fees = sale.fee,
                            .sell_response = core::dump_json(sale.swap_result),
                            .unplanned = true,
                            .signature = sale.signature,
                            .tokens = figures.tokens_sold,
                            .close_reason = std::move(close_reason)};
    auto booking = trades::execute_take_profit_step(*engine.pool, engine.services->neighbours, std::move(part));
    const core::Status booked = co_await std::move(booking);
    if (!booked && booked.error_kind() != core::ErrorKind::already_closed) {
        LOG.error("❌ [{}] Partial sale {} of trade {} not booked: {}", tag, core::log_text(sale.signature), trade.id,
                  booked.error());
        keep_unrecorded_sale(trade.id, "", sale);
        note_real_sale_failure(engine.backoff, clock_of(engine).now(), tag, trade.id);
        co_return core::Error{"Failed to book the partial sale: " + booked.error()};
    }
    forget_unrecorded_sale(trade.id, "");
    auto settling = swap::settle_recorded_swap(*engine.pool, sale.swap_result);
    co_await std::move(settling);
    LOG.warn("⚠️ [{}] Sale {} of trade {} sold {} of the {} tokens asked: booked as a partial sale, the trade keeps "
             "the rest",
             tag, core::log_text(sale.signature), trade.id, strategy::num(figures.tokens_sold), strategy::num(sale.tokens));
    co_return core::Status::success();
}

namespace {

// The signature of a sale the wallet sent and the chain has not resolved
// (its intent still open) that `of` picks, if any.
core::Task<std::optional<std::string>> unresolved_sale(IndividualSellEngine& engine,
                                                       std::function<bool(const database::SwapIntentRow&)> of) {
    if (!engine.pool) co_return std::nullopt;
    auto listing = swap::open_swap_intents(*engine.pool);
    auto open = co_await std::move(listing);
    if (!open) co_return std::nullopt;
    for (const database::SwapIntentRow& row : *open) {
        // A sale the chain failed sold nothing, whatever of it is still open (its fee).
        if (row.side == database::SwapIntentSide::sell && row.signature && !row.failed_at && of(row)) {
            co_return *row.signature;
        }
    }
    co_return std::nullopt;
}

// The same for a sale of the trade.
core::Task<std::optional<std::string>> unresolved_sale_of_trade(IndividualSellEngine& engine,
                                                                const model::TradeRecord& trade) {
    auto asking = unresolved_sale(engine, [&trade](const database::SwapIntentRow& row) { return row.trade_id == trade.id; });
    co_return co_await std::move(asking);
}

// The refusal while a sale of the trade this wallet signed is being confirmed
// on chain (swap::sale_being_confirmed; confirming_refusal); nothing while
// there is none. A hold this seller told of that has ended is told ended.
core::Task<std::optional<core::Error>> refusal_while_confirming(IndividualSellEngine& engine,
                                                                const model::TradeRecord& trade, std::string_view tag) {
    if (!engine.pool) co_return core::Error{"Real sales not available"};
    auto asking = swap::sale_being_confirmed(*engine.pool, trade.id, now_ms_of(engine));
    const std::optional<swap::ConfirmingSale> earlier = co_await std::move(asking);
    if (earlier && !earlier->unreadable.empty()) {
        // Failing closed: while the store cannot say, no second sale goes.
        LOG.warn("⏳ [{}] Trade {} is not sold meanwhile: whether a sale of it is being confirmed cannot be read: {}",
                 tag, trade.id, earlier->unreadable);
        co_return core::make_error("Whether an earlier sale of trade " + trade.id +
                                       " is still being confirmed cannot be read (" + earlier->unreadable +
                                       "): nothing more is sold until it can; try again in a moment",
                                   core::ErrorKind::sale_being_confirmed);
    }
    if (earlier) {
        const bool new_hold = engine.confirming_told != earlier->signature;
        core::Error refused = confirming_refusal(engine, trade.id, earlier->signature, tag);
        // The row says so for as long as it lasts.
        if (new_hold) show_trade_row(engine, trade);
        co_return refused;
    }
    if (!engine.confirming_told.empty()) {
        LOG.info("⏩ [{}] The chain told the outcome of sale {}: trade {} is no longer held, its exits go on and sell "
                 "what the wallet holds",
                 tag, core::log_text(engine.confirming_told), trade.id);
        engine.confirming_told.clear();
        show_trade_row(engine, trade);
    }
    co_return std::nullopt;
}

// The same for a sale of `mint`, whichever trade sent it.
core::Task<std::optional<std::string>> unresolved_sale_of(IndividualSellEngine& engine, const std::string& mint) {
    auto asking = unresolved_sale(engine, [&mint](const database::SwapIntentRow& row) { return row.mint == mint; });
    co_return co_await std::move(asking);
}

// The refusal while a sale of the trade's mint this wallet signed is
// unresolved on chain: the tokens missing from the wallet may be that sale's,
// and its outcome is the chain's to tell (it is booked once resolved).
// Nothing while there is none.
core::Task<std::optional<core::Error>> waiting_for_unresolved_sale(IndividualSellEngine& engine,
                                                                   const model::TradeRecord& trade,
                                                                   std::string_view tag) {
    auto asking = unresolved_sale_of(engine, trade.mint);
    const std::optional<std::string> sent = co_await std::move(asking);
    if (!sent) co_return std::nullopt;
    if (engine.pending_sale_told != *sent) {
        engine.pending_sale_told = *sent;
        LOG.warn("⚠️ [{}] The wallet holds no {} tokens while sale {} is still to be booked: left to it", tag,
                 core::log_text(strategy::mint8(trade.mint)), core::log_text(*sent));
    }
    co_return core::make_error("A sale of " + trade.mint + " is still unresolved on chain: " + *sent,
                               core::ErrorKind::tokens_pending_sale);
}

// Whether the sale is still owed, decided at the moment it would swap, under
// the caller's claim, on the trade as the store holds it: another path (the
// chain's poll recording an earlier swap, a close by another seller) may have
// booked the step or closed the trade since the caller's copy was read, and
// the wallet's tokens of the mint may then be another position's. Nothing
// while it is owed; else the refusal: "Trade {id} is closed: nothing is left
// to sell" (kind already_closed), "Step {step} of trade {id} is no longer
// pending: it was sold and booked meanwhile" (kind sale_not_owed), or the
// store's read error.
core::Task<std::optional<core::Error>> refusal_unless_owed(IndividualSellEngine& engine,
                                                           const model::TradeRecord& trade,
                                                           const std::string& step_id, std::string_view tag) {
    if (!engine.pool) co_return core::Error{"Real sales not available"};
    auto reading = engine.pool->request(database_pool::GetTradeById{trade.id});
    auto read = co_await std::move(reading);
    if (!read) {
        LOG.error("❌ [{}] Trade {} cannot be read before its sale: {}", tag, trade.id, read.error());
        co_return core::Error{"Failed to read trade " + trade.id + ": " + read.error()};
    }
    if (!*read || !model::is_open((*read)->status)) {
        LOG.warn("⏹️ [{}] Trade {} is closed in the store: nothing is sold for it", tag, trade.id);
        co_return core::make_error("Trade " + trade.id + " is closed: nothing is left to sell",
                                   core::ErrorKind::already_closed);
    }
    if (step_id.empty()) co_return std::nullopt;
    const std::vector<model::TradeStep>& steps = (*read)->steps;
    const auto step = std::find_if(steps.begin(), steps.end(), [&](const model::TradeStep& s) { return s.id == step_id; });
    if (step != steps.end() && step->status == model::StepStatus::pending) co_return std::nullopt;
    LOG.warn("⏹️ [{}] Step {} of trade {} is no longer pending in the store: it was sold and booked meanwhile, nothing "
             "is sold again",
             tag, core::log_text(step_id), trade.id);
    co_return core::make_error("Step " + step_id + " of trade " + trade.id +
                                   " is no longer pending: it was sold and booked meanwhile",
                               core::ErrorKind::sale_not_owed);
}

// The refusal while the pause after a failed sale runs ("… {s} s"), else nothing.
std::optional<core::Error> still_pausing(const IndividualSellEngine& engine) {
    const auto left = real_sale_wait_left(engine.backoff, clock_of(engine).now());
    if (!left) return std::nullopt;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*left).count();
    return core::Error{std::string(REAL_SALE_WAITING) + std::to_string(seconds) + " s"};
}

// The sale proper, from the configuration gate to the balance refresh.
core::Task<core::Result<RealSaleResult>> sell_for_real(IndividualSellEngine& engine, RealSaleKind kind,
                                                       const model::TradeRecord& trade, double tokens,
                                                       double invested_sol, std::string step_id,
                                                       std::string close_reason) {
    const std::string_view tag = tag_of(kind);
    const RealSaleServices& real = engine.services->real;
    if (kind == RealSaleKind::take_profit_step) {
        LOG.info("🚀 [TAKE-PROFIT] REAL MODE - Executing partial sell through Jupiter Ultra API v3...");
    } else {
        LOG.info("🚀 [{}] REAL MODE - Executing sell through Jupiter Ultra API v3...", tag);
    }

    // The configuration gate: a real sale needs a stored configuration.
    core::Result<std::optional<model::TradingConfiguration>> config = core::Error{"not available"};
    if (real.trading_config) {
        auto reading = real.trading_config->stored_global();
        config = co_await std::move(reading);
    }
    if (!config) {
        LOG.error("❌ [{}] Failed to get trading config: {}", tag, config.error());
        co_return core::Error{"Failed to get trading config: " + config.error()};
    }
    if (!*config) {
        LOG.error("❌ [{}] No trading config found", tag);
        co_return core::Error{"No trading configuration found"};
    }

    // The unlocked wallet. The private key's copy wipes itself when the sale
    // ends; the swap signs through the wallet cache, this copy only proves the
    // wallet is unlocked now.
    std::optional<std::string> public_key = real.keys->cached_public_key();
    std::optional<solana::SecretBytes> private_key = real.keys->private_key();
    if (!public_key || !private_key) {
        LOG.error("❌ [{}] Wallet not unlocked - keys missing", tag);
        co_return core::Error{"Wallet must be unlocked for real trades"};
    }

    // Never more than the chain says the wallet holds: a sale whose swap went
    // through unrecorded (a restart, a lost reply) must not sell again.
    core::Result<double> held = core::Error{"not available"};
    if (real.token_balance) {
        auto reading = real.token_balance(*public_key, trade.mint);
        held = co_await std::move(reading);
    }
    if (!held) {
        LOG.error("❌ [{}] Failed to read token balance: {}", tag, held.error());
        co_return core::Error{"Failed to read token balance: " + held.error()};
    }
    const double to_sell = std::min(tokens, *held);
    if (!(to_sell > 0.0)) {
        // A sale of the mint still to be booked may hold the tokens that are
        // missing: its booking ends the wait, nothing closes meanwhile.
        auto asking = waiting_for_unresolved_sale(engine, trade, tag);
        std::optional<core::Error> waiting = co_await std::move(asking);
        if (waiting) co_return std::move(*waiting);
    }
    const bool seen_empty_before = std::exchange(engine.wallet_seen_empty, false);
    if (!(to_sell > 0.0) && has_recorded_sales(trade)) {
        // The recorded sales took everything the wallet had: nothing is left
        // to sell, and retrying would only fail again.
        LOG.warn("⚠️ [{}] The wallet holds no {} tokens after the trade's recorded sales: closing it on them", tag,
                 core::log_text(strategy::mint8(trade.mint)));
        RealSaleResult empty;
        empty.wallet_empty = true;
        co_return empty;
    }
    if (*held == 0.0) {
        // None of the trade's tokens is in the wallet and none was sold by
        // the agent: they left it some other way. Asked once more after the
        // failure's pause, so that one stale answer closes nothing.
        if (seen_empty_before) {
            LOG.warn("⚠️ [{}] The wallet still holds no {} tokens: they left it outside the agent", tag,
                     core::log_text(strategy::mint8(trade.mint)));
            RealSaleResult gone;
            gone.tokens_gone = true;
            co_return gone;
        }
        engine.wallet_seen_empty = true;
    }
    if (!(to_sell > 0.0)) {
        LOG.error("❌ [{}] No {} tokens left in the wallet (wanted {}, held {})", tag,
                  core::log_text(strategy::mint8(trade.mint)), strategy::num(tokens), strategy::num(*held));
        co_return core::make_error("No tokens left in the wallet", core::ErrorKind::tokens_not_held);
    }
    if (to_sell < tokens) {
        LOG.warn("⚠️ [{}] Selling the {} tokens the wallet holds instead of {}", tag, strategy::num(to_sell),
                 strategy::num(tokens));
    }

    {
        auto asking = refusal_unless_owed(engine, trade, step_id, tag);
        std::optional<core::Error> refused = co_await std::move(asking);
        if (refused) co_return std::move(*refused);
    }

    // The swap; its price argument is the trade's buy price, as the swap
    // service does not use it.
    swap::RealSellRequest request{trade.mint, trade.symbol, trade.name, to_sell, trade.buy_price, trade.id};
    // Written down with its trade and step; settled once the sale is recorded.
    request.step_id = std::move(step_id);
    request.recorded_by_caller = true;
    request.close_reason = std::move(close_reason);
    core::Result<core::Json> swapped = core::Error{"swap service not available"};
    if (real.sell) {
        auto selling = real.sell(std::move(request));
        swapped = co_await std::move(selling);
    }
    if (!swapped && swapped.error_kind() == core::ErrorKind::swap_unresolved) {
        // Sent, and left to the chain's poll: the swap service said nothing wrong.
        co_return swapped.take_error();
    }
    if (!swapped) {
        LOG.error("❌ [{}] Jupiter Ultra error: {}", tag, swapped.error());
        co_return core::make_error("Jupiter Ultra error: " + swapped.error(), swapped.error_kind());
    }

    RealSaleResult result;
    result.swap_result = std::move(*swapped);
    result.tokens = to_sell;
    result.emptied_wallet = *held <= tokens;

    const core::Json* signature = core::find_member(result.swap_result, "signature");
    // An empty text is no transaction either: nothing proves the tokens left.
    if (signature == nullptr || !signature->is_string() || signature->get_ref<const std::string&>().empty()) {
        if (kind == RealSaleKind::full_sale) {
            LOG.error("❌ [SELL-ALL] No signature in Jupiter response");
        } else {
            LOG.error("❌ [{}] No signature in response", tag);
        }
        co_return core::Error{"No signature in Jupiter response"};
    }
    result.signature = signature->get<std::string>();
    if (kind == RealSaleKind::take_profit_step) {
        LOG.info("✅ [TAKE-PROFIT] Jupiter Ultra partial sell successful: {}", core::log_text(result.signature));
    } else {
        LOG.info("✅ [{}] Jupiter Ultra sell successful: {}", tag, core::log_text(result.signature));
    }
    // The executed amounts. From here on the tokens are sold: what the
    // transaction moved is booked, the answer's amounts only compared with
    // it, never booked; while the transaction cannot be read the caller
    // keeps the sale unrecorded and the chain's poll records it.
    {
        auto proving = prove_sale(engine, trade, result, invested_sol, tag);
        core::Result<bool> proven = co_await std::move(proving);
        if (!proven && proven.error_kind() == core::ErrorKind::swap_failed_on_chain) {
            auto ending = end_failed_sale(engine, trade, result, tag);
            co_return co_await std::move(ending);
        }
    }
    if (engine.pool && result.sell_data) {
        // The answer's amounts, only compared with the chain's.
        auto extracting =
            extract_jupiter_sell_data(result.swap_result, trade.mint, *engine.pool, invested_sol, real.lookup_decimals);
        auto data = co_await std::move(extracting);
        if (data) {
            warn_if_answer_differs(*data, *result.sell_data, result.signature, tag);
        } else if (kind == RealSaleKind::take_profit_step) {
            LOG.warn("⚠️ [TAKE-PROFIT] Failed to extract Jupiter data: {}", data.error());
        } else {
            LOG.error("❌ [{}] Failed to extract Jupiter data: {}", tag, data.error());
        }
    }
    if (!result.sell_data) {
        // The answer is the service's word, never booked: the sale waits for
        // its transaction, resolved from the chain while the agent runs (the
        // caller keeps it unrecorded meanwhile, so it is never sold again).
        LOG.error("❌ [{}] Sale {} books nothing until its transaction is readable", tag,
                  core::log_text(result.signature));
        const std::optional<std::int64_t> intent = swap::intent_of(result.swap_result);
        if (intent && real.resolve_from_chain) {
            real.resolve_from_chain(*intent);
            result.left_to_poll = true;
        }
    }
    if (result.sell_data) {
        if (kind == RealSaleKind::take_profit_step) {
            const SellData shown = finite_sell_data(*result.sell_data, trade.buy_price, 0.0);
            LOG.info("✅ [TAKE-PROFIT] Step executed - {} tokens sold for {} SOL ({:+.2f}%)",
                     strategy::num(shown.tokens_sold), strategy::num(shown.sol_received), shown.pnl_pct);
        } else if (kind == RealSaleKind::full_sale) {
            LOG.info("✅ [SELL-ALL] Closing trade with REAL Jupiter execution data");
        }
        // The balance refresh, with the key as it is cached now. A full sale's
        // close recalculates the realtime balance once it is stored.
        std::optional<std::string> key_now = real.keys->cached_public_key();
        if (key_now && real.refresh_balance) {
            const swap::SnapshotAfterRefresh snapshot = kind == RealSaleKind::take_profit_step
                                                            ? swap::SnapshotAfterRefresh::recalculate
                                                            : swap::SnapshotAfterRefresh::left_to_close;
            auto refreshing = real.refresh_balance(*key_now, snapshot);
            const core::Status refreshed = co_await std::move(refreshing);
            if (refreshed) {
                result.snapshot_left_to_close = snapshot == swap::SnapshotAfterRefresh::left_to_close;
                LOG.info("✅ [{}] RPC balance refreshed", tag);
            } else {
                LOG.warn("⚠️ [{}] Failed to refresh RPC: {}", tag, refreshed.error());
            }
        }
    }
    co_return result;
}

// Closing the wallet's emptied token account of the mint once the sale is
// final (no sale of this call: at once); what follows the close is every
// path's (finish_account_close): each outcome printed, the close's network
// fee, no trade's, booked once in the ledger's fee log of `pool` (none: not
// booked), and the balance read again with the account's rent back in it.
core::Task<void> close_emptied_account(const SellEngineServices& services, runtime::PoolPtr pool, std::string_view tag,
                                       std::string mint, std::string signature, std::string trade_id) {
    const RealSaleServices& real = services.real;
    strategy::console_line("🔒 [{}] All tokens sold - will close ATA after transaction finalized", tag);
    std::optional<std::string> public_key = real.keys->cached_public_key();
    std::optional<solana::SecretBytes> private_key = real.keys->private_key();
    if (!public_key || !private_key) {
        strategy::console_write("⚠️ [CLOSE-ACCOUNT] Cannot close ATA - wallet not unlocked");
        co_return;
    }
    if (!real.close_token_account) co_return;
    if (!signature.empty()) {
        if (!real.wait_finalized) co_return;
        strategy::console_line("⏳ [{}] Waiting for sell transaction to finalize on blockchain...", tag);
        auto waiting = real.wait_finalized(signature, FINALITY_LIMIT);
        const core::Status final = co_await std::move(waiting);
        if (!final) {
            strategy::console_line("⚠️ [{}] Transaction not finalized within 60s: {}", tag, final.error());
            strategy::console_write("   ATA closure skipped - you can manually close it later");
            co_return;
        }
        strategy::console_line("✅ [{}] Transaction finalized! Now closing ATA...", tag);
    }
    auto closing = real.close_token_account(*public_key, std::move(mint), std::move(*private_key));
    private_key.reset();
    core::Result<std::string> closed = co_await std::move(closing);
    AccountCloseFinish finish{
        .pool = std::move(pool), .transaction_fee = real.transaction_fee, .trade_id = std::move(trade_id)};
    if (real.refresh_balance) {
        finish.refresh_balance = [refresh = real.refresh_balance, key = *public_key] {
            return refresh(key, swap::SnapshotAfterRefresh::recalculate);
        };
    }
    auto finishing = finish_account_close(std::move(finish), std::move(closed));
    co_await std::move(finishing);
}

// The change of a real exit: the price sold at against the buy price, as a
// simulated exit measures it; the call's own change when either is unusable.
double change_from_buy(double sell_price, double buy_price, double fallback_pct) {
    if (!std::isfinite(sell_price) || sell_price <= 0.0 || !std::isfinite(buy_price) || buy_price <= 0.0) {
        return std::isfinite(fallback_pct) ? fallback_pct : 0.0;
    }
    return (sell_price - buy_price) / buy_price * 100.0;
}

core::Task<std::optional<model::TradeRecord>> stored_after_close(database_pool::DatabasePool& pool, std::string id) {
    auto reading = pool.request(database_pool::GetTradeById{std::move(id)});
    auto read = co_await std::move(reading);
    if (read && *read) co_return std::move(**read);
    co_return std::nullopt;
}

// The announcements of a closed trade: analytics, "trade-closed",
// "closed-trade" and the notice.
core::Task<void> announce_close(const SellEngineServicesPtr& services, const runtime::AppHandlePtr& app,
                                const ClosedSale& sale, double change_pct, double pnl_sol,
                                const std::optional<model::TradeRecord>& stored) {
    const trades::TradeNeighbours& n = services->neighbours;
    if (app && n.events.emit_analytics_update) {
        auto emitting = n.events.emit_analytics_update(app);
        const core::Status emitted = co_await std::move(emitting);
        if (!emitted) LOG.warn("⚠️ [SELL-ENGINE] Failed to emit analytics update: {}", emitted.error());
    }
    if (app) {
        (void)emit_sale_event(n, app,
                              trade_closed_event({.trade_id = sale.trade.id,
                                                  .sell_price = sale.sell_price,
                                                  .pnl_pct = change_pct,
                                                  .pnl_sol = pnl_sol,
                                                  .reason = sale.reason,
                                                  .buy_price = sale.trade.buy_price,
                                                  .max_change_pct = sale.trade.max_change_pct}));
    }
    if (app && stored && n.events.emit_closed_trade) {
        auto emitting = n.events.emit_closed_trade(app, *stored);
        const core::Status emitted = co_await std::move(emitting);
        if (!emitted) LOG.warn("Failed to emit closed trade event: {}", emitted.error());
    }
    LOG.info("📱 [TELEGRAM-REAL] Sending notification with REAL Jupiter data...");
    spawn_trade_notice(services, sale.trade.id, "⚠️ [TELEGRAM-REAL]");
}

}  // namespace

core::Task<core::Result<RealSaleResult>> run_real_sale(IndividualSellEngine& engine, RealSaleKind kind,
                                                       const model::TradeRecord& trade, double tokens,
                                                       double invested_sol, std::string step_id,
                                                       std::string close_reason) {
    if (!engine.services) co_return core::Error{"Real sales not available"};
    core::Clock& clock = clock_of(engine);
    {
        // No sale of the trade goes while one of its sales is being confirmed
        // on chain: that step's or that close's tokens may be gone already.
        auto asking = refusal_while_confirming(engine, trade, tag_of(kind));
        std::optional<core::Error> confirming = co_await std::move(asking);
        if (confirming) co_return std::move(*confirming);
    }
    if (auto pausing = still_pausing(engine)) co_return std::move(*pausing);
    auto selling = sell_for_real(engine, kind, trade, tokens, invested_sol, std::move(step_id), std::move(close_reason));
    auto sold = co_await std::move(selling);
    if (sold) {
        note_real_sale_success(engine.backoff);
        tell_sale_went(engine, trade);
    } else if (!nothing_owed(sold.error_kind())) {
        if (sold.error_kind() == core::ErrorKind::tokens_pending_sale) {
            // The tokens are that sale's: nothing failed, its booking ends the wait.
            co_return sold;
        }
        if (sold.error_kind() == core::ErrorKind::swap_unresolved) {
            // This sale was sent and its outcome left to the chain's poll:
            // nothing failed, and its seller has said so (the next attempts
            // say no more of it).
            auto asking = unresolved_sale_of_trade(engine, trade);
            const std::optional<std::string> sent = co_await std::move(asking);
            if (sent) {
                LOG.warn("⏳ [{}] Trade {} is held while its sale {} is being confirmed on chain: nothing more is sold "
                         "until the chain tells",
                         tag_of(kind), trade.id, core::log_text(*sent));
                engine.confirming_told = *sent;
                // The row says the sale is being confirmed from now on.
                if (engine.pool) {
                    auto showing = swap::sale_being_confirmed(*engine.pool, trade.id, now_ms_of(engine));
                    (void)co_await std::move(showing);
                }
                show_trade_row(engine, trade);
                co_return sold;
            }
        }
        note_real_sale_failure(engine.backoff, clock.now(), tag_of(kind), trade.id);
        tell_sale_blocked(engine, trade, sold.take_error());
    }
    co_return sold;
}

core::Task<core::Result<RealSaleResult>> run_real_step_sale(IndividualSellEngine& engine,
                                                            const model::TradeRecord& trade,
                                                            const std::string& step_id, double tokens,
                                                            double invested_sol) {
    {
        // A sale of this step the chain's poll follows is booked by it: the
        // step's tokens are gone, and selling the step again would sell the
        // rest of the position in its name.
        std::optional<RealSaleResult> kept = find_unrecorded_sale(trade.id, step_id);
        std::optional<std::string> followed;
        if (kept && kept->left_to_poll && !kept->sell_data) {
            followed = kept->signature;
        } else if (!kept) {
            auto asking = unresolved_sale(engine, [&](const database::SwapIntentRow& row) {
                return row.trade_id == trade.id && row.step_id == step_id;
            });
            followed = co_await std::move(asking);
        }
        if (followed) {
            if (engine.pending_sale_told != *followed) {
                engine.pending_sale_told = *followed;
                LOG.info("⏳ [TAKE-PROFIT] Step {} of trade {} was sold by {}: booked once its transaction can be read, "
                         "never sold again",
                         core::log_text(step_id), trade.id, core::log_text(*followed));
            }
            co_return core::make_error("Step " + step_id + " of trade " + trade.id + " was sold by " + *followed +
                                           ": it is booked once its transaction can be read",
                                       core::ErrorKind::tokens_pending_sale);
        }
    }
    if (auto kept = find_unrecorded_sale(trade.id, step_id)) {
        if (!kept->sell_data) {
            if (!engine.services) co_return core::Error{"Real sales not available"};
            if (auto pausing = still_pausing(engine)) co_return std::move(*pausing);
            auto proving = prove_sale(engine, trade, *kept, invested_sol, "TAKE-PROFIT");
            core::Result<bool> proven = co_await std::move(proving);
            if (!proven && proven.error_kind() == core::ErrorKind::swap_failed_on_chain) {
                auto ending = end_failed_kept_sale(engine, trade, step_id, *kept, "TAKE-PROFIT");
                co_return co_await std::move(ending);
            }
        }
        LOG.warn("♻️ [TAKE-PROFIT] Recording the earlier swap {} of step {} without selling again",
                 core::log_text(kept->signature), core::log_text(step_id));
        kept->replayed = true;
        co_return std::move(*kept);
    }
    auto selling = run_real_sale(engine, RealSaleKind::take_profit_step, trade, tokens, invested_sol, step_id);
    co_return co_await std::move(selling);
}

core::Task<core::Result<RealSaleResult>> run_real_full_sale(IndividualSellEngine& engine, RealSaleKind kind,
                                                            const model::TradeRecord& trade, double tokens,
                                                            std::string close_reason) {
    if (!engine.services) co_return core::Error{"Real sales not available"};
    const std::string_view tag = tag_of(kind);
    if (auto kept = find_unrecorded_sale(trade.id, "")) {
        if (auto pausing = still_pausing(engine)) co_return std::move(*pausing);
        LOG.warn("♻️ [{}] Recording the earlier swap {} of trade {} without selling again", tag,
                 core::log_text(kept->signature), trade.id);
        RealSaleResult sale = std::move(*kept);
        sale.replayed = true;
        if (!sale.sell_data) {
            auto proving = prove_sale(engine, trade, sale, trade.amount_sol, tag);
            core::Result<bool> proven = co_await std::move(proving);
            if (!proven && proven.error_kind() == core::ErrorKind::swap_failed_on_chain) {
                auto ending = end_failed_kept_sale(engine, trade, "", sale, tag);
                co_return co_await std::move(ending);
            }
        }
        co_return sale;
    }
    // A sale of the trade still being confirmed on chain (a step's, or an
    // earlier close's) holds this one back in run_real_sale: a close now
    // would book the rest alone and leave that sale's SOL to a closed trade.
    auto selling = run_real_sale(engine, kind, trade, tokens, trade.amount_sol, {}, std::move(close_reason));
    co_return co_await std::move(selling);
}

database::SaleClose full_sale_close(const model::TradeRecord& trade, const RealSaleResult& sale, double tokens,
                                    std::string reason, double fallback_price, double fallback_pct) {
    // The figures stored: the proven ones; never a value that is not finite.
    const SellData figures = finite_sell_data(sale.sell_data.value_or(SellData{}), fallback_price, fallback_pct);
    const bool capped = sale_capped(tokens, sale.tokens);
    const std::string fee_signature = sale.signature.empty() ? std::string("unknown") : sale.signature;
    database::SaleClose close;
    close.trade_id = trade.id;
    close.close_reason = capped ? std::move(reason) + std::string(PART_LEFT_WALLET_NOTE) : std::move(reason);
    close.sell_price = figures.sell_price;
    // Measured as a simulated exit measures it: the price the tokens were
    // sold at against the buy price. The last sale's SOL against the whole
    // investment would count every earlier step's tokens as lost.
    close.change_pct = change_from_buy(figures.sell_price, trade.buy_price, fallback_pct);
    // Unless the wallet held fewer than the record counted: the tokens it
    // never held were never sold at any price, and what the trade made is its
    // sales against what it cost.
    close.change_follows_pnl = capped;
    close.sale_proceeds_sol = figures.sol_received;
    close.sale_fees_sol = sale.fee.value_or(0.0);
    close.effective_sell_price = figures.sell_price;
    close.sell_fees_breakdown = core::dump_json(core::Json{{"mode", "real"}, {"signature", fee_signature}});
    close.sell_response_raw = core::dump_json(sale.swap_result);
    return close;
}

core::Task<core::Status> execute_real_full_sale(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                RealSaleKind kind, const SaleInputs& inputs, double tokens) {
    if (!engine.services || !engine.pool) co_return core::Error{"Real sales not available"};
    const std::string_view tag = tag_of(kind);
    const model::TradeRecord& trade = inputs.trade;
    core::Clock& clock = clock_of(engine);

    RealSaleResult sale;
    {
        auto selling = run_real_full_sale(engine, kind, trade, tokens, inputs.reason);
        auto sold = co_await std::move(selling);
        if (!sold) co_return sold.take_error();
        sale = std::move(*sold);
    }
    if (sale.wallet_empty || sale.tokens_gone) {
        auto closing = close_on_recorded_sales(engine, app, inputs, tag);
        co_return co_await std::move(closing);
    }
    if (!sale.sell_data) {
        // Sold, but neither the answer nor the transaction proves for what
        // yet: kept, to be recorded from the chain on the next attempt, never
        // sold again and never booked on the cache's price.
        LOG.error("❌ [{}] Sale {} of trade {} landed but its amounts are not readable yet: recorded from the chain "
                  "on the next attempt",
                  tag, core::log_text(sale.signature), trade.id);
        keep_unrecorded_sale(trade.id, "", sale);
        note_real_sale_failure(engine.backoff, clock.now(), tag, trade.id);
        co_return core::Error{"Sale amounts not readable yet: " + sale.signature};
    }

    if (sale.partial) {
        auto booking = book_partial_sale(engine, trade, sale, tag);
        co_return co_await std::move(booking);
    }
    {
        // An earlier sale the chain told landed, not booked yet: this sale
        // sold what the wallet held besides it, and the trade closes once
        // that one is booked.
        auto asking = earlier_sale_to_book(engine, trade, sale);
        const std::optional<std::string> earlier = co_await std::move(asking);
        if (earlier) {
            auto booking = book_before_earlier_sale(engine, trade, sale, *earlier, inputs.reason, tag);
            co_return co_await std::move(booking);
        }
    }

    database::SaleClose close = full_sale_close(trade, sale, tokens, inputs.reason, inputs.current_price, inputs.pnl_pct);
    const double sell_price = close.sell_price;
    const double change_pct = close.change_pct;
    const std::string reason = close.close_reason;
    const double pnl_sol = finite_sell_data(*sale.sell_data, inputs.current_price, inputs.pnl_pct).pnl_sol;
    auto closing = trades::close_trade_with_fees(*engine.pool, std::move(close));
    const core::Status closed = co_await std::move(closing);
    if (!closed) {
        LOG.error("Failed to close trade: {}", closed.error());
        // The tokens are gone: the next call records this swap, never a second one.
        if (closed.error_kind() != core::ErrorKind::already_closed) {
            keep_unrecorded_sale(trade.id, "", sale);
        } else {
            forget_unrecorded_sale(trade.id, "");
            auto settling = swap::settle_recorded_swap(*engine.pool, sale.swap_result);
            co_await std::move(settling);
        }
        note_real_sale_failure(engine.backoff, clock.now(), tag, trade.id);
        if (sale.snapshot_left_to_close && !sale.replayed) {
            auto recalculating = swap::recalculate_balance_snapshot();
            co_await std::move(recalculating);
        }
        co_return core::Error{"Failed to close trade: " + closed.error()};
    }
    forget_unrecorded_sale(trade.id, "");
    {
        auto settling = swap::settle_recorded_swap(*engine.pool, sale.swap_result);
        co_await std::move(settling);
    }
    note_real_sale_success(engine.backoff);

    ClosedSale closed_sale{.trade = trade,
                           .reason = reason,
                           .sell_price = sell_price,
                           .change_pct = change_pct,
                           .pnl_sol = pnl_sol,
                           .notice_only = kind == RealSaleKind::forced_stop_loss};
    auto finishing = finish_closed_sale(engine.services, engine.pool, app, std::move(closed_sale),
                                        [&engine, tag, mint = trade.mint, signature = sale.signature, id = trade.id] {
                                            return close_emptied_token_account(engine.services, engine.pool,
                                                                               std::string(tag), mint, signature, id);
                                        });
    co_await std::move(finishing);
    co_return core::Status::success();
}

core::Task<std::optional<std::string>> earlier_sale_to_book(IndividualSellEngine& engine,
                                                            const model::TradeRecord& trade,
                                                            const RealSaleResult& sale) {
    auto asking = unresolved_sale(engine, [&](const database::SwapIntentRow& row) {
        return row.trade_id == trade.id && row.signature != sale.signature;
    });
    co_return co_await std::move(asking);
}

core::Task<core::Status> book_before_earlier_sale(IndividualSellEngine& engine, const model::TradeRecord& trade,
                                                  const RealSaleResult& sale, const std::string& earlier,
                                                  std::string reason, std::string_view tag) {
    auto booking = book_partial_sale(engine, trade, sale, tag, std::move(reason));
    const core::Status booked = co_await std::move(booking);
    if (!booked) co_return booked;
    LOG.warn("⏳ [{}] Sale {} of trade {} sold the {} tokens the wallet held: booked, and the trade closes once the "
             "earlier sale {} is booked from its transaction",
             tag, core::log_text(sale.signature), trade.id, strategy::num(sale.tokens), core::log_text(earlier));
    if (sale.emptied_wallet) {
        auto closing = close_emptied_token_account(engine.services, engine.pool, std::string(tag), trade.mint,
                                                   sale.signature, trade.id);
        co_await std::move(closing);
    }
    co_return core::Status::success();
}

core::Error confirming_refusal(IndividualSellEngine& engine, const std::string& trade_id, const std::string& signature,
                               std::string_view tag) {
    if (engine.confirming_told != signature) {
        engine.confirming_told = signature;
        LOG.warn("⏳ [{}] Trade {} is held: its sale {} is being confirmed on chain, and nothing more is sold until the "
                 "chain tells (landed, failed, or its blockhash expired)",
                 tag, trade_id, core::log_text(signature));
    }
    return core::make_error("An earlier sale of trade " + trade_id + " (" + signature +
                                ") is still being confirmed on chain: the rest is sold once the chain tells; try again "
                                "in a moment",
                            core::ErrorKind::sale_being_confirmed);
}

bool is_forced_stop_loss(std::string_view reason) { return reason.starts_with(FORCED_STOP_LOSS_REASON); }

bool has_recorded_sales(const model::TradeRecord& trade) {
    if (trade.total_sold_sol > 0.0) return true;
    return std::any_of(trade.steps.begin(), trade.steps.end(),
                       [](const model::TradeStep& step) { return step.status == model::StepStatus::executed; });
}

database::SaleClose recorded_sales_close(const model::TradeRecord& trade, std::string_view reason) {
    // The price of the last recorded sale: the tokens the record still
    // counted were never in the wallet to be sold at any other. No sale, no
    // price: nothing was sold.
    double price = 0.0;
    std::optional<std::int64_t> latest;
    for (const model::TradeStep& step : trade.steps) {
        if (step.status != model::StepStatus::executed || !step.sell_price) continue;
        if (!std::isfinite(*step.sell_price) || *step.sell_price <= 0.0) continue;
        const std::int64_t at = step.executed_at.value_or(0);
        if (!latest || at >= *latest) {
            latest = at;
            price = *step.sell_price;
        }
    }
    const std::string_view stored_reason = tokens_missing(trade) ? TOKENS_LEFT_WALLET_REASON
                                           : reason.empty()        ? WALLET_EMPTIED_REASON
                                                                   : reason;

    database::SaleClose close;
    close.trade_id = trade.id;
    close.close_reason = std::string(stored_reason);
    close.sell_price = price;
    close.sale_proceeds_sol = 0.0;
    close.sale_fees_sol = 0.0;
    close.effective_sell_price = price;
    close.sell_fees_breakdown = core::dump_json(core::Json{{"mode", "real"}, {"signature", "none"}});
    // What the trade made is what its recorded sales brought against what it
    // cost: the tokens that never sold count as lost, not at a price.
    close.change_follows_pnl = true;
    return close;
}

core::Task<void> finish_closed_sale(SellEngineServicesPtr services, runtime::PoolPtr pool, runtime::AppHandlePtr app,
                                   ClosedSale sale, std::function<core::Task<void>()> close_account) {
    if (!services || !pool) co_return;
    auto reading = stored_after_close(*pool, sale.trade.id);
    const std::optional<model::TradeRecord> stored = co_await std::move(reading);
    // The close as stored: its settled realised P&L and its change.
    const double realised = stored ? stored->realized_pnl : sale.pnl_sol;
    const double change_pct = stored ? stored->change_pct : sale.change_pct;
    if (services->trade_closed) {
        auto telling = services->trade_closed(sale.trade.id, realised, sale.trade.amount_sol);
        co_await std::move(telling);
    }
    if (close_account) {
        auto closing = close_account();
        co_await std::move(closing);
    }
    if (sale.notice_only) {
        spawn_trade_notice(services, sale.trade.id, "⚠️ [TELEGRAM]");
        co_return;
    }
    auto announcing = announce_close(services, app, sale, change_pct, realised, stored);
    co_await std::move(announcing);
}

core::Task<void> close_emptied_token_account(SellEngineServicesPtr services, runtime::PoolPtr pool, std::string tag,
                                             std::string mint, std::string signature, std::string trade_id) {
    if (!services) co_return;
    core::Clock& clock = services->runtime.clock ? *services->runtime.clock : core::system_clock();
    auto account = close_emptied_account(*services, std::move(pool), tag, std::move(mint), std::move(signature),
                                         std::move(trade_id));
    auto bounded = core::with_timeout(std::move(account), ACCOUNT_CLOSE_LIMIT, clock);
    const bool finished = co_await std::move(bounded);
    if (!finished) strategy::console_line("⚠️ [{}] ATA closure abandoned after {} s", tag, ACCOUNT_CLOSE_LIMIT.count());
}

core::Task<core::Status> close_on_recorded_sales(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                 const SaleInputs& inputs, std::string_view tag,
                                                 std::string last_sale_signature,
                                                 std::function<core::Task<void>()> close_account) {
    if (!engine.services || !engine.pool) co_return core::Error{"Real sales not available"};
    const model::TradeRecord& trade = inputs.trade;
    database::SaleClose close = recorded_sales_close(trade, inputs.reason);
    const std::string reason = close.close_reason;
    const double price = close.sell_price;
    const bool missing = tokens_missing(trade);
    auto closing = trades::close_trade_with_fees(*engine.pool, std::move(close));
    const core::Status closed = co_await std::move(closing);
    if (!closed) {
        LOG.error("Failed to close trade: {}", closed.error());
        note_real_sale_failure(engine.backoff, clock_of(engine).now(), tag, trade.id);
        co_return core::Error{"Failed to close trade: " + closed.error()};
    }
    note_real_sale_success(engine.backoff);
    if (missing) {
        LOG.warn("⚠️ [{}] Trade {} closed: {} ({} of {} tokens were never sold by the agent); booked on its recorded "
                 "sales alone, {} SOL",
                 tag, trade.id, reason, strategy::num(trade.remaining_token_amount),
                 strategy::num(trade.original_token_amount), strategy::num(trade.total_sold_sol));
    } else {
        LOG.info("✅ [{}] Trade {} closed on its recorded sales (the wallet holds none of its tokens)", tag, trade.id);
    }

    const double realised = trade.total_sold_sol - trade.amount_sol;
    ClosedSale closed_sale{.trade = trade,
                           .reason = reason,
                           .sell_price = price,
                           .change_pct = trade.amount_sol > 0.0 ? realised / trade.amount_sol * 100.0 : 0.0,
                           .pnl_sol = realised};
    // The wallet holds none of the mint: its emptied account's rent comes back.
    if (!close_account) {
        close_account = [&engine, tag, mint = trade.mint, signature = std::move(last_sale_signature),
                         id = trade.id]() mutable {
            return close_emptied_token_account(engine.services, engine.pool, std::string(tag), mint,
                                               std::move(signature), id);
        };
    }
    auto finishing = finish_closed_sale(engine.services, engine.pool, app, std::move(closed_sale), std::move(close_account));
    co_await std::move(finishing);
    co_return core::Status::success();
}

bool waits_for_chain(core::ErrorKind kind) {
    return kind == core::ErrorKind::swap_unresolved || kind == core::ErrorKind::sale_being_confirmed ||
           kind == core::ErrorKind::tokens_pending_sale;
}

bool nothing_owed(core::ErrorKind kind) {
    return kind == core::ErrorKind::already_closed || kind == core::ErrorKind::sale_not_owed;
}

}  // namespace vexarin::trading
