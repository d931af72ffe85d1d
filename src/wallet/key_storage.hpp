// Key storage: the wallet key kept encrypted in the settings file.
//
//   SOLANA_PRIVATE_KEY_ENCRYPTED  the EncryptedPrivateKey JSON line
//   ENCRYPTION_ENABLED            "true" while a key is stored
//   SOLANA_PUBLIC_KEY             the derived public key (read at start-up)
//   SOLANA_PRIVATE_KEY            a legacy plain key: migrated, then removed
//   WALLET_LEGACY_PEPPER          the pepper of version 1 records (default
//                                 "hollow_tinkerer_v9"), read for them only
//
// Every change is one load-change-save of the settings under their lock.
// Replacing or removing a stored key needs its current password. The
// operations block (Argon2id takes a good fraction of a second): call them
// from the blocking pool. None of them logs or returns a key except
// load_encrypted_private_key, which returns it, after the password is proven,
// in secure memory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "wallet/key_cipher.hpp"
#include "wallet/password_gate.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::wallet {

using SettingsMap = std::map<std::string, std::string>;

inline constexpr const char* kEncryptedKeySetting = "SOLANA_PRIVATE_KEY_ENCRYPTED";
inline constexpr const char* kEncryptionEnabledSetting = "ENCRYPTION_ENABLED";
inline constexpr const char* kPublicKeySetting = "SOLANA_PUBLIC_KEY";
inline constexpr const char* kLegacyKeySetting = "SOLANA_PRIVATE_KEY";
inline constexpr const char* kLegacyPepperSetting = "WALLET_LEGACY_PEPPER";

// The settings file as key storage reaches it (app/ plugs in the real one).
struct KeySettings {
    std::function<core::Result<SettingsMap>()> load;
    // Load, change, save under the settings lock; nothing is saved when the
    // change refuses or the load failed.
    std::function<core::Status(const std::function<core::Status(SettingsMap&)>&)> update;
};

struct KeyStorage {
    KeySettings settings;
    KdfLimits limits = KdfLimits::moderate();  // for records written from now on
    // The turns the key jobs take; none: the process-wide gate.
    std::shared_ptr<PasswordGate> gate;
};

// The key text, after the password is verified. "Failed to load config: {e}",
// "Encryption is not enabled. Use legacy method or enable encryption first.",
// "No encrypted private key found", "Failed to parse encrypted key: {e}",
// "Failed to decrypt private key: {e}". A version 1 record is rewritten as
// version 2 under the same password once it has been opened.
core::Result<solana::SecretBytes> load_encrypted_private_key(const KeyStorage& storage, std::string_view password);

// Encrypts and stores the key. Over a stored key, `current_password` (or,
// when not given, `password`) must open it: else "Invalid password". A text
// the page would not take as a key, and a 64-byte keypair whose halves do not
// belong together, are refused before anything is stored
// (check_private_key_to_store).
core::Status save_encrypted_private_key(const KeyStorage& storage, std::string_view private_key,
                                        std::string_view password,
                                        std::optional<std::string_view> current_password = std::nullopt);

core::Result<bool> verify_password(const KeyStorage& storage, std::string_view password);

core::Status change_encryption_password(const KeyStorage& storage, std::string_view old_password,
                                        std::string_view new_password);

core::Status migrate_to_encrypted_storage(const KeyStorage& storage, std::string_view password);

// Removes the stored key (and a legacy one) from the settings and the process
// environment; SOLANA_PUBLIC_KEY stays. A stored encrypted key is removed
// only with its password: "Current password required", "Invalid password".
core::Status remove_encrypted_private_key(const KeyStorage& storage, std::optional<std::string_view> password);

// The presence flags of the stored key forms.
struct KeyPresence {
    bool encrypted = false;   // SOLANA_PRIVATE_KEY_ENCRYPTED present
    bool enabled = false;     // ENCRYPTION_ENABLED is exactly "true"
    bool legacy = false;      // SOLANA_PRIVATE_KEY present
};
KeyPresence key_presence(const SettingsMap& map);

// Wipes and drops the legacy plain key of a settings map.
void drop_legacy_key(SettingsMap& map);

// Wipes the text of a legacy plain key in the process environment and drops
// the variable, every entry of the name when it was given more than once;
// whether there was one. The agent never reads a key from its
// environment, so it goes at start, while the process is still one thread
// (setenv and unsetenv are not thread-safe), and again after every key change.
bool drop_legacy_key_from_environment();

}  // namespace vexarin::wallet
