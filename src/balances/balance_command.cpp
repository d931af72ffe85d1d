/*
 * Answers the front end's balance request with one JSON object, choosing between simulated and
 * real figures. The stored trading mode is read from the database first and decides the path. The
 * simulation path answers from the balance manager's snapshot or falls back to fixed defaults, so
 * it returns no error of its own. The real path demands an unlocked wallet, prefers a snapshot,
 * and turns to the chain balance when there is none, which is where it can fail. Both paths build
 * their reply through the same function, so the keys stay alike whatever the source. Registration
 * puts the services under shared ownership, because the coroutines refer to them across
 * suspensions.
 */
#include "balances/balance_command.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/wall_clock.hpp"
#include "core/number_text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::get_balance"};

using core::Json;
using core::json_number;
using model::RealtimeBalanceSnapshot;

// Serves both as the mode assumed when none can be read and as the mode text in simulation
// replies.
constexpr std::string_view kSimulation = "simulation";

// Finding no mode is not an error to the caller: an empty lookup function, a null pool, a failed
// read and absent settings all end in simulation. The real path, which needs an unlocked wallet,
// is therefore entered only on a mode that was actually read.
core::Task<std::string> stored_trading_mode(const BalanceCommandServices& services) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (services.pool) {
        auto lookup = services.pool();
        pool = co_await std::move(lookup);
    }
    if (!pool) {
        LOG.warn("⚠️ [GET-BALANCE] No DB pool, defaulting to simulation");
        co_return std::string(kSimulation);
    }
    auto read = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(read);
    // Two levels are tested: the outer one is a read that failed, the inner one a read that worked
    // but found no settings. Both log the same warning, so the log does not tell them apart.
    if (!config || !*config) {
        LOG.warn("⚠️ [GET-BALANCE] No trading config found, defaulting to simulation");
        co_return std::string(kSimulation);
    }
    LOG.info("💡 [GET-BALANCE] Trading mode from DB: {}", (*config)->trading_mode);
    co_return (*config)->trading_mode;
}

// The one place where the reply's keys are set. Callers on the real path add "source" afterwards;
// simulation replies go out without it.
Json snapshot_reply(const RealtimeBalanceSnapshot& s, std::string_view mode) {
    return Json{{"available_sol", json_number(s.available_sol)},
                {"balance_sol", json_number(s.total_sol)},
                {"locked_sol", json_number(s.locked_sol)},
                {"losing_trades", s.losing_trades},
                {"mode", std::string(mode)},
                {"open_trades", s.open_trades},
                {"realized_pnl", json_number(s.realized_pnl_sol)},
                {"success", true},
                {"timestamp", s.timestamp},
                {"total_trades", s.total_trades},
                {"unrealized_pnl", json_number(s.unrealized_pnl_sol)},
                {"win_rate", json_number(s.win_rate)},
                {"winning_trades", s.winning_trades}};
}

// The figures of a reply that has no snapshot behind it.
struct PlainFigures {
    // The order matters: simulation_balance fills the first two members by position, so balance
    // and available must stay in front.
    double balance = 0.0, available = 0.0, locked = 0.0, unrealized = 0.0, realized = 0.0;
};

// Goes through a default-constructed snapshot so that these replies have the same keys as the
// others. The trade counts and win rate are not set here and keep the snapshot type's defaults.
Json plain_reply(const PlainFigures& f, std::string_view mode, std::int64_t now_ms) {
    RealtimeBalanceSnapshot s;
    s.total_sol = f.balance;
    s.available_sol = f.available;
    s.locked_sol = f.locked;
    s.unrealized_pnl_sol = f.unrealized;
    s.realized_pnl_sol = f.realized;
    s.timestamp = now_ms;
    return snapshot_reply(s, mode);
}

// An injected clock takes precedence; without one the wall clock is used. Replies built from a
// real snapshot carry the snapshot's own timestamp instead.
std::int64_t now_of(const BalanceCommandServices& services) {
    return services.now_millis ? services.now_millis() : core::now_millis();
}

core::Task<core::Result<Json>> simulation_balance(const BalanceCommandServices& services) {
    LOG.info("🎮 [GET-BALANCE] Returning simulation balance");
    // Two initialisers set balance and available to 10 SOL each; locked, unrealized and realized
    // stay 0.
    const PlainFigures defaults{DEFAULT_SIMULATION_BALANCE_SOL, DEFAULT_SIMULATION_BALANCE_SOL};
    // Covers both an unset function and one that returns null; either leads to the default
    // figures.
    auto manager = services.manager ? services.manager() : nullptr;
    if (!manager) co_return plain_reply(defaults, kSimulation, now_of(services));
    auto task = manager->get_snapshot();
    auto snapshot = co_await std::move(task);
    if (!snapshot) {
        LOG.warn("⚠️ [GET-BALANCE] Failed to get simulation snapshot: {}", snapshot.error());
        co_return plain_reply(defaults, kSimulation, now_of(services));
    }
    LOG.info("📊 [GET-BALANCE-SIMULATION] Trading stats: total={}, open={}, wins={}, losses={}, win_rate={}%",
             snapshot->total_trades, snapshot->open_trades, snapshot->winning_trades, snapshot->losing_trades,
             core::format_float(snapshot->win_rate));
    co_return snapshot_reply(*snapshot, kSimulation);
}

