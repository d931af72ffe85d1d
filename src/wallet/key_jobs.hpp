// Key storage operations run on the blocking pool (each Argon2id derivation
// takes a good fraction of a second and must not hold a runtime thread), one
// at a time: each takes a turn of the storage's PasswordGate first (and may be
// refused with "Too many password attempts at once, try again"), and what it
// proved about the password sets the gate's retry delay. The secrets move
// into the job and are wiped there when it ends.
#pragma once

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "wallet/key_storage.hpp"
#include "wallet/wipe.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::wallet {

core::Task<core::Result<solana::SecretBytes>> load_key_job(KeyStorage storage, solana::SecretBytes password);
core::Task<core::Status> save_key_job(KeyStorage storage, solana::SecretBytes private_key, solana::SecretBytes password,
                                      std::optional<solana::SecretBytes> current_password);
core::Task<core::Result<bool>> verify_password_job(KeyStorage storage, solana::SecretBytes password);
core::Task<core::Status> change_password_job(KeyStorage storage, solana::SecretBytes old_password, solana::SecretBytes new_password);
core::Task<core::Status> migrate_job(KeyStorage storage, solana::SecretBytes password);
core::Task<core::Status> remove_key_job(KeyStorage storage, std::optional<solana::SecretBytes> password);

// A command argument moved into secure memory; the plain string is wiped.
solana::SecretBytes take_secret(std::string& text);
std::optional<solana::SecretBytes> take_secret(std::optional<std::string>& text);

}  // namespace vexarin::wallet
