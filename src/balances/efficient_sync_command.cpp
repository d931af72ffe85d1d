/*
 * Answers a wallet's balance in SOL and names the source it came from. Simulation mode with a
 * running manager is answered from the manager's snapshot. Otherwise a key is needed, and a young
 * enough snapshot is used unless the caller forces a fetch; failing that, the chain is read and
 * the result is passed to the manager as a BalanceSync. Once the chain balance has been read, a
 * missing manager or an error from it does not fail the call, it only changes the source and the
 * extra fields.
 */
#include "balances/efficient_sync_command.hpp"

#include <utility>

#include "balances/balance_command.hpp"
#include "balances/ledger_figures.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::efficient_sync"};

using core::Json;
using model::RealtimeBalanceSnapshot;

constexpr std::string_view kSimulation = "simulation";

std::int64_t now_of(const EfficientSyncServices& s) { return s.now_millis ? s.now_millis() : core::now_millis(); }

std::shared_ptr<RealtimeBalanceManager> manager_of(const EfficientSyncServices& s) {
    return s.manager ? s.manager() : nullptr;
}

// Whatever keeps the mode from being read, be it no pool, a failed read or no stored settings,
// gives simulation rather than an error.
core::Task<std::string> stored_mode(const EfficientSyncServices& s) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.pool) {
        auto lookup = s.pool();
        pool = co_await std::move(lookup);
    }
    if (!pool) {
        core::console("⚠️ [EFFICIENT-SYNC] No DB pool, defaulting to simulation");
        co_return std::string(kSimulation);
    }
    auto read = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(read);
    if (!config || !*config) {
        core::console("⚠️ [EFFICIENT-SYNC] No trading config found, defaulting to simulation");
        co_return std::string(kSimulation);
    }
    core::console("🎯 [EFFICIENT-SYNC] Trading mode from DB: {}", (*config)->trading_mode);
    co_return (*config)->trading_mode;
}

core::Task<core::Result<RealtimeBalanceSnapshot>> snapshot_of(RealtimeBalanceManager& manager) {
    auto task = manager.get_snapshot();
    co_return co_await std::move(task);
}

Json answer(const char* source, double balance, std::int64_t now_ms) {
    return Json{{"balance_sol", core::json_number(balance)},
                {"source", source},
                {"success", true},
                {"sync_timestamp", now_ms}};
}

Json snapshot_answer(const char* source, const RealtimeBalanceSnapshot& snapshot, std::int64_t now_ms) {
    // balance_sol is the snapshot's total, not its available amount; the full snapshot goes beside
    // it for the other figures.
    Json j = answer(source, snapshot.total_sol, now_ms);
    j["realtime_snapshot"] = Json(snapshot);
    return j;
}

core::Task<core::Result<Json>> simulation_answer(const EfficientSyncServices& s, RealtimeBalanceManager& manager) {
    auto snapshot = co_await snapshot_of(manager);
    if (!snapshot) {
        core::console("⚠️ [EFFICIENT-SYNC] Failed to get simulation snapshot: {}", snapshot.error());
        // success stays true here although the snapshot failed; the missing realtime_snapshot key
        // is what tells this default from a reading.
        co_return answer("simulation", DEFAULT_SIMULATION_BALANCE_SOL, now_of(s));
    }
    co_return snapshot_answer("simulation", *snapshot, now_of(s));
}

// Whether the snapshot may answer for the chain; the snapshot looked at is
// not the one answered.
core::Task<bool> cached_balance_is_fresh(const EfficientSyncServices& s, bool force) {
    if (force) {
        core::console("🔄 [EFFICIENT-SYNC] Force RPC fetch requested");
        co_return false;
    }
    auto manager = manager_of(s);
    if (!manager) {
        core::console("🔄 [EFFICIENT-SYNC] No balance manager, fetching from RPC");
        co_return false;
    }
    auto snapshot = co_await snapshot_of(*manager);
    if (!snapshot) {
        core::console("🔄 [EFFICIENT-SYNC] No cached balance available, fetching from RPC");
        co_return false;
    }
    const std::int64_t age_ms = now_of(s) - snapshot->timestamp;
    const std::int64_t age_s = age_ms / 1000;
    // Strictly younger: a snapshot aged exactly BALANCE_FRESH_MS is fetched anew. The test uses
    // milliseconds, while age_s is cut to whole seconds for the log, so 1999 ms is shown as 1.
    if (age_ms < BALANCE_FRESH_MS) {
        core::console("✅ [EFFICIENT-SYNC] Balance is fresh ({} seconds old), using cached", age_s);
        co_return true;
    }
    core::console("🔄 [EFFICIENT-SYNC] Balance is {} seconds old, fetching from RPC", age_s);
    co_return false;
}

// Reads the snapshot a second time, so it can still fail, or answer newer figures, after the
// freshness check passed. A failure is an error here and does not turn into a chain read.
core::Task<core::Result<Json>> cached_answer(const EfficientSyncServices& s) {
    auto manager = manager_of(s);
    if (!manager) co_return core::make_error("No balance manager available");
    auto snapshot = co_await snapshot_of(*manager);
    if (!snapshot) co_return core::make_error("Failed to get cached balance: " + snapshot.error());
    core::console("⚡ [EFFICIENT-SYNC] Using cached realtime balance");
    co_return snapshot_answer("cached_realtime", *snapshot, now_of(s));
}