core::Task<core::Result<Json>> real_balance(const BalanceCommandServices& services) {
    constexpr std::string_view kReal = "real";
    LOG.info("💰 [GET-BALANCE] Returning real mode balance (RPC + P&L tracking)");
    // The key is asked for before any snapshot, so a locked wallet gets the error even if the
    // manager could have answered. `keys` is dereferenced untested and must not be null.
    std::optional<std::string> key = services.keys->unlocked_public_key();
    if (!key) co_return core::Error{"Wallet not unlocked - please unlock wallet to view real balance"};
    LOG.info("🔑 [GET-BALANCE] Using cached public key from unlocked wallet");

    // The first snapshot only feeds the chain fallback; the answer is built
    // from a second one, computed after it.
    PlainFigures fallback;
    // A missing manager is no error here: the fallback figures stay 0 and control goes on to the
    // chain balance.
    auto manager = services.manager ? services.manager() : nullptr;
    if (!manager) {
        LOG.warn("⚠️ [GET-BALANCE-REAL] No balance manager available");
    } else {
        auto first_task = manager->get_snapshot();
        auto first = co_await std::move(first_task);
        if (!first) {
            LOG.warn("⚠️ [GET-BALANCE-REAL] Failed to get P&L snapshot: {}", first.error());
        } else {
            // These values matter only if the second snapshot fails. If the first one fails too,
            // they stay 0 and the whole chain balance is reported as available.
            fallback.locked = first->locked_sol;
            fallback.unrealized = first->unrealized_pnl_sol;
            fallback.realized = first->realized_pnl_sol;
            LOG.info("📊 [GET-BALANCE-REAL] P&L from RealtimeBalanceManager: unrealized={}, realized={}, locked={}",
                     core::format_float(fallback.unrealized), core::format_float(fallback.realized),
                     core::format_float(fallback.locked));
        }
        auto second_task = manager->get_snapshot();
        auto second = co_await std::move(second_task);
        if (second) {
            LOG.info("✅ [GET-BALANCE-REAL] Using snapshot balance (mode-aware): {} SOL, P&L: unrealized={}, realized={}",
                     core::format_float(second->total_sol), core::format_float(second->unrealized_pnl_sol),
                     core::format_float(second->realized_pnl_sol));
            Json reply = snapshot_reply(*second, kReal);
            reply["source"] = "snapshot";
            co_return reply;
        }
        LOG.warn("⚠️ [GET-BALANCE-REAL] Failed to get snapshot: {}", second.error());
    }

    LOG.warn("⚠️ [GET-BALANCE-REAL] Snapshot unavailable - falling back to RPC balance");
    // Reached without a manager or when the second snapshot failed. An unset reader gets the same
    // message prefix as a failed read.
    if (!services.read_balance) co_return core::Error{"Failed to fetch balance from RPC: Wallet balance reader not available"};
    auto read = services.read_balance(*key);
    auto chain = co_await std::move(read);
    if (!chain) {
        LOG.error("❌ [GET-BALANCE] RPC fetch failed: {}", chain.error());
        co_return core::Error{"Failed to fetch balance from RPC: " + chain.error()};
    }
    // A reply that is not an object yields end() and so shares the error of a missing key. The end
    // test comes first, so `it` is not dereferenced when nothing was found. The amount must be an
    // integer of at least 0: -1, 5.0 and "5" are all rejected.
    const auto it = chain->is_object() ? chain->find("total_lamports") : chain->end();
    if (it == chain->end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
        co_return core::Error{"Invalid RPC response: missing total_lamports"};
    }
    // The cast makes this a floating-point division, which keeps fractions of a SOL: 2,500,000,000
    // lamports become 2.5.
    fallback.balance = static_cast<double>(it->get<std::uint64_t>()) / LAMPORTS_PER_SOL;
    // Clamped because the locked sum and the chain balance come from different sources and may
    // disagree. With 2.5 on chain, 0.4 locked leaves 2.1 available, while 3 locked gives 0 and not
    // -0.5.
    fallback.available = std::max(fallback.balance - fallback.locked, 0.0);
    LOG.info("✅ [GET-BALANCE-REAL] RPC fallback balance: {} SOL, locked: {}, P&L: unrealized={}, realized={}",
             core::format_float(fallback.balance), core::format_float(fallback.locked),
             core::format_float(fallback.unrealized), core::format_float(fallback.realized));
    Json reply = plain_reply(fallback, kReal, now_of(services));
    reply["source"] = "rpc_fallback";
    co_return reply;
}

}  // namespace

// Takes the services by reference, so they must outlive the returned task. A stored mode other
// than simulation goes to the real path, and the reply then says "real", not the stored text.
core::Task<core::Result<Json>> get_balance(const BalanceCommandServices& services) {
    auto reading = stored_trading_mode(services);
    const std::string mode = co_await std::move(reading);
    if (model::names_mode(mode, model::TradeMode::simulation)) {
        auto answer = simulation_balance(services);
        co_return co_await std::move(answer);
    }
    auto answer = real_balance(services);
    co_return co_await std::move(answer);
}

namespace {

// The command's services stay in this frame until the answer is in.
core::Task<core::Result<Json>> get_balance_holding(std::shared_ptr<const BalanceCommandServices> services) {
    auto answer = get_balance(*services);
    co_return co_await std::move(answer);
}

}  // namespace

void register_balance_command(shell::CommandRouter& router, BalanceCommandServices services) {
    auto s = std::make_shared<const BalanceCommandServices>(std::move(services));
    // Each call copies the shared pointer into its own coroutine, so a request still running keeps
    // the services alive independently of this handler.
    router.add_async("get_balance", [s]() { return get_balance_holding(s); });
}

}  // namespace vexarin::balances
