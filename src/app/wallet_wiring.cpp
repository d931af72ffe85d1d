/*
 * Connects the wallet module to the settings file, the runtime and the chain balance reader. The
 * key settings go into the services, and a single shared copy of those services backs both groups
 * of wallet commands. At start-up the saved public key goes from the settings into the wallet
 * cache, so the address is known before any unlock.
 */
#include "app/wallet_wiring.hpp"

#include <memory>

#include "app/chain_wiring.hpp"
#include "app/settings.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "wallet/key_commands.hpp"
#include "wallet/unlock.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app"};

}  // namespace

wallet::KeySettings wallet_key_settings() {
    wallet::KeySettings settings;
    // The one reader of the legacy plain key's text: key storage migrates it
    // and wipes every copy it loads.
    settings.load = [] { return load_config_with_legacy_key(); };
    settings.update = [](const std::function<core::Status(SettingsMap&)>& change) { return update_settings(change); };
    return settings;
}

wallet::WalletServices production_wallet_services(const runtime::Runtime& rt) {
    wallet::WalletServices services;
    services.storage.settings = wallet_key_settings();
    services.runtime = rt;
    services.read_balance = wallet::json_balance_reader(production_rpc_balance_services());
    return services;
}

void register_wallet_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    // Both registrations share this one const object, so the key commands and the lock commands
    // work on the same storage and runtime.
    auto services = std::make_shared<const wallet::WalletServices>(production_wallet_services(rt));
    wallet::register_key_commands(router, services);
    wallet::register_lock_commands(router, services);
}

void restore_saved_public_key() {
    LOG.info("🔑 [STARTUP] Checking for saved public key in config...");
    auto map = load_config_from_file();
    if (!map) {
        LOG.warn("⚠️ [STARTUP] Failed to load config: {}", map.error());
        return;
    }
    // Runs before the lookup, so a legacy key in the loaded map is dropped on both paths below,
    // with or without a saved public key.
    wallet::drop_legacy_key(*map);
    auto it = map->find(wallet::kPublicKeySetting);
    if (it == map->end()) {
        LOG.info("📋 [STARTUP] No public key saved in config - will be available after first wallet unlock");
        return;
    }
    // Only this shortened form reaches the log; the full text goes to the cache.
    const std::string preview = core::key_preview(it->second);
    wallet::set_cached_public_key(it->second);
    LOG.info("✅ [STARTUP] Public key loaded from config and cached: {}", core::log_text(preview));
}

}  // namespace vexarin::app
