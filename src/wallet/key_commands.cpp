/*
 * Registers the wallet key commands and turns storage results into their answers. A handler that
 * works on the stored key moves each password or key text into SecretBytes, which wipes the plain
 * string, then awaits one job; the job takes its turn at the password gate and runs on the
 * blocking pool. Failures come back as the job's message behind the command's prefix. The status
 * and presence queries bypass the gate and read the settings directly.
 */
#include "wallet/key_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "shell/router.hpp"
#include "wallet/key_jobs.hpp"
#include "wallet/public_key.hpp"

namespace vexarin::wallet {
namespace {

using core::Json;
using core::Result;
using core::Status;
using core::Task;

// The operation's message behind the command's own prefix.
Result<std::string> answer(const Status& status, const char* prefix, const char* success) {
    // Only the message is carried over, not the error kind. The job has already reported the kind
    // to the password gate, so the retry delay does not depend on this answer.
    if (!status) return core::Error{prefix + status.error()};
    return std::string(success);
}

// A missing loader and a failed load both give an empty map, so callers report "no key" rather
// than an error.
SettingsMap settings_or_empty(const KeySettings& settings) {
    auto map = settings.load ? settings.load() : Result<SettingsMap>(SettingsMap{});
    if (!map) return {};
    return std::move(*map);
}

// The presence flags; the legacy key's text is wiped before the map goes.
KeyPresence presence_of(const KeySettings& settings) {
    // The flags are read before the drop, which erases the entry: the other way round, legacy
    // would come out false. Only this loaded map changes; nothing is written back.
    SettingsMap map = settings_or_empty(settings);
    const KeyPresence p = key_presence(map);
    drop_legacy_key(map);
    return p;
}

}  // namespace

core::OrderedJson encryption_status(const KeySettings& settings) {
    SettingsMap map = settings_or_empty(settings);
    const KeyPresence p = key_presence(map);
    Json public_key = nullptr;
    // The stored public key wins. Without one it is derived from the legacy key, and if that text
    // yields none the answer stays null.
    if (auto it = map.find(kPublicKeySetting); it != map.end()) {
        public_key = it->second;
    } else if (auto legacy = map.find(kLegacyKeySetting); legacy != map.end()) {
        if (auto derived = extract_public_key_for_storage(legacy->second)) public_key = *derived;
    }
    // Comes after the derivation above, which reads the legacy text in place in this map.
    drop_legacy_key(map);
    core::OrderedJson status = core::OrderedJson::object();
    status["encryption_enabled"] = p.enabled;
    status["has_encrypted_key"] = p.encrypted;
    status["has_legacy_key"] = p.legacy;
    // With both a legacy and an encrypted key this is false, because migration refuses to run over
    // an existing encrypted record.
    status["migration_needed"] = p.legacy && !p.encrypted;
    status["public_key"] = public_key;
    // A record without the enabled flag gives has_encrypted_key true but secure_storage false;
    // loading the key is refused in that state too.
    status["secure_storage"] = p.encrypted && p.enabled;
    return status;
}

// Handlers that need the services capture the shared_ptr by value, so the services live at least
// as long as those handlers.
void register_key_commands(shell::CommandRouter& router, std::shared_ptr<const WalletServices> services) {
    router.add_async(
        "save_encrypted_private_key", {"privateKey", "password", "currentPassword"},
        [services](std::string key, std::string password,
                   std::optional<std::string> current) -> Task<Result<std::string>> {
            // An absent currentPassword stays empty, and the storage then tries the new password
            // as proof against a key already stored.
            auto task = save_key_job(services->storage, take_secret(key), take_secret(password), take_secret(current));
            auto saved = co_await std::move(task);
            co_return answer(saved, "Failed to save encrypted private key: ",
                             "Private key encrypted and saved successfully");
        });
    // Proves the password and names the wallet it opens. The decrypted key
    // never leaves the agent: a page that needs it for trading unlocks the
    // wallet instead, which keeps the key here.
    router.add_async("load_encrypted_private_key", {"password"},
                     [services](std::string password) -> Task<Result<std::string>> {
                         auto task = load_key_job(services->storage, take_secret(password));
                         auto key = co_await std::move(task);
                         if (!key) co_return core::Error{"Failed to load encrypted private key: " + key.error()};
                         // The decrypted key stays in SecretBytes and only the derived public key
                         // is returned. A text that decrypts but yields no public key is reported
                         // as a load failure.
                         auto public_key = extract_public_key(key->text());
                         if (!public_key) {
                             co_return core::Error{"Failed to load encrypted private key: " + public_key.error()};
                         }
                         co_return std::move(*public_key);
                     });
    router.add_async("verify_encryption_password", {"password"},
                     [services](std::string password) -> Task<Result<bool>> {
                         auto task = verify_password_job(services->storage, take_secret(password));
                         auto verified = co_await std::move(task);
                         if (!verified) co_return core::Error{"Failed to verify password: " + verified.error()};
                         // A wrong password is the value false, not an error; errors are left for
                         // cases such as a missing record or a refused turn at the gate.
                         co_return *verified;
                     });
    router.add_async("change_encryption_password", {"oldPassword", "newPassword"},
                     [services](std::string old_password, std::string new_password) -> Task<Result<std::string>> {
                         auto old_pw = take_secret(old_password);
                         auto new_pw = take_secret(new_password);
                         // Both strings are already wiped when this returns early. A short
                         // password is refused before the gate, so it costs no turn and no
                         // derivation. Code points count, not bytes: "пароль1" is 13 bytes but 7
                         // characters, and is refused.
                         if (count_code_points(new_pw.text()) < kMinPasswordChars) {
                             co_return core::Error{"New password must be at least 8 characters"};
                         }
                         auto task = change_password_job(services->storage, std::move(old_pw), std::move(new_pw));
                         auto changed = co_await std::move(task);
                         co_return answer(changed, "Failed to change encryption password: ",
                                          "Encryption password changed successfully");
                     });
    router.add_async("migrate_to_encrypted_storage", {"password"},
                     [services](std::string password) -> Task<Result<std::string>> {
                         auto pw = take_secret(password);
                         // Checked before the job, so this refusal comes without the migration
                         // prefix and whether or not there is a key to migrate.
                         if (count_code_points(pw.text()) < kMinPasswordChars) {
                             co_return core::Error{"Password must be at least 8 characters"};
                         }
                         auto task = migrate_job(services->storage, std::move(pw));
                         auto migrated = co_await std::move(task);
                         co_return answer(migrated, "Failed to migrate to encrypted storage: ",
                                          "Successfully migrated to encrypted storage");
                     });
    router.add_async("remove_encrypted_private_key", {"password"},
                     [services](std::optional<std::string> password) -> Task<Result<std::string>> {
                         // Without a password the removal still succeeds when no record is stored
                         // or the record cannot be parsed; a readable one answers "Current
                         // password required".
                         auto task = remove_key_job(services->storage, take_secret(password));
                         auto removed = co_await std::move(task);
                         co_return answer(removed, "Failed to remove encrypted private key: ",
                                          "Encrypted private key removed successfully");
                     });
    router.add_async("get_encryption_status", [services]() -> Task<core::OrderedJson> {
        // No gate turn is taken, so a status query does not wait behind a running derivation.
        co_return encryption_status(services->storage.settings);
    });
    router.add_async("extract_public_key", {"privateKey"}, [](std::string key) -> Task<Result<Json>> {
        // Works on the argument alone, without storage or gate, and passes the error on without a
        // prefix.
        auto secret = take_secret(key);
        auto public_key = extract_public_key(secret.text());
        if (!public_key) co_return public_key.take_error();
        co_return Json{{"publicKey", *public_key}};
    });
    // Passwords and key texts come in: the router and the transport wipe
    // their copies once the answer is made and sent.
    for (const char* name : {"save_encrypted_private_key", "load_encrypted_private_key", "verify_encryption_password",
                             "change_encryption_password", "migrate_to_encrypted_storage",
                             "remove_encrypted_private_key", "extract_public_key"}) {
        // A new command that takes a password or key must be added to this list; the status and
        // presence queries take no arguments.
        router.mark_secret(name);
    }
    router.add_async("has_legacy_private_key", [services]() -> Task<bool> {
        const KeyPresence p = presence_of(services->storage.settings);
        // The same condition as migration_needed in the status object.
        co_return p.legacy && !p.encrypted;
    });
    router.add_async("has_encrypted_private_key", [services]() -> Task<bool> {
        const KeyPresence p = presence_of(services->storage.settings);
        co_return p.encrypted && p.enabled;
    });
}

}  // namespace vexarin::wallet
