#include "trading/exit_rules.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "cache/mem_cache.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/percent_change.hpp"
#include "core/precise_decimal.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_text.hpp"
#include "swap/sales_under_way.hpp"
#include "trades/trade_views.hpp"
#include "trading/exit_rules_store.hpp"
#include "trading/real_sale.hpp"
#include "trading/sell_execution.hpp"
#include "trading/take_profit_execution.hpp"
#include "trading/trade_state.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

using strategy::console_line;

// A stop loss configured at 0 or below stands for this one.
constexpr double kDefaultStopLossPct = 15.0;
// A cache price further than this from the buy price (in percent) is taken
// for corrupted data (wrong decimals, a broken feed message).
constexpr double kCorruptedPriceChangePct = 1000.0;

std::string fx(double value, int decimals) { return core::format_fixed(value, decimals); }
std::string signed_fx(double value, int decimals) {
    std::string text = core::format_fixed(value, decimals);
    return text.starts_with('-') ? text : "+" + text;
}

double positive_finite_or_zero(double value) { return std::isfinite(value) && value > 0.0 ? value : 0.0; }

// A strategy switch: on only when it holds the JSON boolean true.
bool strategy_switch(const model::TradingConfiguration& config, std::string_view key) {
    auto entry = config.strategies.find(config.active_strategy);
    if (entry == config.strategies.end()) return false;
    const core::Json& params = entry->second.custom_params;
    if (!params.is_object()) return false;
    auto it = params.find(key);
    return it != params.end() && it->is_boolean() && it->get<bool>();
}

bool any_step_executed(const std::vector<model::TradeStep>& steps) {
    return std::any_of(steps.begin(), steps.end(),
                       [](const auto& s) { return s.status == model::StepStatus::executed; });
}

// One evaluation's picture of the trade (the engine's copy) and its sale guard.
struct Evaluation {
    IndividualSellEngine& engine;
    model::TradeRecord& trade;
    std::optional<swap::SaleClaim> claim;
    // The tokens the trade still holds, lowered by the steps this call executes.
    double tokens_left = 0.0;
    bool step_executed = false;

    // Claims the trade before its first sale of the call. False when another
    // seller holds it, or when the trade was written since the engine read
    // it (a close by another path that released its claim a moment ago, a
    // step, an edit): this call then sells nothing, and the next one decides
    // on the trade as it is now.
    bool claimed() {
        if (claim) return true;
        std::optional<swap::SaleClaim> got = swap::claim_sale(trade.id);
        if (!got) {
            // Another seller, or the chain's poll (until the chain tells of a
            // sale of the trade, or while it books one), holds it.
            LOG.info("⏳ [SELL-ENGINE] A sale of trade {} is already under way - this check sells nothing", trade.id);
            return false;
        }
        if (!engine.trade_state || !trade_state_current(*engine.pool, *engine.trade_state)) {
            LOG.info("⏳ [SELL-ENGINE] Trade {} changed while it was checked - it is decided again on the next update",
                     trade.id);
            return false;
        }
        claim.emplace(std::move(*got));
        return true;
    }

    // What a sale of the whole position sells: what the trade still holds
    // once a step has sold part of it, else the amount bought.
    double full_sale_tokens() const {
        if (step_executed || any_step_executed(trade.steps)) return tokens_left;
        const double bought = positive_finite_or_zero(trade.original_token_amount);
        return bought > 0.0 ? bought : tokens_left;
    }
};

// The cache's price of the trade's token, or the buy price when the cached
// one is too far off to be true.
double checked_price(const model::TradeRecord& trade, double price, bool real) {
    if (!(trade.buy_price > 0.0 && price > 0.0)) return price;
    const double change = (price - trade.buy_price) / trade.buy_price * 100.0;
    if (std::fabs(change) > kCorruptedPriceChangePct) {
        if (real) {
            LOG.warn("🚨 [SELL-ENGINE-REAL] CORRUPTED CACHE PRICE DETECTED!");
            LOG.warn("   Cache price: {} SOL/token", fx(price, 12));
            LOG.warn("   Buy price (Jupiter): {} SOL/token", fx(trade.buy_price, 12));
            LOG.warn("   Difference: {}% (indicates wrong decimals or corrupted feed)", fx(std::fabs(change), 0));
            LOG.warn("   🔧 FALLBACK: Using buy_price as starting point for monitoring");
        } else {
            LOG.warn("🚨 [SELL-ENGINE-SIM] CORRUPTED PRICE DATA DETECTED for {}!", trade.mint);
            LOG.warn("   Cache price: {} SOL/token", fx(price, 12));
            LOG.warn("   Buy price: {} SOL/token", fx(trade.buy_price, 12));
            LOG.warn("   Difference: {}%", fx(std::fabs(change), 0));
            LOG.warn("   ✅ PROTECTION: Using buy_price as fallback in simulation");
        }
        return trade.buy_price;
    }
    if (real && change != 0.0) {
        console_line("✅ [SELL-ENGINE-REAL] Cache price valid: {} SOL/token ({}% from buy)", fx(price, 12),
                     signed_fx(change, 2));
    }
    return price;
}

