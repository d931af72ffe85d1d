#include "trading/take_profit_execution.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database/take_profit_steps.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_text.hpp"
#include "swap/swap_intents.hpp"
#include "trades/trade_operations.hpp"
#include "trading/real_sale.hpp"
#include "trading/real_sale_backoff.hpp"
#include "trading/sale_events.hpp"
#include "trading/sell_execution.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

core::Clock& clock_of(const IndividualSellEngine& engine) {
    return engine.services && engine.services->runtime.clock ? *engine.services->runtime.clock : core::system_clock();
}

// Whether a transaction's figures can be the sale of a step's `tokens`: some
// of them sold (never more), for the SOL it brought, none included (a route
// whose rent took all the sale brought: its cost is booked with the fee).
bool proves_step_sale(const SellData& executed, double tokens) {
    return std::isfinite(executed.tokens_sold) && executed.tokens_sold > 0.0 &&
           executed.tokens_sold <= tokens * (1.0 + 1e-9) && std::isfinite(executed.sol_received) &&
           executed.sol_received >= 0.0;
}

}  // namespace

core::Task<StepOutcome> execute_take_profit_step(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                 const SaleInputs& inputs, const StepOrder& order) {
    const model::TradeRecord& trade = inputs.trade;
    const bool real = trade.mode == model::TradeMode::real;
    std::optional<double> fee;
    std::optional<std::string> sell_response;

    // The tokens this step sells: in real mode what the swap was asked for
    // (capped by the wallet's balance on chain).
    double tokens = order.tokens;
    std::optional<RealSaleResult> real_sale;
    if (real) {
        auto selling = run_real_step_sale(engine, trade, order.step.id, order.tokens, order.sol_value);
        auto sold = co_await std::move(selling);
        if (!sold) {
            // The real sale logged why it stopped; the step stays pending.
            LOG.debug("[TAKE-PROFIT] Step {} of trade {} not sold: {}", order.number, trade.id, sold.error());
            // The store has the step booked or the trade closed by another
            // path since this call read it, or a sale of the trade (this
            // one, or an earlier) is being confirmed on chain and is booked
            // by its poll: the call ends, and the next one decides on the
            // trade as it is then.
            // A sale of this step the chain's poll books: the step is passed
            // over, and the other exits go on.
            if (sold.error_kind() == core::ErrorKind::tokens_pending_sale) co_return StepOutcome::not_recorded;
            if (nothing_owed(sold.error_kind()) || waits_for_chain(sold.error_kind())) {
                co_return StepOutcome::call_ended;
            }
            co_return StepOutcome::not_recorded;
        }
        if (sold->wallet_empty || sold->tokens_gone) {
            // Nothing left to sell: the trade ends on what it has recorded.
            auto closing = close_on_recorded_sales(engine, app, inputs, "TAKE-PROFIT");
            const core::Status closed = co_await std::move(closing);
            co_return closed ? StepOutcome::call_ended : StepOutcome::not_recorded;
        }
        if (!sold->sell_data) {
            // Sold, but for what is not proven yet: kept, to be recorded from
            // the chain on the next attempt, never on the cache's price.
            LOG.error("❌ [TAKE-PROFIT] Step {} of trade {} sold by {} but its amounts are not readable yet", order.number,
                      trade.id, core::log_text(sold->signature));
            // Left to the chain's poll, nothing failed: the trade's other
            // exits are not paused for it.
            const bool left_to_poll = sold->left_to_poll;
            keep_unrecorded_sale(trade.id, order.step.id, std::move(*sold));
            if (!left_to_poll) note_real_sale_failure(engine.backoff, clock_of(engine).now(), "TAKE-PROFIT", trade.id);
            co_return StepOutcome::not_recorded;
        }
        if (std::isfinite(sold->tokens) && sold->tokens > 0.0) tokens = std::min(tokens, sold->tokens);
        if (!proves_step_sale(*sold->sell_data, tokens)) {
            // Only the chain books: figures that cannot be this step's sale
            // prove nothing, and the cache's price is never booked instead.
            // Kept, its transaction read again on the next attempt.
            LOG.error("❌ [TAKE-PROFIT] Step {} of trade {} sold by {}, but its transaction proves {} tokens for {} SOL of "
                      "the {} sold: nothing booked until it proves the sale",
                      order.number, trade.id, core::log_text(sold->signature), core::format_float(sold->sell_data->tokens_sold),
                      core::format_float(sold->sell_data->sol_received), core::format_float(tokens));
            sold->sell_data.reset();
            sold->fee.reset();
            keep_unrecorded_sale(trade.id, order.step.id, std::move(*sold));
            note_real_sale_failure(engine.backoff, clock_of(engine).now(), "TAKE-PROFIT", trade.id);
            co_return StepOutcome::not_recorded;
        }
        if (sold->fee && std::isfinite(*sold->fee)) fee = *sold->fee;
        sell_response = core::dump_json(sold->swap_result);
        real_sale = std::move(*sold);
    } else {
        LOG.info("🎭 [TAKE-PROFIT] SIMULATION MODE - No real sell execution");
    }

    // A real step's proceeds are what its transaction proves the swap
    // brought (below); in simulation what the simulated sale brought. The
    // store derives the step's tokens from them, so they never exceed what
    // the exit rules chose nor what the swap sold.
    double sell_price = inputs.current_price;
    double sol_received = tokens == order.tokens ? order.sol_value : tokens * inputs.current_price;
    if (!real) {
        // Priced as every other simulated exit and the manual close price a
        // sale: the simulated swap of the step's tokens at the configured
        // slippage + 5 %, with its fees (one fee model for the mode). The
        // price booked is what a token brought after slippage, so the store
        // counts the step's tokens as sold.
        SellFeeRequest request{trade.mint, tokens, simulated_sale_slippage(inputs.config.global.slippage_percentage),
                               inputs.current_price};
        auto pricing = price_simulated_sale(*engine.services, std::move(request));
        const fees::PricedSwapFees priced = co_await std::move(pricing);
        const fees::TradeFeesBreakdown& b = priced.breakdown;
        if (std::isfinite(b.gross_amount_sol) && b.gross_amount_sol > 0.0) {
            sol_received = b.gross_amount_sol;
            sell_price = sol_received / tokens;
        }
        fee = std::isfinite(b.total_fees_sol) && b.total_fees_sol > 0.0 ? b.total_fees_sol : 0.0;
        LOG.info("🎭 [TAKE-PROFIT] Step {} of trade {}: {} tokens bring {} SOL, fees {} SOL", order.number, trade.id,
                 core::format_float(tokens), core::format_float(sol_received), core::format_float(*fee));
    }
    std::optional<double> tokens_sold;
    if (real_sale) {
        const SellData& executed = *real_sale->sell_data;
        sol_received = executed.sol_received;
        sell_price = executed.sol_received / executed.tokens_sold;
        tokens_sold = executed.tokens_sold;
    }
    database::StepSale sale{.trade_id = trade.id,
                            .step_id = order.step.id,
                            .sell_price = sell_price,
                            .sol_received = sol_received,
                            .fees = fee,
                            .sell_response = std::move(sell_response),
                            .tokens = tokens_sold};
    // The step names the sale that sold it: a later look (the next start's
    // recovery of a sale of it) tells this sale from another.
    if (real_sale) sale.signature = real_sale->signature;
    auto recording = trades::execute_take_profit_step(*engine.pool, engine.services->neighbours, std::move(sale));
    auto recorded = co_await std::move(recording);
    if (!recorded) {
        LOG.error("[TAKE-PROFIT] Failed to execute step {} for trade {}: {}", order.number, trade.id,
                  recorded.error());
        // A signed swap is recorded later from what it returned, never sold again.
        if (real_sale) keep_unrecorded_sale(trade.id, order.step.id, std::move(*real_sale));
        co_return StepOutcome::not_recorded;
    }
    if (real_sale) {
        forget_unrecorded_sale(trade.id, order.step.id);
        auto settling = swap::settle_recorded_swap(*engine.pool, real_sale->swap_result);
        co_await std::move(settling);
    }

    BookedStep booked{.order = order, .sol_received = sol_received};
    if (real_sale && real_sale->emptied_wallet) booked.emptied_by = real_sale->signature;
    auto finishing = finish_booked_step(engine, app, inputs, booked);
    co_return co_await std::move(finishing);
}

