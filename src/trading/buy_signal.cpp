#include "trading/buy_signal.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "balances/buy_reservations.hpp"
#include "core/deadlock_guard.hpp"
#include "core/log.hpp"
#include "events/buy_check_events.hpp"
#include "strategy/rug_anticipator.hpp"
#include "strategy/strategy_text.hpp"
#include "trading/buy_cost.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/buy_prefilter.hpp"

namespace vexarin::trading {
namespace {

using core::Result;
using core::Status;
using model::TradingConfiguration;
using strategy::console_line;
using strategy::mint8;

const core::Logger LOG{"vexarin::trading::buy_signal"};

constexpr std::chrono::seconds kConfigFallbackWait{1};

// A copy of the configuration: the cache's, else the engine's own (its lock
// bounded at 1 s); nothing when that lock stays busy.
using ConfigView = std::shared_ptr<const TradingConfiguration>;

core::Task<ConfigView> config_copy(const BuySignalServices& services, std::string_view cache_warning,
                                   std::string_view timeout_what) {
    if (services.scan_config) co_return services.scan_config;
    if (services.trading_config) {
        auto fresh_task = services.trading_config->fresh();
        auto fresh = co_await std::move(fresh_task);
        if (fresh) co_return std::make_shared<const TradingConfiguration>(std::move(*fresh));
        LOG.warn("{}{}", cache_warning, fresh.error());
    }
    if (!services.config) {
        core::log_deadlock_prevented(timeout_what);
        co_return nullptr;
    }
    auto guard = co_await services.config->try_lock_for(kConfigFallbackWait, *services.clock);
    if (!guard) {
        core::log_deadlock_prevented(timeout_what);
        co_return nullptr;
    }
    co_return std::make_shared<const TradingConfiguration>(**guard);
}

std::string reasons_text(const std::vector<std::string>& reasons) {
    std::string text;
    for (const auto& reason : reasons) {
        if (!text.empty()) text += ", ";
        text += reason;
    }
    return text;
}

// True when the rug verdict lets the pipeline go on.
core::Task<bool> rug_check(const BuySignalServices& services, const model::LiveTokenData& token) {
    if (!services.analyze_rug) co_return true;
    auto analysis_task = services.analyze_rug(token.mint);
    auto analysis = co_await std::move(analysis_task);
    if (!analysis) {
        LOG.warn("Failed to analyze token {} for rug patterns: {}. Proceeding with caution.", mint8(token.mint),
                 analysis.error());
        co_return true;
    }
    const RugVerdict& verdict = *analysis;
    // The anticipator's own bands, so that its verdict and the pipeline agree.
    const strategy::RugVerdict band = strategy::rug_verdict(verdict.score);
    switch (band) {
        case strategy::RugVerdict::confirmed_rug:
        case strategy::RugVerdict::high_risk: {
            const std::string_view label = strategy::rug_label(band);
            console_line("🚨🚫 [RUG-BLOCKED] Token {} - {} DETECTED (Score: {:.0f})", mint8(token.mint), label,
                         verdict.score);
            console_line("   Reasons: {}", reasons_text(verdict.reasons));
            co_return false;
        }
        case strategy::RugVerdict::suspicious:
            console_line("⚠️ [RUG-WARNING] Token {} - Suspicious activity (Score: {:.0f}), proceeding with caution",
                         mint8(token.mint), verdict.score);
            console_line("   Reasons: {}", reasons_text(verdict.reasons));
            co_return true;
        case strategy::RugVerdict::clean:
            break;
    }
    co_return true;
}

Status emit_event(const BuySignalServices& services, const events::Event& event) {
    if (!services.emit) return Status::failure("no application handle");
    return services.emit(event.name, event.payload);
}

// True when the available balance holds what the buy will reserve
// (buy_cost.hpp): the procedure its reservation checks, read without taking
// it. The buys under way count through what they reserved.
core::Task<bool> balance_check(const BuySignalServices& services, const model::LiveTokenData& token,
                               const model::GlobalTradingConfig& global) {
    Result<double> available = Result<double>::failure("Balance manager not available");
    if (services.available_sol) {
        auto read_task = services.available_sol();
        available = co_await std::move(read_task);
    }
    const model::TradeMode mode =
        model::names_mode(global.trading_mode, model::TradeMode::real) ? model::TradeMode::real : model::TradeMode::simulation;
    const double required = buy_cost_sol(mode, global.buy_amount_sol);
    const std::int64_t now = services.now_millis ? services.now_millis() : 0;
    if (!available) {
        LOG.warn("⚠️ [BUY-ENGINE] Could not check balance: {}", available.error());
        const events::Event refusal = events::balance_unverified(available.error(), global.buy_amount_sol, now);
        if (auto emitted = emit_event(services, refusal); !emitted) {
            LOG.warn("Failed to emit balance check error event: {}", emitted.error());
        }
        co_return false;
    }
    if (balances::buy_refusal(*available, required)) {
        const std::string text = fmt::format(
            "Insufficient balance for safe trading. Required: {:.6f} SOL (trade + fees), Available: {:.6f} SOL",
            required, *available);
        LOG.warn("🚨 [BUY-ENGINE] SECURITY BLOCK: {}", text);
        const events::Event refusal = events::insufficient_balance(
            *available, required, text, token.mint, token.symbol.value_or(""), global.buy_amount_sol, now);
        if (auto emitted = emit_event(services, refusal); !emitted) {
            LOG.warn("Failed to emit insufficient-balance-error event: {}", emitted.error());
        }
        co_return false;
    }
    console_line("✅ [BUY-ENGINE] Balance check passed: {:.6f} SOL available (required: {:.6f} SOL)", *available,
                 required);
    co_return true;
}

// A buy handed off by the pipeline, on a task of its own. `execute` is the
// task's own copy: the buy's coroutine lives in what it holds.
core::Task<void> run_buy(std::function<core::Task<Status>(BuyOrder)> execute, BuyOrder order) {
    const std::string mint = order.token.mint;
    auto buy_task = execute(std::move(order));
    const Status bought = co_await std::move(buy_task);
    if (!bought) LOG.warn("[PRIORITY] Failed to process token {}: {}", mint8(mint), bought.error());
}

}  // namespace

core::Task<Result<strategy::BuyDecision>> meets_buy_criteria(const BuySignalServices& services,
                                                             const model::LiveTokenData& token) {
    strategy::BuyDecision refused;
    // The scan's copy is taken as it is: a scan asks this for thousands of
    // candidates, and each awaited step costs a coroutine of its own.
    ConfigView config = services.scan_config;
    if (!config) {
        auto config_task = config_copy(services, "Failed to load config from cache, using cached: ",
                                       "Config fallback lock timeout in meets_buy_criteria");
        config = co_await std::move(config_task);
    }
    if (!config) co_return refused;
    const model::GlobalTradingConfig& global = config->global;

    // The switch, the floor and the data age: the scan's early refusal runs
    // the same checks on the figures of its score index.
    if (auto first = first_checks(global, token.mint, token_figures(token), services.now_millis)) {
        if (first->line) strategy::console_write(*first->line);
        co_return refused;
    }

    if (!services.should_buy) co_return refused;
    auto decision_task = services.should_buy(token);
    co_return co_await std::move(decision_task);
}

core::Task<Status> process_buy_signal(const BuySignalServices& services, model::LiveTokenData token) {
    auto criteria_task = meets_buy_criteria(services, token);
    auto criteria = co_await std::move(criteria_task);
    if (!criteria) co_return criteria.take_error();
    if (!criteria->approved) co_return Status::success();
    LOG.info("🎯 [BUY-APPROVED] Token {} passed ALL criteria! Proceeding with trade execution...", mint8(token.mint));

    // The mint is claimed before the limits are read, and the other buys
    // under way are counted before the stored trades: a buy that stores its
    // trade in between is counted twice (a refusal until the next scan),
    // never not at all.
    std::optional<BuyClaim> claim = buys_in_flight().try_claim(token.mint);
    if (!claim) {
        // Every scan meets it again while its swap waits: not a line each time.
        LOG.debug("⏳ [BUY-BLOCKED] Token {}: a buy of it is already under way", mint8(token.mint));
        co_return Status::success();
    }
    const BuysInFlight::Committed under_way = buys_in_flight().committed_besides(token.mint);

    // Limits: one read of the open trades gives the count, the SOL at risk
    // and the per-token count, consistent with each other.
    if (!services.open_trades) co_return Status::failure("Open trades not available");
    auto open_task = services.open_trades();
    auto open = co_await std::move(open_task);
    if (!open) co_return open.take_error();

    auto config_task = config_copy(services, "Failed to load config from cache for risk check, using cached: ",
                                   "Config fallback lock timeout");
    auto config = co_await std::move(config_task);
    if (!config) co_return Status::success();
    const model::GlobalTradingConfig& global = config->global;

    if (open->size() + under_way.count >= global.max_concurrent_trades) co_return Status::success();

    double at_risk = under_way.sol;
    std::uint64_t of_token = 0;
    for (const auto& trade : *open) {
        at_risk += trade.amount_sol;
        if (trade.mint == token.mint) ++of_token;
    }
    if (at_risk + global.buy_amount_sol > global.max_total_sol_at_risk) {
        LOG.warn("🚫 [BUY-BLOCKED] Token {}: SOL risk limit exceeded ({:.2f} + {:.2f} > {:.2f})", mint8(token.mint),
                 at_risk, global.buy_amount_sol, global.max_total_sol_at_risk);
        co_return Status::success();
    }
    if (of_token >= global.max_trades_per_token) {
        LOG.warn("🚫 [BUY-BLOCKED] Token {}: Max trades per token reached ({}/{})", mint8(token.mint), of_token,
                 global.max_trades_per_token);
        co_return Status::success();
    }
    if (global.buy_once_only && services.trades_for_token) {
        auto traded_task = services.trades_for_token(token.mint);
        auto traded = co_await std::move(traded_task);
        // A failed read does not block: the other limits still hold.
        if (traded && !traded->empty()) {
            LOG.warn("🔒 [BUY-BLOCKED] Token {}: Buy Once Only enabled - already traded this token before",
                     mint8(token.mint));
            co_return Status::success();
        }
    }

    auto rug_task = rug_check(services, token);
    if (!co_await std::move(rug_task)) co_return Status::success();

    auto balance_task = balance_check(services, token, global);
    if (!co_await std::move(balance_task)) co_return Status::success();

    if (!services.execute_buy) co_return Status::failure("Buy execution not available");
    claim->commit_sol(global.buy_amount_sol);
    BuyOrder order{std::move(token), std::move(criteria->candles), std::move(criteria->indicators), std::move(claim)};
    if (services.buy_executor) {
        asio::co_spawn(services.buy_executor, run_buy(services.execute_buy, std::move(order)), asio::detached);
        co_return Status::success();
    }
    auto buy_task = services.execute_buy(std::move(order));
    co_return co_await std::move(buy_task);
}

}  // namespace vexarin::trading