// The trailing stop's threshold: the peak less the retrace, never below the
// protection.
double trailing_threshold(double peak, const model::GlobalTradingConfig& g) {
    const double threshold = peak * (1.0 - g.trailing_retrace_pct / 100.0);
    if (std::isnan(threshold) || threshold < g.min_trailing_protection) return g.min_trailing_protection;
    return threshold;
}

// The no-sell ending: the new price stored and shown. The trade shown is the
// engine's copy with the figures just stored, unless another write reached
// the trade meanwhile: then it is read as stored.
core::Task<void> store_price(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                             model::TradeRecord& trade, double price, double pnl) {
    const SellEngineServices& s = *engine.services;
    trades::update_cached_trade_price(s.neighbours, trade, price);
    auto storing = update_trade_current_price_in_db(*engine.pool, trade.id, price, pnl);
    if (auto stored = co_await std::move(storing); !stored) {
        LOG.warn("Failed to update trade current_price in DB for {}: {}", trade.id, stored.error());
    } else {
        apply_live_figures(trade, price, pnl);
    }
    if (!s.neighbours.events.emit_trade_update) co_return;
    std::optional<model::TradeRecord> shown;
    if (engine.trade_state && trade_state_current(*engine.pool, *engine.trade_state)) {
        shown = trade;
    } else {
        auto reading = engine.pool->request(database_pool::GetTradeById{trade.id});
        auto current = co_await std::move(reading);
        if (!current || !*current) co_return;
        shown = std::move(**current);
    }
    auto emitting = s.neighbours.events.emit_trade_update(app, std::move(*shown));
    (void)co_await std::move(emitting);
}


// The steps of check_sell_conditions, in its order.

// 1, 2. The trade and its steps for the rest of the call: the engine's copy
// while no other write reached the trade, else read again. False when no
// trade has the id (the call ends without an error).
core::Task<core::Result<bool>> load_trade_state(IndividualSellEngine& engine) {
    database_pool::DatabasePool& pool = *engine.pool;
    if (engine.trade_state && trade_state_current(pool, *engine.trade_state)) co_return true;
    engine.trade_state.reset();
    auto reading = read_trade_state(pool, engine.trade_id);
    auto read = co_await std::move(reading);
    if (!read) co_return core::make_error(read.error());
    if (!*read) co_return false;
    engine.trade_state = std::move(*read);
    co_return true;
}

// 6. The highest change seen: this one when it is higher than the one kept
// (which it then replaces, the cached trade's price with it).
double raised_peak(const SellEngineServices& s, model::TradeRecord& trade, double price, double pnl) {
    const std::string peak_key = "max_change_" + trade.id;
    const double stored_peak = cache::get_trade_max_change(peak_key).value_or(trade.max_change_pct);
    if (!(pnl > stored_peak)) return stored_peak;
    cache::set_trade_max_change(peak_key, pnl);
    trades::update_cached_trade_price(s.neighbours, trade, price);
    return pnl;
}

// 7. The P&L the monitoring last reported: every tenth check, and whenever
// it moved by more than 2 points.
void note_reported_pnl(double& last_reported_pnl, std::uint64_t check_count, double pnl) {
    if (check_count % 10 == 0) {
        last_reported_pnl = pnl;
    } else if (std::isfinite(pnl) && std::fabs(pnl - last_reported_pnl) > 2.0) {
        last_reported_pnl = pnl;
    }
}

// 9. The configuration of this call: the cache's, else the defaults; a stop
// loss at 0 or below stands for the default one.
core::Task<model::TradingConfiguration> call_configuration(const SellEngineServices& s) {
    model::TradingConfiguration config;
    std::optional<core::Result<model::TradingConfiguration>> fresh;
    if (s.trading_config) {
        auto reading = s.trading_config->fresh();
        fresh = co_await std::move(reading);
    }
    if (fresh && *fresh) {
        config = std::move(**fresh);
        if (config.global.stop_loss_pct <= 0.0) config.global.stop_loss_pct = kDefaultStopLossPct;
    } else {
        config.global.stop_loss_pct = kDefaultStopLossPct;
    }
    co_return config;
}

