#include "wallet/key_jobs.hpp"

#include <type_traits>
#include <utility>

#include "core/blocking_pool.hpp"

namespace vexarin::wallet {
namespace {

std::optional<std::string_view> view_of(const std::optional<solana::SecretBytes>& text) {
    if (!text) return std::nullopt;
    return text->text();
}

// Every operation that checks a password answers a wrong one with an error
// of kind wrong_password (the cipher's, behind the operation's own prefix).
template <typename T>
PasswordOutcome outcome_of(const core::Result<T>& result) {
    if (!result) {
        return result.error_kind() == core::ErrorKind::wrong_password ? PasswordOutcome::wrong : PasswordOutcome::unproven;
    }
    if constexpr (std::is_same_v<T, bool>) {
        return *result ? PasswordOutcome::right : PasswordOutcome::wrong;
    } else {
        return PasswordOutcome::right;
    }
}

// Runs `work` on the blocking pool inside a turn of the storage's gate. The
// turn goes into the pool with the work and ends there, after the outcome is
// recorded: an awaiter that gives up early does not let the next derivation
// start while this one still runs.
template <typename R, typename F>
core::Task<R> run_in_turn(std::shared_ptr<PasswordGate> gate, F work) {
    auto turn = co_await gate->enter();
    if (!turn) co_return R(turn.take_error());
    // A named job: the closure that owns the secrets is not a temporary of
    // the co_await expression.
    auto job = [gate, work = std::move(work), held = std::move(*turn)]() mutable {
        R result = work();
        gate->record(outcome_of(result));
        held.unlock();
        return result;
    };
    co_return co_await core::blocking_pool().run(std::move(job));
}

std::shared_ptr<PasswordGate> gate_of(const KeyStorage& storage) {
    return storage.gate ? storage.gate : shared_password_gate();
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
    return run_in_turn<core::Result<solana::SecretBytes>>(
        gate_of(storage), [storage, password = std::move(password)] { return load_encrypted_private_key(storage, password.text()); });
}

core::Task<core::Status> save_key_job(KeyStorage storage, solana::SecretBytes private_key, solana::SecretBytes password,
                                      std::optional<solana::SecretBytes> current_password) {
    return run_in_turn<core::Status>(gate_of(storage), [storage, key = std::move(private_key), password = std::move(password),
                                               current = std::move(current_password)] {
        return save_encrypted_private_key(storage, key.text(), password.text(), view_of(current));
    });
}

core::Task<core::Result<bool>> verify_password_job(KeyStorage storage, solana::SecretBytes password) {
    return run_in_turn<core::Result<bool>>(
        gate_of(storage), [storage, password = std::move(password)] { return verify_password(storage, password.text()); });
}

core::Task<core::Status> change_password_job(KeyStorage storage, solana::SecretBytes old_password,
                                             solana::SecretBytes new_password) {
    return run_in_turn<core::Status>(
        gate_of(storage), [storage, old_pw = std::move(old_password), new_pw = std::move(new_password)] {
            return change_encryption_password(storage, old_pw.text(), new_pw.text());
        });
}

core::Task<core::Status> migrate_job(KeyStorage storage, solana::SecretBytes password) {
    return run_in_turn<core::Status>(gate_of(storage), [storage, password = std::move(password)] {
        return migrate_to_encrypted_storage(storage, password.text());
    });
}

core::Task<core::Status> remove_key_job(KeyStorage storage, std::optional<solana::SecretBytes> password) {
    return run_in_turn<core::Status>(
        gate_of(storage), [storage, password = std::move(password)] { return remove_encrypted_private_key(storage, view_of(password)); });
}

}  // namespace vexarin::wallet
