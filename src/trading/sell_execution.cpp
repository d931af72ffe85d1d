#include "trading/sell_execution.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/percent_change.hpp"
#include "database/trade_closing.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "fees/trade_fees.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_text.hpp"
#include "trades/trade_operations.hpp"
#include "trading/real_sale.hpp"
#include "trading/sale_events.hpp"
#include "trading/sell_report.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

using core::Json;
using strategy::console_line;

// The fee calculator's settings for a simulated sale besides the slippage.
constexpr double kSellPriorityFeeSol = 0.00005;
constexpr double kSellNetworkFeeSol = 0.000005;
// The sale's slippage: the configured one plus this margin, in percent.
constexpr double kSellSlippageMarginPct = 5.0;

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

std::int64_t now_ms(const IndividualSellEngine& engine) {
    const auto& clock = engine.services->runtime.now_millis;
    return clock ? clock() : core::now_millis();
}

// SOL as lamports in the simulation details: truncated, never below 0.
std::uint64_t lamports(double sol) {
    const double value = sol * 1e9;
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// The simulated swap's details, stored as the sale's response. The quote's
// slippage and the compute units are fixed values of the simulated record.
std::string simulation_details(const fees::SwapSimulationResult& sim, double tokens, std::int64_t now) {
    Json details{
        {"success", true},
        {"signature", "SIM_" + std::to_string(now)},
        {"simulation_mode", true},
        {"jupiter_quote",
         {{"in_amount", lamports(tokens)},
          {"out_amount", lamports(sim.out_amount)},
          {"price_impact_pct", "0"},
          {"slippage_bps", 2500}}},
        {"helius_simulation",
         {{"err", nullptr}, {"logs", sim.simulation_logs}, {"fee", lamports(sim.total_fee_sol)}, {"unitsConsumed", 150000}}},
        {"calculated_values",
         {{"token_amount", core::json_number(tokens)},
          {"sol_received", core::json_number(sim.out_amount)},
          {"effective_price", core::json_number(sim.effective_price)},
          {"helius_fee_sol", core::json_number(sim.total_fee_sol)}}},
    };
    return core::dump_json(details);
}

// Tells the realtime balance manager that the trade closed, with the realised
// P&L the store settled (read back: the store, not the seller, owns it).
core::Task<void> report_closed_trade(IndividualSellEngine& engine, const model::TradeRecord& trade) {
    const auto& report = engine.services->trade_closed;
    if (!report) co_return;
    auto reading = engine.pool->request(database_pool::GetTradeById{trade.id});
    auto stored = co_await std::move(reading);
    if (!stored || !*stored) {
        LOG.warn("⚠️ [SELL-ENGINE] Closed trade {} could not be read back for the balance report: {}", trade.id,
                 stored ? std::string("not found") : stored.error());
        co_return;
    }
    co_await report(trade.id, finite_or((*stored)->realized_pnl, 0.0), finite_or(trade.amount_sol, 0.0));
}

struct SaleFees {
    fees::PricedSwapFees priced;
    std::int64_t duration_ms = 0;
};

core::Task<SaleFees> simulate_fees(IndividualSellEngine& engine, const SaleInputs& inputs, double tokens,
                                   const SaleReport& report) {
    const double slippage = simulated_sale_slippage(inputs.config.global.slippage_percentage);
    print_fee_request(report, slippage);
    SellFeeRequest request{inputs.trade.mint, tokens, slippage, inputs.current_price};
    const std::int64_t started = now_ms(engine);
    auto pricing = price_simulated_sale(*engine.services, std::move(request));
    fees::PricedSwapFees priced = co_await std::move(pricing);
    co_return SaleFees{std::move(priced), now_ms(engine) - started};
}

SaleReport report_of(const IndividualSellEngine& engine, const SaleInputs& inputs, double tokens, double gross,
                     std::int64_t start) {
    const model::TradeRecord& t = inputs.trade;
    return SaleReport{.label = sell_label(engine.trade_id),
                      .trade_id = engine.trade_id,
                      .symbol = t.symbol,
                      .mint = t.mint,
                      .mode = t.mode,
                      .reason = inputs.reason,
                      .real = t.mode == model::TradeMode::real,
                      .buy_price = t.buy_price,
                      .price = inputs.current_price,
                      .pnl_pct = inputs.pnl_pct,
                      .peak_pct = inputs.peak_pct,
                      .tokens = tokens,
                      .amount_sol = t.amount_sol,
                      .gross_pnl = gross,
                      .start_ms = start};
}

}  // namespace

BookedSalePrice booked_sale_price(double proceeds_sol, double tokens, double fallback_price, double buy_price) {
    // A sale that brought nothing was booked at nothing.
    const bool priced = std::isfinite(proceeds_sol) && proceeds_sol >= 0.0 && std::isfinite(tokens) && tokens > 0.0;
    const double price = priced ? proceeds_sol / tokens : fallback_price;
    return BookedSalePrice{price, core::percent_change_from_positive(buy_price, price)};
}

double simulated_sale_slippage(double configured_percentage) { return configured_percentage + kSellSlippageMarginPct; }

