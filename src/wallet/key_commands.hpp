// The commands of the stored wallet key:
//
//   save_encrypted_private_key {privateKey, password, currentPassword?}
//       → "Private key encrypted and saved successfully"; over a stored key
//         the current password (currentPassword, else password) must open it
//   load_encrypted_private_key {password}      → the public key, after the password opened the key
//                                                 (the key itself never leaves the agent)
//   verify_encryption_password {password}      → true / false
//   change_encryption_password {oldPassword, newPassword}
//   migrate_to_encrypted_storage {password}    → the legacy plain key, encrypted, and
//                                                 removed from the settings and the environment
//   remove_encrypted_private_key {password?}   → the password of a stored encrypted key is required
//   get_encryption_status                      → {encryption_enabled, has_encrypted_key,
//                                                 has_legacy_key, migration_needed, public_key,
//                                                 secure_storage}
//   extract_public_key {privateKey}            → {publicKey}
//   has_legacy_private_key, has_encrypted_private_key → true / false (never an error)
//
// None of them unlocks or locks the wallet or emits an event.
#pragma once

#include <memory>

#include "core/json_fwd.hpp"
#include "wallet/key_storage.hpp"
#include "wallet/wallet_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::wallet {

// The status object; an unreadable settings file counts as empty.
core::OrderedJson encryption_status(const KeySettings& settings);

void register_key_commands(shell::CommandRouter& router, std::shared_ptr<const WalletServices> services);

}  // namespace vexarin::wallet