// 10. Whether the trailing check is worth a log line now.
bool trailing_check_logged(const SellEngineServices& s, std::uint64_t check_count,
                           core::Clock::time_point monitoring_start, double pnl, double last_reported_pnl) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(s.runtime.clock->now() - monitoring_start);
    return std::isfinite(pnl) && (check_count < 4 || elapsed.count() >= 5 || std::isnan(last_reported_pnl) ||
                                  std::fabs(last_reported_pnl - pnl) > 1.0);
}

// The figures of one call that each of its sales is decided on.
struct CallFigures {
    const std::optional<model::LiveTokenData>& token;
    double price = 0.0;
    double pnl = 0.0;
    double peak = 0.0;
    const model::TradingConfiguration& config;

    // A sale's inputs, from the trade as the call has it at that moment.
    SaleInputs inputs(const model::TradeRecord& trade, std::string reason) const {
        return SaleInputs{trade, token, price, pnl, peak, std::move(reason), config};
    }
};

// 11a. Steps whose swap went through but whose record failed: recorded
// first, whatever the price does now. Their tokens are gone from the
// wallet; a rule of this call must neither sell them again nor close the
// trade without their proceeds. While one cannot be written, nothing else is
// sold. A sale whose transaction is not readable yet is the chain's poll's
// to book, and holds nothing back. False when the call ends here.
core::Task<bool> record_unrecorded_steps(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                         Evaluation& eval, const CallFigures& figures) {
    for (std::size_t i = 0; i < eval.trade.steps.size(); ++i) {
        const model::TradeStep& step = eval.trade.steps[i];
        if (step.status != model::StepStatus::pending) continue;
        const std::optional<RealSaleResult> kept = find_unrecorded_sale(eval.trade.id, step.id);
        if (!kept || (kept->left_to_poll && !kept->sell_data)) continue;
        if (!eval.claimed()) co_return false;
        const StepOrder order{i + 1, step, kept->tokens, kept->tokens * figures.price};
        const SaleInputs inputs = figures.inputs(eval.trade, "");
        auto recording = execute_take_profit_step(engine, app, inputs, order);
        const StepOutcome outcome = co_await std::move(recording);
        if (outcome != StepOutcome::executed) co_return false;
        eval.step_executed = true;
        eval.tokens_left = std::max(0.0, eval.tokens_left - order.tokens);
        eval.trade.steps[i].status = model::StepStatus::executed;
    }
    co_return true;
}

// 12. The take-profit steps the P&L reached, in stored order: the last
// pending one sells whatever is left, the others their share of the tokens
// bought. False when the call ends here.
core::Task<bool> run_take_profit_steps(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                       Evaluation& eval, const CallFigures& figures, bool real) {
    const model::TradeRecord& t = eval.trade;
    if (t.take_profit_mode != "partial_steps" || t.steps.empty()) co_return true;
    const double pnl = figures.pnl;
    std::uint64_t pending = pending_step_count(t.steps);
    // The step table on every check: for tracing a decision, not an event.
    LOG.debug("[TAKE-PROFIT-DEBUG] Trade {}: current_profit={}%, pending_steps={}, total_steps={}", t.id, fx(pnl, 2),
              pending, t.steps.size());
    for (std::size_t i = 0; i < t.steps.size(); ++i) {
        const model::TradeStep& step = t.steps[i];
        LOG.debug("[TAKE-PROFIT-DEBUG]   Step #{}: target={}%, sell={}%, status={}, reached={}", i + 1,
                  fx(step.profit_pct_target, 1), fx(step.sell_percentage, 1), step.status,
                  pnl >= step.profit_pct_target);
    }
    const double base = t.original_token_amount > 0.0 ? t.original_token_amount : t.remaining_token_amount;
    for (std::size_t i = 0; i < t.steps.size(); ++i) {
        const model::TradeStep& step = t.steps[i];
        if (step.status != model::StepStatus::pending || !(pnl >= step.profit_pct_target)) continue;
        const std::uint64_t number = i + 1;
        LOG.info("[TAKE-PROFIT] Step {} triggered! Target: {}%, Current: {}%, Sell: {}%", number,
                  fx(step.profit_pct_target, 1), fx(pnl, 2), fx(step.sell_percentage, 1));
        double amount = 0.0;
        if (pending == 1) {
            // The last pending step: whatever is left goes.
            LOG.info("[TAKE-PROFIT] LAST STEP - selling ALL remaining tokens: {}", fx(eval.tokens_left, 6));
            amount = eval.tokens_left;
        } else {
            const double share = step.sell_percentage / 100.0 * base;
            amount = std::isnan(share) ? eval.tokens_left : std::min(eval.tokens_left, share);
        }
        if (!(amount > 0.0)) {
            LOG.warn("[TAKE-PROFIT] Step {} skipped - no tokens to sell (remaining: {})", number,
                      fx(eval.tokens_left, 6));
            continue;
        }
        if (!eval.claimed()) co_return false;
        const StepOrder order{number, step, amount, amount * figures.price};
        const SaleInputs inputs = figures.inputs(t, "");
        auto executing = execute_take_profit_step(engine, app, inputs, order);
        const StepOutcome outcome = co_await std::move(executing);
        if (outcome == StepOutcome::call_ended) co_return false;
        // A swap that went through but could not be recorded: no rule may
        // sell again (or close the trade without its proceeds) before the
        // next call records it.
        // A sale the chain's poll follows (its transaction not read yet) is
        // the poll's to book: the other exits go on, and a full sale booked
        // meanwhile leaves the trade to close with that booking.
        if (outcome == StepOutcome::not_recorded && real) {
            const std::optional<RealSaleResult> kept = find_unrecorded_sale(t.id, step.id);
            if (kept && !kept->left_to_poll) co_return false;
        }
        if (outcome == StepOutcome::executed) {
            eval.step_executed = true;
            eval.tokens_left = std::max(0.0, eval.tokens_left - amount);
            if (pending > 0) --pending;
        }
    }
    co_return true;
}

