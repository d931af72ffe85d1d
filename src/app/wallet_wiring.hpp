// The wallet plugged into the running system: key storage on the settings
// file, the wallet's commands, and the start-up step that puts the saved
// public key into the wallet cache.
#pragma once

#include "runtime/runtime.hpp"
#include "wallet/key_storage.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// load_config_from_file and update_settings.
wallet::KeySettings wallet_key_settings();

wallet::WalletServices production_wallet_services(const runtime::Runtime& rt);

void register_wallet_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

// Start-up: SOLANA_PUBLIC_KEY of the settings, when there is one, becomes the
// cached public key (the private key is cached only by an unlock).
void restore_saved_public_key();

}  // namespace vexarin::app
