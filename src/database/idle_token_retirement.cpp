/*
 * Asks whether the token has traded and, if not, deletes it in the same transaction, reporting
 * either a kept token or the deletion's counts.
 */
#include "database/idle_token_retirement.hpp"

#include <span>

#include "database/mint_list_cleanup.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/sql.hpp"

namespace vexarin::database {

core::Result<IdleTokenRetirement> retire_idle_token(Database& db, const std::string& mint, std::int64_t since_ms) {
    IdleTokenRetirement outcome;
    auto done = sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        auto traded = mint_traded_since(db, mint, since_ms);
        if (!traded) return traded.take_error();
        if (*traded) {
            outcome.kept = true;
            return {};
        }
        auto counts = cleanup_tokens_by_mint_list(db, std::span<const std::string>(&mint, 1));
        if (!counts) return counts.take_error();
        outcome.counts = *counts;
        return {};
    });
    // The lambda fills outcome by reference, so it is returned only once the transaction reports
    // success; counts from a failed one are dropped.
    if (!done) return done.take_error();
    return outcome;
}

}  // namespace vexarin::database
