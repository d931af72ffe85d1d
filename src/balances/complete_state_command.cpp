/*
 * Answers one command with the trading mode, the balance figures and the wallet flags as a single
 * JSON object. get_complete_state reads the stored mode first, derives the flags from it and the
 * wallet's keys, then hands a copy of them to the path for that mode. Both paths take their
 * figures from the balance manager's snapshot and build the object in state_of, but they differ on
 * failure: simulation falls back to default figures, while real mode answers an error. The
 * services travel by reference through the coroutines, so they must outlive the whole call.
 */
#include "balances/complete_state_command.hpp"

#include <utility>

#include "balances/balance_command.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::complete_state"};

using core::OrderedJson;
using model::RealtimeBalanceSnapshot;

constexpr std::string_view kSimulation = "simulation";
constexpr std::string_view kReal = "real";
constexpr std::string_view kBanner = "========================================";

// The defaults are the flags of any mode that is not real: access is granted and no unlock is
// asked for, without looking at the wallet.
struct Flags {
    bool wallet_unlocked = false;
    bool has_trading_access = true;
    bool needs_unlock = false;
};

core::Task<std::string> stored_mode(const CompleteStateServices& s) {
    // pool_now may be unset as well as answer null; both count as no pool and give simulation, so
    // a missing store does not fail the command.
    auto pool = s.pool_now ? s.pool_now() : nullptr;
    if (!pool) {
        LOG.warn("⚠️ [UNIFIED-STATE] No DB pool, defaulting to simulation");
        co_return std::string(kSimulation);
    }
    auto read = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(read);
    // A failed read and a store without settings are treated alike. The order of the tests
    // matters, because *config may be looked at only when the read succeeded.
    if (!config || !*config) {
        LOG.warn("⚠️ [UNIFIED-STATE] No trading config found, defaulting to simulation");
        co_return std::string(kSimulation);
    }
    LOG.info("💡 [UNIFIED-STATE] Trading mode from DB: {}", (*config)->trading_mode);
    co_return (*config)->trading_mode;
}

std::optional<std::string> unlocked_key(const CompleteStateServices& s) {
    return s.keys->unlocked_public_key();
}

// OrderedJson keeps keys in the order they are inserted, so the order of these lines is the order
// of the answer's keys. balanceSol is the snapshot's total, not its available part.
OrderedJson state_of(std::string_view mode, const RealtimeBalanceSnapshot& snap, const Flags& flags) {
    OrderedJson j;
    j["mode"] = std::string(mode);
    j["balanceSol"] = core::json_number<OrderedJson>(snap.total_sol);
    j["availableSol"] = core::json_number<OrderedJson>(snap.available_sol);
    j["lockedSol"] = core::json_number<OrderedJson>(snap.locked_sol);
    j["unrealizedPnl"] = core::json_number<OrderedJson>(snap.unrealized_pnl_sol);
    j["realizedPnl"] = core::json_number<OrderedJson>(snap.realized_pnl_sol);
    j["totalTrades"] = snap.total_trades;
    j["openTrades"] = snap.open_trades;
    j["winningTrades"] = snap.winning_trades;
    j["losingTrades"] = snap.losing_trades;
    j["winRate"] = core::json_number<OrderedJson>(snap.win_rate);
    j["walletUnlocked"] = flags.wallet_unlocked;
    j["hasTradingAccess"] = flags.has_trading_access;
    j["needsUnlock"] = flags.needs_unlock;
    j["timestamp"] = snap.timestamp;
    return j;
}

OrderedJson simulation_defaults(const CompleteStateServices& s, const Flags& flags) {
    RealtimeBalanceSnapshot defaults;
    defaults.total_sol = DEFAULT_SIMULATION_BALANCE_SOL;
    defaults.available_sol = DEFAULT_SIMULATION_BALANCE_SOL;
    defaults.timestamp = s.now_millis ? s.now_millis() : core::now_millis();
    return state_of(kSimulation, defaults, flags);
}

core::Task<core::Result<OrderedJson>> simulation_state(const CompleteStateServices& s, Flags flags) {
    LOG.info("🎮 [UNIFIED-STATE] {}", kBanner);
    LOG.info("🎮 [UNIFIED-STATE] SIMULATION MODE DETECTED");
    LOG.info("🎮 [UNIFIED-STATE] {}", kBanner);
    LOG.info("🎮 [UNIFIED-STATE] Fetching SIMULATION balance from RealtimeBalanceManager...");
    auto manager = s.manager ? s.manager() : nullptr;
    if (!manager) co_return simulation_defaults(s, flags);
    auto task = manager->get_snapshot();
    auto snapshot = co_await std::move(task);
    // A snapshot error is logged but not passed on: the caller gets a successful answer with the
    // default balance.
    if (!snapshot) {
        LOG.warn("⚠️ [UNIFIED-STATE] Failed to get simulation snapshot: {}", snapshot.error());
        co_return simulation_defaults(s, flags);
    }
    LOG.info("✅ [UNIFIED-STATE] {}", kBanner);
    LOG.info("✅ [UNIFIED-STATE] SIMULATION BALANCE RETRIEVED");
    LOG.info("✅ [UNIFIED-STATE] Mode: simulation");
    LOG.info("✅ [UNIFIED-STATE] Balance: {} SOL", core::format_float(snapshot->total_sol));
    LOG.info("✅ [UNIFIED-STATE] Available: {} SOL", core::format_float(snapshot->available_sol));
    LOG.info("✅ [UNIFIED-STATE] Locked: {} SOL", core::format_float(snapshot->locked_sol));
    LOG.info("✅ [UNIFIED-STATE] Total Trades: {}", snapshot->total_trades);
    LOG.info("✅ [UNIFIED-STATE] Open Trades: {}", snapshot->open_trades);
    LOG.info("✅ [UNIFIED-STATE] {}", kBanner);
    co_return state_of(kSimulation, *snapshot, flags);
}

