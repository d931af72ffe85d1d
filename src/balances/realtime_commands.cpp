/*
 * Answers the front end's balance commands. Each command body looks up the manager, the ledger or
 * the pool it needs at the moment it runs, so one that starts or stops between two calls is
 * noticed. Readings go through fresh_snapshot, which emits no event, while changes go through
 * recalculate, whose events reach the front end before the command answers. Failures travel as
 * results, with a prefix naming the step that failed. At the end, register_realtime_commands binds
 * each body to its command name through a small coroutine that keeps the shared services alive
 * until the answer is there.
 */
#include "balances/realtime_commands.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/amount_arg.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::realtime_commands"};

using core::Json;
using core::OrderedJson;
using model::RealtimeBalanceSnapshot;
using SnapshotResult = core::Result<RealtimeBalanceSnapshot>;

// An unset lookup function and a lookup that finds nothing both come out as null, so callers have
// one case to test. Calling an empty std::function would throw instead.
std::shared_ptr<RealtimeBalanceManager> manager_of(const RealtimeCommandServices& s) {
    return s.manager ? s.manager() : nullptr;
}

// Takes the manager by reference and suspends while the worker computes, so the caller has to hold
// its shared_ptr until the answer is back.
core::Task<SnapshotResult> fresh_snapshot(RealtimeBalanceManager& manager) {
    auto task = manager.get_snapshot();
    co_return co_await std::move(task);
}

// Same lifetime rule as fresh_snapshot. The trigger decides the reason written into the snapshot
// and the event sent after the balance update.
core::Task<SnapshotResult> recalculate(RealtimeBalanceManager& manager, BalanceUpdateTrigger trigger) {
    auto task = manager.update_balance(std::move(trigger));
    co_return co_await std::move(task);
}

// The snapshot of the registered manager, or the command's error.
core::Task<SnapshotResult> snapshot_for_command(const RealtimeCommandServices& s) {
    // The local shared_ptr keeps the manager running across the wait. Were it the last reference
    // and dropped early, the worker could end with the request still queued.
    auto manager = manager_of(s);
    if (!manager) co_return core::make_error(std::string(REALTIME_MANAGER_NOT_AVAILABLE));
    auto task = fresh_snapshot(*manager);
    auto snapshot = co_await std::move(task);
    if (!snapshot) co_return core::make_error("Failed to get balance snapshot: " + snapshot.error());
    co_return snapshot;
}

// failure_prefix is a view that is read only after the wait, so it must outlive the whole call;
// the callers pass string literals. With "Failed to sync balance: " and a dropped request, the
// error reads "Failed to sync balance: Operation cancelled".
core::Task<core::Result<OrderedJson>> recalculated_for_command(const RealtimeCommandServices& s,
                                                               BalanceUpdateTrigger trigger,
                                                               std::string_view failure_prefix) {
    auto manager = manager_of(s);
    if (!manager) co_return core::make_error(std::string(REALTIME_MANAGER_NOT_AVAILABLE));
    auto task = recalculate(*manager, std::move(trigger));
    auto snapshot = co_await std::move(task);
    if (!snapshot) co_return core::make_error(std::string(failure_prefix) + snapshot.error());
    co_return OrderedJson(*snapshot);
}

// A failed read, an absent config and any mode other than real all count as "not real", so in
// doubt the chain is not asked. The order of the tests matters: each one makes the next
// dereference valid.
bool is_real_mode(const core::Result<std::optional<model::GlobalTradingConfig>>& config) {
    return config && *config && model::names_mode((*config)->trading_mode, model::TradeMode::real);
}

