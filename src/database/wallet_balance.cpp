/*
 * Fetches the cached key, awaits the answer for it and reads the number from the JSON; each failed
 * step logs and gives 0.0, so the caller cannot tell a failure from an empty wallet.
 */
#include "database/wallet_balance.hpp"

#include "core/log.hpp"
#include "core/number_text.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::wallet_balance"};

}  // namespace

core::Task<double> read_wallet_balance(WalletBalanceSource& source) {
    auto key = source.cached_public_key();
    if (!key) {
        LOG.warn("⚠️ Wallet not unlocked, cannot get real balance");
        co_return 0.0;
    }
    // The source is held by reference across this wait, so it must outlive the task.
    auto answer = co_await source.get_wallet_balance(std::move(*key));
    if (!answer) {
        LOG.error("❌ Failed to get wallet balance: {}", answer.error());
        co_return 0.0;
    }
    auto balance = core::get_f64(*answer, "sol_balance");
    if (!balance) {
        LOG.warn("⚠️ No sol_balance in response, returning 0.0");
        co_return 0.0;
    }
    LOG.info("💰 Retrieved real wallet balance: {} SOL", core::format_float(*balance));
    co_return *balance;
}

}  // namespace vexarin::database
