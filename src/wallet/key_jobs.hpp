// Key storage operations run on the blocking pool (each Argon2id derivation
// takes a good fraction of a second and must not hold a runtime thread).
// The secrets move into the job and are wiped there when it ends.
#pragma once

#include <optional>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "wallet/key_storage.hpp"
#include "wallet/secure_text.hpp"

namespace vexarin::wallet {

core::Task<core::Result<SecureText>> load_key_job(KeyStorage storage, SecureText password);
core::Task<core::Status> save_key_job(KeyStorage storage, SecureText private_key, SecureText password,
                                      std::optional<SecureText> current_password);
core::Task<core::Result<bool>> verify_password_job(KeyStorage storage, SecureText password);
core::Task<core::Status> change_password_job(KeyStorage storage, SecureText old_password, SecureText new_password);
core::Task<core::Status> migrate_job(KeyStorage storage, SecureText password);
core::Task<core::Status> remove_key_job(KeyStorage storage, std::optional<SecureText> password);

// A command argument moved into secure memory; the plain string is wiped.
SecureText take_secret(std::string& text);
std::optional<SecureText> take_secret(std::optional<std::string>& text);

}  // namespace vexarin::wallet
