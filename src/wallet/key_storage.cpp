#include "wallet/key_storage.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "wallet/public_key.hpp"
#include "wallet/wipe.hpp"

extern char** environ;

namespace vexarin::wallet {
namespace {

using core::Result;
using core::Status;

const core::Logger LOG{"vexarin::wallet::key_storage"};

constexpr const char* kWrongPassword = "Invalid password";

const std::string* find(const SettingsMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

std::string_view legacy_pepper(const SettingsMap& map) {
    const std::string* pepper = find(map, kLegacyPepperSetting);
    return pepper ? std::string_view(*pepper) : kDefaultLegacyPepper;
}

Result<SettingsMap> load(const KeyStorage& storage) {
    auto map = storage.settings.load();
    if (!map) return core::Error{"Failed to load config: " + map.error()};
    return map;
}

// One load-change-save. A failed load or save gets its prefix; the change's
// own refusal passes unchanged.
Status update(const KeyStorage& storage, const std::function<Status(SettingsMap&)>& change) {
    bool loaded = false;
    bool refused = false;
    auto status = storage.settings.update([&](SettingsMap& map) {
        loaded = true;
        auto changed = change(map);
        refused = !changed;
        return changed;
    });
    if (status || refused) return status;
    return Status::failure((loaded ? "Failed to save config: " : "Failed to load config: ") + status.error());
}

Result<EncryptedPrivateKey> stored_record(const SettingsMap& map) {
    const std::string* text = find(map, kEncryptedKeySetting);
    if (!text) return core::Error{"No encrypted private key found"};
    auto record = EncryptedPrivateKey::from_json_text(*text);
    if (!record) return core::Error{"Failed to parse encrypted key: " + record.error()};
    return record;
}

// A stored key is replaced or removed only by whoever can open it. A record
// that cannot even be read protects nothing and does not stand in the way.
Status check_current_password(const SettingsMap& map, std::optional<std::string_view> password) {
    if (!find(map, kEncryptedKeySetting)) return Status::success();
    auto record = stored_record(map);
    if (!record) {
        LOG.warn("⚠️ Stored key record cannot be read ({}) - it is replaced without a password check", record.error());
        return Status::success();
    }
    if (!password) return Status::failure("Current password required");
    auto matches = PrivateKeyEncryption::verify_password(*record, *password, legacy_pepper(map));
    if (!matches) return matches.take_error();
    if (!*matches) return Status::failure(kWrongPassword, core::ErrorKind::wrong_password);
    return Status::success();
}

// Rewrites a version 1 record as version 2 under the same password, unless
// the stored record changed meanwhile.
void upgrade_record(const KeyStorage& storage, const std::string& old_text, const solana::SecretBytes& key,
                    std::string_view password) {
    auto fresh = PrivateKeyEncryption::encrypt(key.text(), password, storage.limits);
    if (!fresh) {
        LOG.warn("⚠️ Stored key record not upgraded: {}", fresh.error());
        return;
    }
    const std::string text = fresh->to_json_text();
    auto written = update(storage, [&](SettingsMap& map) {
        const std::string* now = find(map, kEncryptedKeySetting);
        if (!now || *now != old_text) return Status::failure("the stored key changed meanwhile");
        drop_legacy_key(map);  // never written back anyway; wiped rather than just dropped
        map[kEncryptedKeySetting] = text;
        return Status::success();
    });
    if (written) {
        LOG.info("🔐 Stored key record upgraded to version {}", kCurrentKeyVersion);
    } else {
        LOG.warn("⚠️ Stored key record not upgraded: {}", written.error());
    }
}

}  // namespace

// Every entry of the name is wiped where it stands: the environment block
// the process started with is what /proc/<pid>/environ shows, and unsetenv
// only drops pointers to it. A parent may hand the name over more than once
// (getenv sees the first entry only), so the whole of environ is walked.
bool drop_legacy_key_from_environment() {
    const std::string_view name = kLegacyKeySetting;
    std::size_t found = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with(name) || text.size() == name.size() || text[name.size()] != '=') continue;
        char* value = *entry + name.size() + 1;
        sodium_memzero(value, std::strlen(value));
        ++found;
    }
    // glibc removes every entry of the name at once; a C library that
    // removes one per call gets one call per entry.
    for (std::size_t left = found; left > 0 && std::getenv(kLegacyKeySetting) != nullptr; --left) {
        ::unsetenv(kLegacyKeySetting);
    }
    return found > 0;
}

KeyPresence key_presence(const SettingsMap& map) {
    KeyPresence p;
    p.encrypted = find(map, kEncryptedKeySetting) != nullptr;
    const std::string* enabled = find(map, kEncryptionEnabledSetting);
    p.enabled = enabled && *enabled == "true";
    p.legacy = find(map, kLegacyKeySetting) != nullptr;
    return p;
}

void drop_legacy_key(SettingsMap& map) {
    auto it = map.find(kLegacyKeySetting);
    if (it == map.end()) return;
    wipe(it->second);
    map.erase(it);
}