// 13, 14. Why everything left is to be sold now: the active strategy's exit,
// else the trailing stop (the peak above the minimum profit and the P&L back
// to its threshold); nothing when neither says so.
core::Task<std::optional<std::string>> full_sale_reason(IndividualSellEngine& engine, const model::TradeRecord& t,
                                                        const CallFigures& figures, bool strategy_check,
                                                        bool log_trailing) {
    const double price = figures.price;
    const double pnl = figures.pnl;
    const double peak = figures.peak;
    std::optional<std::string> reason;

    // 13. The active strategy's exit.
    if (strategy_check && t.is_auto && engine.strategy_manager) {
        const double pct = core::percent_change_from_positive(t.buy_price, price);
        auto asking = engine.strategy_manager->should_sell(*figures.token, pct, peak);
        auto decision = co_await std::move(asking);
        if (!decision) {
            LOG.warn("[STRATEGY-EXIT] Error checking exit for trade {}: {}", t.id, decision.error());
        } else if (decision->sell) {
            reason = "🎯 STRATEGY EXIT: " + decision->reason;
            LOG.info("[STRATEGY-EXIT] Trade {}: {}", t.id, *reason);
        }
    }

    // 14. Trailing stop.
    const model::GlobalTradingConfig& g = figures.config.global;
    const bool enabled = g.trailing_stop_enabled;
    const bool above = peak > g.min_profit_for_trailing;
    const bool ignored = strategy_switch(figures.config, "ignore_trailing_stop");
    if (log_trailing) {
        LOG.debug("[TRAILING-STOP-CHECK] enabled={}, ignored={}, max_change={}% > min_profit={}% = {}", enabled,
                  ignored, fx(peak, 2), fx(g.min_profit_for_trailing, 1), above);
    }
    if (!reason && enabled && !ignored && above) {
        const double threshold = trailing_threshold(peak, g);
        if (threshold >= pnl) {
            reason = "🔒 TRAILING STOP " + fx(pnl, 2) + "% (peak " + fx(peak, 2) + "%, threshold " + fx(threshold, 2) +
                     "%)";
            LOG.info("[TRAILING-STOP] TRIGGERED for trade {}: {}", t.id, *reason);
        }
    }
    co_return reason;
}

}  // namespace

std::uint64_t pending_step_count(const std::vector<model::TradeStep>& steps) {
    std::uint64_t n = 0;
    for (const auto& step : steps) n += step.status == model::StepStatus::pending ? 1 : 0;
    return n;
}