// Real mode asks the chain before the recalculation, so that the snapshot
// answered counts the balance just read. Every failure here only logs.
core::Task<void> refresh_real_balance_first(const RealtimeCommandServices& s) {
    // Uses the lookup that may wait for the pool, unlike the other commands here, which take
    // pool_now and go on at once.
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.pool) {
        auto lookup = s.pool();
        pool = co_await std::move(lookup);
    }
    // Without a pool neither the trading mode can be read nor a chain balance stored, so the step
    // ends and the caller continues with its recalculation.
    if (!pool) co_return;
    auto read = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(read);
    if (!is_real_mode(config)) co_return;
    LOG.info("💰 [FORCE-REFRESH] REAL MODE - Forcing RPC balance update before snapshot refresh");
    // The key is held as an own copy, since it is moved into the refresh below. None is known
    // while the wallet is locked, and then the recalculation works with the balance already
    // stored.
    std::optional<std::string> key = s.keys->cached_public_key();
    if (!key) {
        LOG.warn("⚠️ [FORCE-REFRESH] No cached public key - skipping RPC refresh");
        co_return;
    }
    if (!s.refresh_real_balance) {
        LOG.warn("⚠️ [FORCE-REFRESH] Failed to update RPC balance: Balance refresh not available");
        co_return;
    }
    // The pool is passed as a shared_ptr, so the refresh can hold its own reference while it waits
    // for the chain.
    auto refresh = s.refresh_real_balance(pool, std::move(*key));
    auto refreshed = co_await std::move(refresh);
    if (refreshed) {
        LOG.info("✅ [FORCE-REFRESH] RPC balance updated successfully");
    } else {
        LOG.warn("⚠️ [FORCE-REFRESH] Failed to update RPC balance: {}", refreshed.error());
    }
}

using Shared = std::shared_ptr<const RealtimeCommandServices>;

}  // namespace

