#include "trading/account_close.hpp"

#include <utility>

#include "core/text.hpp"
#include "database/ledger_store.hpp"
#include "database_pool/pool.hpp"
#include "strategy/strategy_text.hpp"
#include "swap/token_accounts.hpp"
#include "swap/unanswered_swap.hpp"

namespace vexarin::trading {

core::Task<void> finish_account_close(AccountCloseFinish finish, core::Result<std::string> closed) {
    if (!closed) {
        strategy::console_line("⚠️ [CLOSE-ACCOUNT] Failed to close ATA: {}", closed.error());
        strategy::console_write("   You can manually close it later using your wallet");
        co_return;
    }
    if (*closed == swap::ALREADY_CLOSED) {
        strategy::console_write("   ℹ️ ATA was already closed or never existed");
        co_return;
    }
    strategy::console_write("   ✅ ATA closed! Recovered ~0.002 SOL");
    strategy::console_line("   View: https://solscan.io/tx/{}", core::log_text(*closed));
    if (finish.pool) {
        auto booking = swap::book_untraded_fee(*finish.pool, finish.transaction_fee,
                                               database::UntradedFee::account_close, *closed,
                                               std::move(finish.trade_id));
        co_await std::move(booking);
    } else {
        strategy::console_line("⚠️ [POST-CLOSE] The fee of account close {} is not booked: the database is not available",
                               core::log_text(*closed));
    }
    // The rent came back to the wallet with the close: the balance read after
    // the sale is short by it until it is read again.
    if (!finish.refresh_balance) co_return;
    strategy::console_write("💰 [POST-CLOSE] Refreshing RPC balance to reflect recovered rent...");
    auto refreshing = finish.refresh_balance();
    const core::Status refreshed = co_await std::move(refreshing);
    if (refreshed) {
        strategy::console_write("✅ [POST-CLOSE] RPC balance refreshed successfully");
    } else {
        strategy::console_line("⚠️ [POST-CLOSE] Failed to refresh RPC balance: {}", refreshed.error());
    }
}

}  // namespace vexarin::trading