core::Task<StepOutcome> finish_booked_step(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                           const SaleInputs& inputs, const BookedStep& booked,
                                           std::function<core::Task<void>()> close_account) {
    const model::TradeRecord& trade = inputs.trade;
    const StepOrder& order = booked.order;
    auto reading = engine.pool->request(database_pool::GetTradeById{trade.id});
    auto after = co_await std::move(reading);
    if (!after) {
        LOG.warn("[TAKE-PROFIT] Error checking trade status after step: {}", after.error());
    } else if (!*after) {
        co_return StepOutcome::call_ended;
    } else if ((*after)->status == model::TradeStatus::closed) {
        if (trade.mode == model::TradeMode::real) {
            strategy::console_line("✅ [TP-COMPLETE] Jupiter Ultra handles ATA closure automatically");
        }
        co_return StepOutcome::call_ended;
    }

    // The announcement names the SOL the step was recorded with: less than
    // the exit rules chose when the chain's balance capped the swap.
    (void)emit_sale_event(engine.services->neighbours, app,
                             take_profit_executed_event({.trade_id = trade.id,
                                                         .step = order.number,
                                                         .target_pct = order.step.profit_pct_target,
                                                         .current_pct = inputs.pnl_pct,
                                                         .sell_percentage = order.step.sell_percentage,
                                                         .sol_amount = booked.sol_received,
                                                         .price = inputs.current_price}));

    if (booked.emptied_by && after && *after) {
        // The swap sold all the wallet held: the tokens the record still
        // counts are not there to be sold by any later rule.
        SaleInputs now = inputs;
        now.trade = **after;
        auto closing = close_on_recorded_sales(engine, app, now, "TAKE-PROFIT", *booked.emptied_by, std::move(close_account));
        const core::Status closed = co_await std::move(closing);
        if (closed) co_return StepOutcome::call_ended;
    }
    co_return StepOutcome::executed;
}

}  // namespace vexarin::trading