// Multiplies first and then cuts off the fraction, so an amount is never rounded up: 1.5 SOL
// becomes 1500000000 lamports, and 0.0000000019 SOL, which is 1.9 lamports, becomes 1.
std::uint64_t sol_to_lamports(double sol) {
    const double lamports = sol * LAMPORTS_PER_SOL;
    // Written as a negated "greater than" because every comparison with NaN is false: testing for
    // "<= 0.0" would let NaN through to the cast.
    if (!(lamports > 0.0)) return 0;  // negative, zero or NaN
    // 2^64 is exact in a double; anything at or above it saturates.
    if (lamports >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // Both guards together leave a value above 0 and below 2^64. Outside that range the conversion
    // from double to an integer would be undefined behaviour.
    return static_cast<std::uint64_t>(lamports);
}

core::Task<core::Result<OrderedJson>> get_realtime_balance(const RealtimeCommandServices& services) {
    auto task = snapshot_for_command(services);
    auto snapshot = co_await std::move(task);
    // The error already carries its prefix from snapshot_for_command and is passed on unchanged.
    if (!snapshot) co_return snapshot.take_error();
    co_return OrderedJson(*snapshot);
}

core::Task<core::Result<OrderedJson>> get_balance_breakdown(const RealtimeCommandServices& services) {
    auto task = snapshot_for_command(services);
    auto snapshot = co_await std::move(task);
    if (!snapshot) co_return snapshot.take_error();
    // Begun as an explicit array so that a snapshot without open trades answers [] and not null.
    OrderedJson lines = OrderedJson::array();
    for (const auto& line : snapshot->open_trades_details) lines.push_back(OrderedJson(line));
    co_return lines;
}

// The limit is inclusive: with 1.25 SOL available, a required 1.25 answers true and 1.26 false.
// False therefore means "not enough", while a missing manager or a failed computation is an error.
core::Task<core::Result<bool>> check_available_balance(const RealtimeCommandServices& services, double required_sol) {
    // Below 0 every balance would be "enough", and beyond what a balance can
    // hold none ever is: refused before any snapshot is computed.
    if (auto refused = core::refused_balance("requiredSol", required_sol)) co_return *refused;
    auto task = snapshot_for_command(services);
    auto snapshot = co_await std::move(task);
    if (!snapshot) co_return snapshot.take_error();
    // NaN on either side is no balance to spend.
    co_return snapshot->available_sol >= required_sol;
}

// Differs from get_realtime_balance in its effect, not in its answer: both compute afresh, but the
// recalculation here also sends the events to the front end.
core::Task<core::Result<OrderedJson>> update_realtime_balance(const RealtimeCommandServices& services) {
    auto task = recalculated_for_command(services, ManualUpdate{}, "Failed to update balance: ");
    co_return co_await std::move(task);
}

// The amount is checked before the trigger is built, so a refused one reaches neither the manager
// nor an event.
core::Task<core::Result<OrderedJson>> sync_balance_with_rpc(const RealtimeCommandServices& services,
                                                            double new_balance_sol) {
    // A reading no wallet can hold names no balance to sync with.
    if (auto refused = core::refused_balance("balance", new_balance_sol)) co_return *refused;
    auto task = recalculated_for_command(services, BalanceSync{new_balance_sol}, "Failed to sync balance: ");
    co_return co_await std::move(task);
}

// Seeds the ledger, stores the starting balance and then recalculates, stopping at the first
// failure without undoing earlier steps. "Failed to update balance after init" can only appear
// once both writes have succeeded.
core::Task<core::Result<std::string>> init_realtime_simulation_balance(const RealtimeCommandServices& services,
                                                                       double initial_sol) {
    // An amount the ledger cannot hold is refused before anything is written:
    // the answer never names a balance the wallet did not get.
    if (auto refused = core::refused_balance("simulation balance", initial_sol)) co_return *refused;
    auto ledger = services.ledger_now ? services.ledger_now() : nullptr;
    if (!ledger) co_return core::make_error("Balance service not available");
    // The ledger wallet the trades lock against and the snapshot reads.
    auto seed = ledger->init_sim_balance(std::string(LEDGER_WALLET_ID), std::to_string(sol_to_lamports(initial_sol)));
    // The ledger takes the amount as decimal text in lamports: 2.5 SOL is handed over as
    // "2500000000".
    auto seeded = co_await std::move(seed);
    if (!seeded) co_return core::make_error("Failed to initialize simulation balance: " + seeded.error());
    // The simulation's starting balance, the one every view counts from and
    // every buy is checked against: the answer names what the views show.
    auto pool = services.pool_now ? services.pool_now() : nullptr;
    if (!pool) co_return core::make_error("Failed to initialize simulation balance: Database pool not available");
    // The config value is in SOL, not in lamports like the ledger's. It has to be stored before
    // the recalculation below, or that snapshot would still count from the previous starting
    // balance.
    auto storing = database_pool::update_config(*pool, "initial_balance_simulation", core::format_float(initial_sol));
    core::Status stored = co_await std::move(storing);
    if (!stored) co_return core::make_error("Failed to initialize simulation balance: " + stored.error());
    // A missing manager is no error at this point: both writes are done, and a manager started
    // later computes its snapshots from them.
    if (auto manager = manager_of(services)) {
        auto task = recalculate(*manager, BalanceSync{initial_sol});
        auto updated = co_await std::move(task);
        if (!updated) co_return core::make_error("Failed to update balance after init: " + updated.error());
    }
    // Only the text is cut to four decimals, the stored amounts are not: 0.00001 SOL is seeded as
    // 10000 lamports but shown as 0.0000.
    co_return fmt::format("Simulation balance initialized with {} SOL", core::format_fixed(initial_sol, 4));
}

// The trades are read for the log and the count alone. Failing to read them ends the command,
// whereas a failed recalculation only shortens the answer.
core::Task<core::Result<std::string>> reload_trades_from_database(const RealtimeCommandServices& services) {
    auto pool = services.pool_now ? services.pool_now() : nullptr;
    if (!pool) co_return core::make_error("❌ Database pool not available");
    auto read = pool->request(database_pool::GetAllOpenTrades{});
    auto trades = co_await std::move(read);
    if (!trades) co_return core::make_error("❌ Failed to get trades from database: " + trades.error());
    LOG.info("🔄 [RELOAD] Found {} open trades in database:", trades->size());
    for (const auto& trade : *trades) {
        LOG.info("  └─ Trade {} ({}) - {} SOL - Status: {}", trade.id, core::short_id(trade.mint),
                 core::format_float(trade.amount_sol), trade.status);
    }
    // The sell engines of open trades are the trading system's: this command
    // starts none, and says only what it did.
    bool recalculated = false;
    // The flag stays false both without a manager and after a failure. Three trades then give "✅
    // Successfully reloaded 3 trades", and " and recalculated the balance" follows only when it
    // happened.
    if (auto manager = manager_of(services)) {
        auto task = recalculate(*manager, ManualUpdate{});
        auto updated = co_await std::move(task);
        recalculated = updated.ok();
        if (!updated) LOG.warn("⚠️ [RELOAD] Balance recalculation failed: {}", updated.error());
    }
    co_return fmt::format("✅ Successfully reloaded {} trades{}", trades->size(),
                          recalculated ? " and recalculated the balance" : "");
}

// Returns plain JSON instead of a result: each failure becomes a key of the report, so one broken
// service does not hide the state of the others.
core::Task<Json> diagnostic_balance_status(const RealtimeCommandServices& services) {
    Json report = Json::object();
    report["balance_manager_available"] = manager_of(services) != nullptr;
    report["balance_service_available"] = (services.ledger_now ? services.ledger_now() : nullptr) != nullptr;
    auto pool = services.pool_now ? services.pool_now() : nullptr;
    report["db_pool_available"] = pool != nullptr;
    // With a pool the report holds either the count and the trades or db_open_trades_error;
    // without one it holds none of these keys.
    if (pool) {
        auto read = pool->request(database_pool::GetAllOpenTrades{});
        auto trades = co_await std::move(read);
        if (trades) {
            report["db_open_trades_count"] = trades->size();
            report["db_open_trades"] = Json(*trades);
        } else {
            report["db_open_trades_error"] = trades.error();
        }
    }
    // Looked up again because the database read above may have suspended for a while. The manager
    // can have come or gone since, so the snapshot keys need not agree with
    // balance_manager_available.
    if (auto manager = manager_of(services)) {
        // A plain reading rather than an update, so running the diagnosis sends no event.
        auto task = fresh_snapshot(*manager);
        auto snapshot = co_await std::move(task);
        if (snapshot) {
            report["balance_snapshot"] = Json(*snapshot);
        } else {
            report["balance_snapshot_error"] = snapshot.error();
        }
    }
    co_return report;
}

// Three steps in a fixed order: chain balance, recalculation, reading. Recalculating first would
// answer with the balance from before the chain was asked.
core::Task<core::Result<Json>> force_balance_snapshot_refresh(const RealtimeCommandServices& services) {
    LOG.info("🔄 [FORCE-REFRESH] Frontend requested balance snapshot refresh");
    auto refresh = refresh_real_balance_first(services);
    co_await std::move(refresh);
    // Looked up only after the chain step, which therefore runs, and in real mode can store a new
    // balance, even when no manager is there to recalculate.
    auto manager = manager_of(services);
    if (!manager) {
        LOG.warn("⚠️ [FORCE-REFRESH] Balance manager not available");
        co_return core::make_error("Balance manager not available");
    }
    LOG.info("🔄 [FORCE-REFRESH] Forcing RealtimeBalanceManager to recalculate snapshot");
    auto recalculation = recalculate(*manager, ManualUpdate{});
    auto updated = co_await std::move(recalculation);
    if (!updated) {
        LOG.error("❌ [FORCE-REFRESH] Failed to refresh balance: {}", updated.error());
        co_return core::make_error("Failed to refresh balance: " + updated.error());
    }
    LOG.info("✅ [FORCE-REFRESH] Balance snapshot recalculated successfully");
    // A second computation, not the result of the recalculation above. Prices or trades may have
    // moved in between, so the answered amounts can differ slightly from those in the event.
    auto reading = fresh_snapshot(*manager);
    auto snapshot = co_await std::move(reading);
    if (!snapshot) {
        LOG.warn("⚠️ [FORCE-REFRESH] Failed to get snapshot after refresh: {}", snapshot.error());
        // The recalculation has succeeded and its event is out, so the command still reports
        // success. Callers have to look for the snapshot key before reading amounts from it.
        co_return Json{{"message", "Balance refreshed but snapshot unavailable"}, {"success", true}};
    }
    // Nine decimals show an amount down to the single lamport.
    LOG.info("📊 [FORCE-REFRESH] Fresh snapshot: total={} SOL, available={} SOL, initial_balance used in calculation",
             core::format_fixed(snapshot->total_sol, 9), core::format_fixed(snapshot->available_sol, 9));
    // Carries the amounts and the time only; the details of the open trades are left to
    // get_balance_breakdown.
    co_return Json{{"message", "Balance snapshot refreshed successfully"},
                   {"snapshot",
                    {{"available_sol", core::json_number(snapshot->available_sol)},
                     {"locked_sol", core::json_number(snapshot->locked_sol)},
                     {"realized_pnl_sol", core::json_number(snapshot->realized_pnl_sol)},
                     {"total_sol", core::json_number(snapshot->total_sol)},
                     {"unrealized_pnl_sol", core::json_number(snapshot->unrealized_pnl_sol)}}},
                   {"success", true},
                   {"timestamp", snapshot->timestamp}};
}

namespace {

// The command bodies keep the services in their own frames until they answer.
core::Task<core::Result<OrderedJson>> realtime_balance_command(Shared s) {
    // The body takes the services by reference, so the reference must stay valid across its waits.
    // The by-value parameter s lives in this coroutine's frame and guarantees that.
    auto task = get_realtime_balance(*s);
    co_return co_await std::move(task);
}
core::Task<core::Result<OrderedJson>> breakdown_command(Shared s) { co_return co_await get_balance_breakdown(*s); }
core::Task<core::Result<bool>> check_command(Shared s, double required_sol) {
    auto task = check_available_balance(*s, required_sol);
    co_return co_await std::move(task);
}
core::Task<core::Result<OrderedJson>> update_command(Shared s) { co_return co_await update_realtime_balance(*s); }
core::Task<core::Result<OrderedJson>> sync_command(Shared s, double new_balance_sol) {
    auto task = sync_balance_with_rpc(*s, new_balance_sol);
    co_return co_await std::move(task);
}
core::Task<core::Result<std::string>> init_command(Shared s, double initial_sol) {
    auto task = init_realtime_simulation_balance(*s, initial_sol);
    co_return co_await std::move(task);
}
core::Task<core::Result<std::string>> reload_command(Shared s) { co_return co_await reload_trades_from_database(*s); }
core::Task<Json> diagnostic_command(Shared s) { co_return co_await diagnostic_balance_status(*s); }
core::Task<core::Result<Json>> force_refresh_command(Shared s) {
    auto task = force_balance_snapshot_refresh(*s);
    co_return co_await std::move(task);
}

}  // namespace

// All commands share one immutable copy of the services. The lambdas are ordinary functions that
// pass their captured pointer on by value; were they coroutines themselves, their captures would
// be gone if the lambda were destroyed during a wait.
void register_realtime_commands(shell::CommandRouter& router, RealtimeCommandServices services) {
    Shared s = std::make_shared<const RealtimeCommandServices>(std::move(services));
    router.add_async("get_realtime_balance", [s] { return realtime_balance_command(s); });
    router.add_async("get_balance_breakdown", [s] { return breakdown_command(s); });
    // The name in braces is the one the front end sends the argument under, so changing it breaks
    // the callers there.
    router.add_async("check_available_balance", {"requiredSol"}, [s](double required) { return check_command(s, required); });
    router.add_async("update_realtime_balance", [s] { return update_command(s); });
    router.add_async("sync_balance_with_rpc", {"newBalanceSol"}, [s](double amount) { return sync_command(s, amount); });
    router.add_async("init_realtime_simulation_balance", {"initialSol"},
                     [s](double amount) { return init_command(s, amount); });
    router.add_async("reload_trades_from_database", [s] { return reload_command(s); });
    router.add_async("diagnostic_balance_status", [s] { return diagnostic_command(s); });
    router.add_async("force_balance_snapshot_refresh", [s] { return force_refresh_command(s); });
}

}  // namespace vexarin::balances
