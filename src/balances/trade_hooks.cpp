/*
 * Passes trade openings and closures on to the balance manager as update triggers and reads the
 * spendable balance from its snapshot. Both trade hooks first settle a mode label for the log,
 * then look up the manager, await its update and log the outcome. The services are callables asked
 * on each run, so a missing manager is handled at that moment.
 */
#include "balances/trade_hooks.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "model/trade_state.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::hooks"};

// Takes the services by reference, so the caller must keep them alive until the await ends. The
// returned pointer is to a string literal and stays valid after the coroutine is gone.
core::Task<const char*> mode_label(const TradeHookServices& hooks) {
    if (!hooks.trading_mode) co_return "SIM";
    auto reading = hooks.trading_mode();
    const std::string mode = co_await std::move(reading);
    co_return model::names_mode(mode, model::TradeMode::real) ? "REAL" : "SIM";
}

}  // namespace

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
core::Task<void> on_trade_created(TradeHookServices hooks, std::string trade_id, double amount_sol) {
    auto labelling = mode_label(hooks);
    const char* label = co_await std::move(labelling);
    auto manager = hooks.manager ? hooks.manager() : nullptr;
    if (!manager) co_return;
    auto update = manager->update_balance(TradeOpened{trade_id, amount_sol});
    auto updated = co_await std::move(update);
    // A failed update ends in a warning; the task returns nothing, so its caller cannot tell.
    if (!updated) {
        LOG.warn("❌ [BALANCE-HOOK] Failed to update balance after trade creation {}: {}", trade_id, updated.error());
        co_return;
    }
    LOG.info("💰 [BALANCE-HOOK-{}] Trade created: {} ({} SOL)", label, trade_id, core::format_float(amount_sol));
}

core::Task<void> on_trade_closed(TradeHookServices hooks, std::string trade_id, double realized_pnl_sol,
                                 double amount_sol) {
    auto labelling = mode_label(hooks);
    const char* label = co_await std::move(labelling);
    auto manager = hooks.manager ? hooks.manager() : nullptr;
    if (!manager) co_return;
    auto update = manager->update_balance(TradeClosed{trade_id, realized_pnl_sol});
    auto updated = co_await std::move(update);
    if (!updated) {
        LOG.warn("❌ [BALANCE-HOOK] Failed to update balance after trade closure {}: {}", trade_id, updated.error());
        co_return;
    }
    // Used for the log line alone; the update carries just the P&L. A P&L of 0.25 on 2 SOL gives
    // 12.5.
    const double pct = amount_sol > 0.0 ? realized_pnl_sol / amount_sol * 100.0 : 0.0;
    LOG.info("💰 [BALANCE-HOOK-{}] Trade closed: {} ({} SOL P&L, {}%)", label, trade_id,
             core::format_float(realized_pnl_sol), core::format_float(pct));
}

core::Task<core::Result<double>> get_available_balance(TradeHookServices hooks) {
    auto manager = hooks.manager ? hooks.manager() : nullptr;
    // An unset lookup and a null manager give this same error, unlike the trade hooks, which
    // return silently.
    if (!manager) co_return core::Error{"Balance manager not available"};
    auto asking = manager->get_snapshot();
    auto snapshot = co_await std::move(asking);
    if (!snapshot) co_return core::Error{"Failed to get balance snapshot: " + snapshot.error()};
    co_return snapshot->available_sol;
}

}  // namespace vexarin::balances