core::Task<core::Result<Json>> chain_answer(const EfficientSyncServices& s, std::string key) {
    core::console("📡 [EFFICIENT-SYNC] Fetching fresh balance from RPC for: {}", core::short_id(key));
    if (!s.read_balance) co_return core::make_error("Failed to fetch balance from RPC: Wallet balance reader not available");
    auto read = s.read_balance(std::move(key));
    auto chain = co_await std::move(read);
    if (!chain) {
        core::console("❌ [EFFICIENT-SYNC] RPC fetch failed: {}", chain.error());
        co_return core::make_error("Failed to fetch balance from RPC: " + chain.error());
    }
    // A reply that is not an object gives end() without a lookup, and so counts as one whose field
    // is missing.
    const auto it = chain->is_object() ? chain->find("total_lamports") : chain->end();
    // A number may be held as signed although it is not negative, so both forms pass; a negative,
    // fractional or text value is refused before the read as unsigned below.
    const bool lamports = it != chain->end() && (it->is_number_unsigned() ||
                                                  (it->is_number_integer() && it->get<std::int64_t>() >= 0));
    if (!lamports) {
        co_return core::make_error("Invalid RPC response: missing total_lamports");
    }
    // One SOL is 1000000000 lamports, so 2500000000 give 2.5. This must come before the moves of
    // *chain below, after which the iterator is no longer usable.
    const double balance = static_cast<double>(it->get<std::uint64_t>()) / LAMPORTS_PER_SOL;

    auto manager = manager_of(s);
    if (!manager) {
        Json j = answer("rpc_only", balance, now_of(s));
        j["rpc_data"] = std::move(*chain);
        co_return j;
    }
    BalanceUpdateTrigger trigger = BalanceSync{balance};
    auto update = manager->update_balance(std::move(trigger));
    auto updated = co_await std::move(update);
    // The chain reading still counts when the manager cannot take it, so it is answered as
    // rpc_only with the reason in sync_error; that key is absent when there was no manager at all.
    if (!updated) {
        core::console("⚠️ [EFFICIENT-SYNC] Failed to sync with realtime system: {}", updated.error());
        Json j = answer("rpc_only", balance, now_of(s));
        j["rpc_data"] = std::move(*chain);
        j["sync_error"] = updated.error();
        co_return j;
    }
    core::console("✅ [EFFICIENT-SYNC] Synced {} SOL with realtime system", core::format_float(balance));
    Json j = answer("rpc_fresh", balance, now_of(s));
    j["realtime_snapshot"] = Json(*updated);
    j["rpc_data"] = std::move(*chain);
    co_return j;
}

// Lets the log tell a parameter left out from an explicit false; the command itself treats both as
// no force.
const char* shown(std::optional<bool> flag) {
    if (!flag) return "None";
    return *flag ? "Some(true)" : "Some(false)";
}

// Holds the services by shared pointer for as long as the call runs, since the functions it awaits
// keep only references to them.
core::Task<core::Result<Json>> sync_command(std::shared_ptr<const EfficientSyncServices> s,
                                            std::optional<std::string> public_key, std::optional<bool> force) {
    auto task = sync_wallet_balance_efficient(*s, std::move(public_key), force);
    co_return co_await std::move(task);
}

}  // namespace

core::Task<core::Result<Json>> sync_wallet_balance_efficient(const EfficientSyncServices& services,
                                                             std::optional<std::string> public_key,
                                                             std::optional<bool> force_rpc_fetch) {
    core::console("🔍 [EFFICIENT-SYNC] Received force_rpc_fetch parameter: {}", shown(force_rpc_fetch));
    const bool force = force_rpc_fetch.value_or(false);
    core::console("🔍 [EFFICIENT-SYNC] force_rpc value after unwrap: {}", force);

    auto reading = stored_mode(services);
    const std::string mode = co_await std::move(reading);
    if (model::names_mode(mode, model::TradeMode::simulation)) {
        core::console("🎮 [EFFICIENT-SYNC] Simulation mode detected - returning simulation balance");
        if (auto manager = manager_of(services)) {
            auto task = simulation_answer(services, *manager);
            co_return co_await std::move(task);
        }
    }

    core::console("💰 [EFFICIENT-SYNC] Real trading mode - will fetch from RPC or use fresh cache");
    std::string key;
    // A key passed in wins over the wallet's cached one. Only the chain read uses it, yet without
    // either the call ends before the freshness check, so even a fresh snapshot is not answered
    // then.
    if (public_key) {
        key = std::move(*public_key);
    } else if (auto cached = services.keys->cached_public_key()) {
        LOG.info("🔑 [EFFICIENT-SYNC] Using cached public key from unlocked wallet");
        key = std::move(*cached);
    } else {
        co_return core::make_error("No public key available - wallet may not be unlocked");
    }

    auto judging = cached_balance_is_fresh(services, force);
    if (co_await std::move(judging)) {
        auto task = cached_answer(services);
        co_return co_await std::move(task);
    }
    auto task = chain_answer(services, std::move(key));
    co_return co_await std::move(task);
}

void register_efficient_sync_command(shell::CommandRouter& router, EfficientSyncServices services) {
    auto s = std::make_shared<const EfficientSyncServices>(std::move(services));
    // The names are listed in the order of the lambda's parameters, force first, while
    // sync_command takes the key first; keep names and parameters aligned when adding one.
    router.add_async("sync_wallet_balance_efficient", {"forceRpcFetch", "publicKey"},
                     [s](std::optional<bool> force, std::optional<std::string> key) {
                         return sync_command(s, std::move(key), force);
                     });
}

}  // namespace vexarin::balances
