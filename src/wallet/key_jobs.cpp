#include "wallet/key_jobs.hpp"

#include <utility>

#include "core/blocking_pool.hpp"

namespace vexarin::wallet {
namespace {

std::optional<std::string_view> view_of(const std::optional<solana::SecretBytes>& text) {
    if (!text) return std::nullopt;
    return text->text();
}

}  // namespace

solana::SecretBytes take_secret(std::string& text) {
    solana::SecretBytes secret = solana::SecretBytes::copy_of(std::string_view(text));
    wipe(text);
    return secret;
}

std::optional<solana::SecretBytes> take_secret(std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return take_secret(*text);
}

core::Task<core::Result<solana::SecretBytes>> load_key_job(KeyStorage storage, solana::SecretBytes password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return load_encrypted_private_key(storage, password.text());
    });
}

core::Task<core::Status> save_key_job(KeyStorage storage, solana::SecretBytes private_key, solana::SecretBytes password,
                                      std::optional<solana::SecretBytes> current_password) {
    return core::blocking_pool().run([storage = std::move(storage), key = std::move(private_key),
                                      password = std::move(password), current = std::move(current_password)] {
        return save_encrypted_private_key(storage, key.text(), password.text(), view_of(current));
    });
}

core::Task<core::Result<bool>> verify_password_job(KeyStorage storage, solana::SecretBytes password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return verify_password(storage, password.text());
    });
}

core::Task<core::Status> change_password_job(KeyStorage storage, solana::SecretBytes old_password, solana::SecretBytes new_password) {
    return core::blocking_pool().run(
        [storage = std::move(storage), old_pw = std::move(old_password), new_pw = std::move(new_password)] {
            return change_encryption_password(storage, old_pw.text(), new_pw.text());
        });
}

core::Task<core::Status> migrate_job(KeyStorage storage, solana::SecretBytes password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return migrate_to_encrypted_storage(storage, password.text());
    });
}

core::Task<core::Status> remove_key_job(KeyStorage storage, std::optional<solana::SecretBytes> password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return remove_encrypted_private_key(storage, view_of(password));
    });
}

}  // namespace vexarin::wallet