core::Task<core::Result<OrderedJson>> real_state(const CompleteStateServices& s, Flags flags) {
    LOG.info("💰 [UNIFIED-STATE] Fetching REAL balance...");
    // Tested before the manager is asked, so a locked wallet is refused without taking a snapshot.
    if (!flags.wallet_unlocked) {
        LOG.warn("🔒 [UNIFIED-STATE] Wallet not unlocked - cannot get real balance");
        co_return core::make_error("Wallet not unlocked - please unlock wallet to view real balance");
    }
    // The wallet may have been locked since the flags were set.
    const auto key = unlocked_key(s);
    if (!key) co_return core::make_error("Wallet not unlocked");
    LOG.info("🔑 [UNIFIED-STATE] Using wallet: {}", *key);
    // Stays empty both without a manager and after a failed read, so one check below turns either
    // into the same error; the log tells them apart.
    std::optional<RealtimeBalanceSnapshot> snapshot;
    auto manager = s.manager ? s.manager() : nullptr;
    if (!manager) {
        LOG.warn("⚠️ [UNIFIED-STATE] No balance manager available");
    } else {
        auto task = manager->get_snapshot();
        auto read = co_await std::move(task);
        if (read) {
            LOG.info("📊 [UNIFIED-STATE] Snapshot balance: total={}, available={}, locked={}",
                     core::format_float(read->total_sol), core::format_float(read->available_sol),
                     core::format_float(read->locked_sol));
            LOG.info("📊 [UNIFIED-STATE] Trading stats: total={}, open={}, win_rate={}%", read->total_trades,
                     read->open_trades, core::format_float(read->win_rate));
            snapshot = std::move(*read);
        } else {
            LOG.warn("⚠️ [UNIFIED-STATE] Failed to get snapshot: {}", read.error());
        }
    }
    if (!snapshot) {
        LOG.warn("⚠️ [UNIFIED-STATE] No balance snapshot available for real mode");
        co_return core::make_error("Failed to get real balance snapshot");
    }
    LOG.info("✅ [UNIFIED-STATE] Real balance: {} SOL (from snapshot)", core::format_float(snapshot->total_sol));
    co_return state_of(kReal, *snapshot, flags);
}

// Takes the shared pointer by value so that the coroutine frame owns the services while
// get_complete_state, which has only a reference, is suspended.
core::Task<core::Result<OrderedJson>> complete_state_command(std::shared_ptr<const CompleteStateServices> s) {
    auto task = get_complete_state(*s);
    co_return co_await std::move(task);
}

}  // namespace

core::Task<core::Result<OrderedJson>> get_complete_state(const CompleteStateServices& services) {
    LOG.info("🎯 [UNIFIED-STATE] Getting complete application state from backend...");
    auto reading = stored_mode(services);
    const std::string stored = co_await std::move(reading);
    Flags flags;
    if (model::names_mode(stored, model::TradeMode::real)) {
        // The other two flags follow from this single read, so the three cannot contradict each
        // other if the wallet is locked meanwhile.
        flags.wallet_unlocked = unlocked_key(services).has_value();
        flags.has_trading_access = flags.wallet_unlocked;
        flags.needs_unlock = !flags.wallet_unlocked;
    }
    // Whatever is not simulation takes the real path. A stored "paper" leaves the flags at false,
    // true, false and goes to real_state, which refuses it because wallet_unlocked is false.
    if (model::names_mode(stored, model::TradeMode::simulation)) {
        auto answer = simulation_state(services, flags);
        co_return co_await std::move(answer);
    }
    auto answer = real_state(services, flags);
    co_return co_await std::move(answer);
}

void register_complete_state_command(shell::CommandRouter& router, CompleteStateServices services) {
    auto s = std::make_shared<const CompleteStateServices>(std::move(services));
    // The handler and each call under way share one services object, so a call keeps it alive even
    // if the handler goes first.
    router.add_async("get_complete_state", [s] { return complete_state_command(s); });
}

}  // namespace vexarin::balances
