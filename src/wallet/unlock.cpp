#include "wallet/unlock.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_operations.hpp"
#include "events/balance_events.hpp"
#include "model/trade_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"
#include "wallet/key_jobs.hpp"
#include "wallet/public_key.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::wallet {
namespace {

using core::Json;
using core::Result;
using core::Task;

const core::Logger LOG{"vexarin::wallet::unlock"};

Json fallback_wallet_info() {
    return Json{{"configured", false}, {"mode", "UNKNOWN"}, {"sol_balance", 0}, {"total_lamports", 0},
                {"vexarin_tokens", 0}};
}

double sol_balance_of(const Json& info) {
    const Json* member = core::find_member(info, "sol_balance");
    if (member == nullptr || !member->is_number()) return 0.0;
    return member->get<double>();
}

// In real mode a positive chain balance becomes the real initial balance.
// Every failure here is absorbed: the unlock has succeeded already.
Task<void> refresh_real_initial_balance(const WalletServices& services, const Json& wallet_info) {
    if (!services.runtime.owned_pool) co_return;
    auto pool_task = services.runtime.owned_pool();
    auto pool = co_await std::move(pool_task);
    if (!pool) co_return;
    auto config_task = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(config_task);
    if (!config || !*config) co_return;
    const std::string& mode = (*config)->trading_mode;
    if (!model::names_mode(mode, model::TradeMode::real)) {
        LOG.info("📊 [UNLOCK-WALLET] In {} mode - balance update skipped", core::log_text(mode));
        co_return;
    }
    LOG.info("💰 [UNLOCK-WALLET] In REAL mode - updating balance from RPC...");
    const double balance = sol_balance_of(wallet_info);
    if (!(balance > 0)) {
        LOG.warn("⚠️ [UNLOCK-WALLET] RPC balance is 0 - not updating stored balance");
        co_return;
    }
    auto store_task = database_pool::store_initial_balance(*pool, balance);
    auto stored = co_await std::move(store_task);
    if (!stored) {
        LOG.warn("⚠️ [UNLOCK-WALLET] Failed to update balance: {}", stored.error());
        co_return;
    }
    LOG.info("✅ [UNLOCK-WALLET] Balance updated from RPC: {} SOL", balance);
    // No realtime balance manager runs in this build: the event's form without one.
    auto handle = services.runtime.current_app_handle();
    if (!handle) co_return;
    try {
        events::emit(*handle, events::balance_initialized_from_chain(balance, events::kBalanceSourceAfterUnlock,
                                                                     services.runtime.now_millis()));
    } catch (const std::exception&) {
        // a failed emission changes nothing of the unlock
    }
}

// Opens the stored key, derives its public key, and only then caches both:
// a failure at either step leaves the caches as they were.
Task<Result<std::string>> open_and_cache(const WalletServices& services, solana::SecretBytes password,
                                         core::Result<std::string> (*derive)(std::string_view)) {
    auto key_task = load_key_job(services.storage, std::move(password));
    auto key = co_await std::move(key_task);
    if (!key) co_return core::Error{"Failed to decrypt wallet: " + key.error()};
    auto public_key = derive(key->text());
    if (!public_key) co_return core::Error{"Failed to extract public key: " + public_key.error()};
    cache_unlocked_keys(std::move(*key), *public_key);
    co_return public_key;
}

}  // namespace

Task<Result<Json>> read_wallet_balance(const WalletServices& services, std::string public_key) {
    if (!services.read_balance) co_return core::Error{"Wallet balance reader not available"};
    auto task = services.read_balance(std::move(public_key));
    co_return co_await std::move(task);
}

Task<Result<std::string>> unlock_wallet_with_password(const WalletServices& services, solana::SecretBytes password) {
    auto unlock_task = open_and_cache(services, std::move(password), extract_public_key);
    auto public_key = co_await std::move(unlock_task);
    if (!public_key) co_return public_key.take_error();
    core::console("✅ Wallet unlocked successfully - keys cached securely");
    co_return std::move(*public_key);
}

Task<Result<Json>> unlock_wallet_for_trading(const WalletServices& services, solana::SecretBytes password) {
    auto unlock_task = open_and_cache(services, std::move(password), extract_public_key_for_trading);
    auto public_key = co_await std::move(unlock_task);
    if (!public_key) co_return public_key.take_error();

    auto balance_task = read_wallet_balance(services, *public_key);
    auto balance = co_await std::move(balance_task);
    Json wallet_info = balance && balance->is_object() ? std::move(*balance) : fallback_wallet_info();
    co_await refresh_real_initial_balance(services, wallet_info);
    co_return Json{{"needs_unlock", false},
                   {"public_key", *public_key},
                   {"success", true},
                   {"wallet_info", std::move(wallet_info)}};
}

Json lock_wallet_answer() {
    lock_wallet();
    return Json{{"message", "Wallet locked. Password will be required for next trading operation."},
                {"success", true}};
}

Json wallet_unlock_status() {
    auto public_key = get_unlocked_public_key();
    const bool unlocked = public_key.has_value();
    return Json{{"is_unlocked", unlocked},
                {"needs_unlock", !unlocked},
                {"public_key", unlocked ? Json(*public_key) : Json(nullptr)}};
}

Json real_trading_setup() {
    const bool ready = get_unlocked_public_key().has_value();
    return Json{{"features",
                 {{"automatic_priority_fees", true},
                  {"automatic_slippage", true},
                  {"integrator_fees", "0.25%"},
                  {"mev_protection", true},
                  {"sub_second_execution", true}}},
                {"has_wallet", ready},
                {"message", ready ? "Ready to trade with Jupiter Ultra API" : "Please unlock your wallet to start trading"},
                {"provider", "Jupiter Ultra API v3"},
                {"valid", ready}};
}

void register_lock_commands(shell::CommandRouter& router, std::shared_ptr<const WalletServices> services) {
    router.add_async("unlock_wallet_with_password", {"password"},
                     [services](std::string password) -> Task<Result<std::string>> {
                         auto task = unlock_wallet_with_password(*services, take_secret(password));
                         co_return co_await std::move(task);
                     });
    router.add_async("unlock_wallet_for_trading", {"password"},
                     [services](std::string password) -> Task<Result<Json>> {
                         auto task = unlock_wallet_for_trading(*services, take_secret(password));
                         co_return co_await std::move(task);
                     });
    router.mark_secret("unlock_wallet_with_password");
    router.mark_secret("unlock_wallet_for_trading");
    router.add_async("lock_wallet", []() -> Task<Json> { co_return lock_wallet_answer(); });
    router.add_async("check_wallet_unlock_status", []() -> Task<Json> { co_return wallet_unlock_status(); });
    router.add_async("check_real_trading_setup", []() -> Task<Json> { co_return real_trading_setup(); });
}

}  // namespace vexarin::wallet