Result<solana::SecretBytes> load_encrypted_private_key(const KeyStorage& storage, std::string_view password) {
    LOG.info("🔓 Loading encrypted private key...");
    auto map = load(storage);
    if (!map) return map.take_error();
    drop_legacy_key(*map);
    if (!key_presence(*map).enabled) {
        return core::Error{"Encryption is not enabled. Use legacy method or enable encryption first."};
    }
    auto record = stored_record(*map);
    if (!record) return record.take_error();
    auto key = PrivateKeyEncryption::decrypt(*record, password, legacy_pepper(*map));
    if (!key) return core::Error{"Failed to decrypt private key: " + key.error(), key.error_kind()};
    if (record->version != kCurrentKeyVersion) upgrade_record(storage, map->at(kEncryptedKeySetting), *key, password);
    LOG.info("✅ Private key decrypted successfully");
    return key;
}

Status save_encrypted_private_key(const KeyStorage& storage, std::string_view private_key, std::string_view password,
                                  std::optional<std::string_view> current_password) {
    LOG.info("🔐 Saving encrypted private key...");
    // A text that is no key, or a keypair that could only sign what verifies
    // against nothing, is refused now, not at the unlock or the first trade.
    if (auto usable = check_private_key_to_store(private_key); !usable) return usable;
    auto record = PrivateKeyEncryption::encrypt(private_key, password, storage.limits);
    if (!record) return Status::failure("Failed to encrypt private key: " + record.error());
    const std::string text = record->to_json_text();
    auto public_key = extract_public_key_for_storage(private_key);

    auto saved = update(storage, [&](SettingsMap& map) {
        const std::string_view proof = current_password ? *current_password : password;
        if (auto allowed = check_current_password(map, proof); !allowed) return allowed;
        drop_legacy_key(map);
        if (public_key) map[kPublicKeySetting] = *public_key;
        map[kEncryptedKeySetting] = text;
        map[kEncryptionEnabledSetting] = "true";
        return Status::success();
    });
    if (!saved) return saved;
    drop_legacy_key_from_environment();
    if (public_key) LOG.info("✅ Public key extracted and saved");
    LOG.info("✅ Private key encrypted and saved successfully");
    return Status::success();
}

Result<bool> verify_password(const KeyStorage& storage, std::string_view password) {
    auto map = load(storage);
    if (!map) return map.take_error();
    drop_legacy_key(*map);
    auto record = stored_record(*map);
    if (!record) return record.take_error();
    return PrivateKeyEncryption::verify_password(*record, password, legacy_pepper(*map));
}

Status change_encryption_password(const KeyStorage& storage, std::string_view old_password,
                                  std::string_view new_password) {
    LOG.info("🔄 Changing encryption password...");
    auto changed = update(storage, [&](SettingsMap& map) {
        auto record = stored_record(map);
        if (!record) return Status(record.take_error());
        auto key = PrivateKeyEncryption::decrypt(*record, old_password, legacy_pepper(map));
        if (!key) return Status::failure("Failed to change password: " + key.error(), key.error_kind());
        auto fresh = PrivateKeyEncryption::encrypt(key->text(), new_password, storage.limits);
        if (!fresh) return Status::failure("Failed to change password: " + fresh.error());
        drop_legacy_key(map);  // never written back anyway; wiped rather than just dropped
        map[kEncryptedKeySetting] = fresh->to_json_text();
        return Status::success();
    });
    if (!changed) return changed;
    LOG.info("✅ Encryption password changed successfully");
    return Status::success();
}

Status migrate_to_encrypted_storage(const KeyStorage& storage, std::string_view password) {
    LOG.info("🔄 Migrating unencrypted private key to encrypted format...");
    auto map = load(storage);
    if (!map) return map.take_error();
    const std::string* legacy = find(*map, kLegacyKeySetting);
    if (!legacy) return Status::failure("No unencrypted private key found to migrate");
    if (find(*map, kEncryptedKeySetting)) {
        drop_legacy_key(*map);
        return Status::failure("Encrypted key already exists. Migration not needed.");
    }
    auto saved = save_encrypted_private_key(storage, *legacy, password);
    drop_legacy_key(*map);
    if (!saved) return saved;
    // The save dropped the plain key already; this makes sure of it even if
    // another writer put one back in between.
    auto dropped = storage.settings.update([](SettingsMap& m) {
        drop_legacy_key(m);
        return Status::success();
    });
    if (!dropped) return dropped;
    drop_legacy_key_from_environment();
    LOG.info("✅ Migration to encrypted format completed successfully");
    return Status::success();
}

Status remove_encrypted_private_key(const KeyStorage& storage, std::optional<std::string_view> password) {
    LOG.info("🗑️ Removing encrypted private key...");
    auto removed = update(storage, [&](SettingsMap& map) {
        if (auto allowed = check_current_password(map, password); !allowed) return allowed;
        map.erase(kEncryptedKeySetting);
        drop_legacy_key(map);
        map.erase(kEncryptionEnabledSetting);
        return Status::success();
    });
    if (!removed) return removed;
    drop_legacy_key_from_environment();
    LOG.info("✅ Encrypted private key removed successfully");
    return Status::success();
}

}  // namespace vexarin::wallet
