#include "wallet/key_jobs.hpp"

#include <utility>

#include "core/blocking_pool.hpp"

namespace vexarin::wallet {
namespace {

std::optional<std::string_view> view_of(const std::optional<SecureText>& text) {
    if (!text) return std::nullopt;
    return text->view();
}

}  // namespace

SecureText take_secret(std::string& text) {
    SecureText secret = SecureText::from(text);
    wipe(text);
    return secret;
}

std::optional<SecureText> take_secret(std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return take_secret(*text);
}

core::Task<core::Result<SecureText>> load_key_job(KeyStorage storage, SecureText password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return load_encrypted_private_key(storage, password.view());
    });
}

core::Task<core::Status> save_key_job(KeyStorage storage, SecureText private_key, SecureText password,
                                      std::optional<SecureText> current_password) {
    return core::blocking_pool().run([storage = std::move(storage), key = std::move(private_key),
                                      password = std::move(password), current = std::move(current_password)] {
        return save_encrypted_private_key(storage, key.view(), password.view(), view_of(current));
    });
}

core::Task<core::Result<bool>> verify_password_job(KeyStorage storage, SecureText password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return verify_password(storage, password.view());
    });
}

core::Task<core::Status> change_password_job(KeyStorage storage, SecureText old_password, SecureText new_password) {
    return core::blocking_pool().run(
        [storage = std::move(storage), old_pw = std::move(old_password), new_pw = std::move(new_password)] {
            return change_encryption_password(storage, old_pw.view(), new_pw.view());
        });
}

core::Task<core::Status> migrate_job(KeyStorage storage, SecureText password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return migrate_to_encrypted_storage(storage, password.view());
    });
}

core::Task<core::Status> remove_key_job(KeyStorage storage, std::optional<SecureText> password) {
    return core::blocking_pool().run([storage = std::move(storage), password = std::move(password)] {
        return remove_encrypted_private_key(storage, view_of(password));
    });
}

}  // namespace vexarin::wallet