core::Task<core::Status> check_sell_conditions(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                               std::uint64_t check_count, core::Clock::time_point monitoring_start,
                                               double& last_reported_pnl, bool strategy_check,
                                               SharedPriceUpdate update) {
    const SellEngineServices& s = *engine.services;

    // 1, 2. The trade and its steps.
    auto loading = load_trade_state(engine);
    const core::Result<bool> loaded = co_await std::move(loading);
    if (!loaded) co_return core::Status::failure(loaded.error());
    if (!*loaded) co_return core::Status::success();
    // Only this call touches the copy until it ends (the engine's checks never
    // overlap); it is read again when the next call finds it stale.
    model::TradeRecord& trade = engine.trade_state->trade;
    if (trade.status == model::TradeStatus::closed) {
        co_return core::Status::failure("Trade already closed", core::ErrorKind::already_closed);
    }
    const bool real = trade.mode == model::TradeMode::real;

    // 3, 4. The price the update announces, whatever the token cache holds
    // by now (a later record, or the previous one while a write lags its
    // publish). Without an update's record, the cache's.
    if (real) console_line("🔴 [SELL-ENGINE-REAL] Using cache price for monitoring (Jupiter used only for execution)");
    std::optional<model::LiveTokenData> token;
    if (update && update->token && update->token->mint == trade.mint) {
        token = *update->token;
    } else if (s.cached_token) {
        token = s.cached_token(trade.mint);
    }
    if (!token) {
        if (real) LOG.warn("⚠️ [SELL-ENGINE-REAL] Token not in cache, skipping this cycle");
        co_return core::Status::success();
    }
    const double price = checked_price(trade, token->current_price, real);

    // 5. P&L against the buy price, in exact decimal.
    if (!(price > 0.0) || !std::isfinite(price)) {
        LOG.warn("[SELL-ENGINE] Invalid price ({}) for trade {}, skipping heartbeat", core::format_float(price),
                 trade.id);
        co_return core::Status::success();
    }
    const double pnl = core::calculate_percentage_change(trade.buy_price, price);

    // 6, 7. The peak, and the P&L the monitoring last reported.
    const double peak = raised_peak(s, trade, price, pnl);
    note_reported_pnl(last_reported_pnl, check_count, pnl);

    // 8. Trades the user keeps from automatic sales: tracked, never sold.
    if (trade.auto_sell_forbidden) co_return core::Status::success();

    // 9, 10. The configuration of this call, and whether the trailing check
    // is worth a log line now.
    auto configuring = call_configuration(s);
    const model::TradingConfiguration config = co_await std::move(configuring);
    const bool log_trailing = trailing_check_logged(s, check_count, monitoring_start, pnl, last_reported_pnl);

    Evaluation eval{engine, trade, std::nullopt, 0.0, false};
    eval.tokens_left = positive_finite_or_zero(eval.trade.remaining_token_amount);
    const CallFigures figures{token, price, pnl, peak, config};

    // 11a. Steps whose swap went through but whose record failed.
    if (real) {
        auto recording = record_unrecorded_steps(engine, app, eval, figures);
        const bool goes_on = co_await std::move(recording);
        if (!goes_on) co_return core::Status::success();
    }

    // 11. Forced stop loss.
    const double stop_loss = config.global.stop_loss_pct;
    if (pnl <= -stop_loss && !strategy_switch(config, "ignore_stop_loss")) {
        std::string reason = std::string(FORCED_STOP_LOSS_REASON) + fx(pnl, 2) + "% (threshold " + fx(-stop_loss, 2) + "%)";
        if (!eval.claimed()) co_return core::Status::success();
        const SaleInputs inputs = figures.inputs(eval.trade, std::move(reason));
        auto selling = execute_forced_stop_loss(engine, app, inputs, eval.full_sale_tokens());
        co_return co_await std::move(selling);
    }

    // 12. Take-profit steps, in stored order.
    auto stepping = run_take_profit_steps(engine, app, eval, figures, real);
    const bool goes_on = co_await std::move(stepping);
    if (!goes_on) co_return core::Status::success();

    // 13, 14. The active strategy's exit, else the trailing stop.
    auto deciding = full_sale_reason(engine, eval.trade, figures, strategy_check, log_trailing);
    std::optional<std::string> reason = co_await std::move(deciding);

    // 15. Sell everything that is left, or store the new price.
    if (reason) {
        LOG.info("SELL TRIGGERED: {} - {}", eval.trade.id, *reason);
        if (!eval.claimed()) co_return core::Status::success();
        const SaleInputs inputs = figures.inputs(eval.trade, std::move(*reason));
        auto selling = execute_full_sale(engine, app, inputs, eval.full_sale_tokens());
        co_return co_await std::move(selling);
    }
    auto storing = store_price(engine, app, eval.trade, price, pnl);
    co_await std::move(storing);
    co_return core::Status::success();
}

}  // namespace vexarin::trading