core::Task<fees::PricedSwapFees> price_simulated_sale(const SellEngineServices& s, SellFeeRequest request) {
    if (s.simulate_sell_fees) {
        auto simulating = s.simulate_sell_fees(request);
        auto simulated = co_await std::move(simulating);
        if (simulated) co_return std::move(*simulated);
        LOG.warn("⚠️ Helius sell simulation failed, using fallback: {}", simulated.error());
    } else {
        LOG.warn("⚠️ Helius sell simulation failed, using fallback: {}", "no fee simulation available");
    }
    fees::PricedSwapFees estimate;
    if (s.estimate_sell_fees) {
        estimate.breakdown = s.estimate_sell_fees(request);
    } else {
        const fees::TradingFees settings{kSellPriorityFeeSol, kSellNetworkFeeSol, request.slippage_percentage};
        estimate.breakdown =
            fees::sell_fee_estimate(settings, request.tokens, request.current_price, request.slippage_percentage);
    }
    co_return estimate;
}

namespace {

// The simulated sale of `priced_tokens` as the store books a sale of `held`:
// the same figures when nothing was sold in between (the engine is the trade's
// only seller), else in proportion.
trades::TradeFeesBreakdown held_share_of_sale(const fees::TradeFeesBreakdown& sale, double priced_tokens,
                                              double held) {
    const double share = priced_tokens > 0.0 && std::isfinite(held) && held != priced_tokens ? held / priced_tokens
                                                                                               : 1.0;
    return trades::TradeFeesBreakdown{.input_amount_sol = sale.input_amount_sol * share,
                                      .gross_amount_sol = sale.gross_amount_sol * share,
                                      .vexarin_platform_fee_sol = sale.vexarin_platform_fee_sol * share,
                                      .priority_fee_sol = sale.priority_fee_sol * share,
                                      .network_fee_sol = sale.network_fee_sol * share,
                                      .slippage_impact_sol = sale.slippage_impact_sol * share,
                                      .total_fees_sol = sale.total_fees_sol * share,
                                      .net_amount_sol = sale.net_amount_sol * share,
                                      .effective_price = sale.effective_price};
}

}  // namespace

bool is_database_worker_issue(const core::Error& error) {
    return error.kind == core::ErrorKind::operation_cancelled || error.kind == core::ErrorKind::pool_disconnected;
}

core::Task<core::Status> execute_forced_stop_loss(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                  const SaleInputs& inputs, double tokens) {
    const model::TradeRecord& trade = inputs.trade;
    if (trade.mode == model::TradeMode::real) {
        co_return co_await execute_real_full_sale(engine, app, RealSaleKind::forced_stop_loss, inputs, tokens);
    }
    LOG.info("🎭 [FORCE-STOP-LOSS] SIMULATION MODE - No real sell execution");
    // Priced as every other simulated exit and the manual close are: the
    // simulated sale of the tokens held, with its slippage and fees (one fee
    // model for the mode). The store writes the close on that pricing.
    SellFeeRequest request{trade.mint, tokens, simulated_sale_slippage(inputs.config.global.slippage_percentage),
                           inputs.current_price};
    auto pricing = price_simulated_sale(*engine.services, std::move(request));
    const fees::PricedSwapFees priced = co_await std::move(pricing);
    trades::TradeNeighbours neighbours = engine.services->neighbours;
    neighbours.estimate_sell_fees = [sale = priced.breakdown, tokens](const trades::SellFeeSettings&, double held,
                                                                      double) {
        return held_share_of_sale(sale, tokens, held);
    };
    // The share the store books is priced per token as the whole sale is.
    const BookedSalePrice sold =
        booked_sale_price(priced.breakdown.gross_amount_sol, tokens, inputs.current_price, trade.buy_price);
    auto closing =
        trades::close_trade(*engine.pool, std::move(neighbours), trade.id, sold.price, sold.change_pct, inputs.reason);
    auto closed = co_await std::move(closing);
    if (!closed) {
        const std::string error = closed.error();
        if (is_database_worker_issue(closed.take_error())) {
            LOG.error("[FORCE-STOP-LOSS] Database worker issue for trade {}: {}", trade.id, error);
            LOG.error("[FORCE-STOP-LOSS] ⚠️  Retrying database operation in next heartbeat cycle");
            co_return core::Status::success();
        }
        LOG.error("[FORCE-STOP-LOSS] Failed to close trade {}: {}", trade.id, error);
        co_return core::Status::failure("Stop loss execution failed: " + error);
    }
    co_await report_closed_trade(engine, trade);
    LOG.info("📱 [TELEGRAM-FORCE-SL] Attempting to send trade notification for trade {}...", trade.id);
    spawn_trade_notice(engine, trade.id, "⚠️ [TELEGRAM-FORCE-SL]");
    co_return core::Status::success();
}

core::Task<core::Status> execute_full_sale(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                           const SaleInputs& inputs, double tokens) {
    const SellEngineServices& s = *engine.services;
    const model::TradeRecord& trade = inputs.trade;
    const bool real = trade.mode == model::TradeMode::real;
    const std::int64_t start = now_ms(engine);
    const double gross = finite_or((inputs.current_price - trade.buy_price) * tokens, 0.0);
    const SaleReport report = report_of(engine, inputs, tokens, gross, start);
    print_sale_opening(report);

    std::optional<SaleFees> fees;
    double total_fees = 0.0;
    double net_pnl = gross;
    std::int64_t fee_ms = 0;
    if (real) {
        print_real_fee_skip(report);
    } else {
        auto simulating = simulate_fees(engine, inputs, tokens, report);
        fees = co_await std::move(simulating);
        fee_ms = fees->duration_ms;
        total_fees = finite_or(fees->priced.breakdown.total_fees_sol, 0.0);
        net_pnl = gross - total_fees;
        print_fee_result(report, fees->priced, fee_ms, total_fees, net_pnl);
    }
    print_sale_closing(report, total_fees, net_pnl, now_ms(engine), fee_ms);

    if (real) {
        co_return co_await execute_real_full_sale(engine, app, RealSaleKind::full_sale, inputs, tokens);
    }

    LOG.info("🎭 [SELL-ALL] SIMULATION MODE - No real sell execution");
    std::optional<std::string> details;
    if (fees->priced.simulation) {
        details = simulation_details(*fees->priced.simulation, tokens, now_ms(engine));
        LOG.info("✅ [SELL-ALL-SIM] Reusing simulation from fee calculation (no duplicate Jupiter call)");
    } else {
        LOG.warn("⚠️ [SELL-ALL-SIM] No simulation details available from fee calculation");
    }
    console_line("🚨 [CLOSE-TRADE-DEBUG] About to close trade {} with reason: '{}'", trade.id, inputs.reason);

    // What the sale brought before its fees; without a usable figure, the
    // tokens at the cache price.
    const fees::TradeFeesBreakdown& b = fees->priced.breakdown;
    const double proceeds = std::isfinite(b.gross_amount_sol) && b.gross_amount_sol >= 0.0
                                ? b.gross_amount_sol
                                : finite_or(tokens * inputs.current_price, 0.0);
    const BookedSalePrice sold = booked_sale_price(proceeds, tokens, inputs.current_price, trade.buy_price);
    database::SaleClose sale{.trade_id = trade.id,
                             .close_reason = inputs.reason,
                             .sell_price = sold.price,
                             .change_pct = sold.change_pct,
                             .sale_proceeds_sol = proceeds,
                             .sale_fees_sol = total_fees,
                             .effective_sell_price = sold.price,
                             .sell_fees_breakdown = fees::trade_fees_json_text(b),
                             .sell_response_raw = std::move(details),
                             .closed_at = std::nullopt,
                             .price_held_tokens = {}};
    auto closing = trades::close_trade_with_fees(*engine.pool, std::move(sale));
    auto closed = co_await std::move(closing);
    if (!closed) {
        const std::string error = closed.error();
        if (is_database_worker_issue(closed.take_error())) {
            LOG.error("[SELL-ENGINE] Database worker issue for trade {}: {}", trade.id, error);
            LOG.warn("[SELL-ENGINE] ⚠️  Trade closure will retry in next heartbeat cycle");
            co_return core::Status::success();
        }
        LOG.error("Failed to close {}: {}", trade.id, error);
        co_return core::Status::failure("Trade closure failed: " + error);
    }

    LOG.info("Trade {} closed: {} at {}", trade.id, inputs.reason, core::format_fixed(sold.price, 6));
    co_await report_closed_trade(engine, trade);

    if (s.neighbours.events.emit_analytics_update) {
        auto emitting = s.neighbours.events.emit_analytics_update(app);
        auto emitted = co_await std::move(emitting);
        if (!emitted) {
            LOG.warn("⚠️ [SELL-ENGINE] Failed to emit analytics update after sell: {}", emitted.error());
        } else {
            console_line("📊 [SELL-ENGINE] Analytics update emitted - PortfolioChart will refresh");
        }
    }
    (void)emit_sale_event(s.neighbours, app,
                             trade_closed_event({.trade_id = trade.id,
                                                 .sell_price = sold.price,
                                                 .pnl_pct = sold.change_pct,
                                                 .pnl_sol = finite_or((sold.price - trade.buy_price) * tokens, 0.0),
                                                 .reason = inputs.reason,
                                                 .buy_price = trade.buy_price,
                                                 .max_change_pct = trade.max_change_pct}));
    if (s.neighbours.events.emit_closed_trade) {
        // The trade as this call read it, before the close.
        auto emitting = s.neighbours.events.emit_closed_trade(app, trade);
        auto emitted = co_await std::move(emitting);
        if (!emitted) LOG.warn("Failed to emit closed trade event after trade close: {}", emitted.error());
    }
    LOG.info("📱 [TELEGRAM] Attempting to send trade notification for trade {}...", trade.id);
    spawn_trade_notice(engine, trade.id, "⚠️ [TELEGRAM]");
    co_return core::Status::success();
}

}  // namespace vexarin::trading
