/*
 * Runs the open-trade count, the optional balance write and the settings save in one transaction
 * on the same connection, and goes on to the writes only when the count is zero.
 */
#include "database/mode_switch_save.hpp"

#include <cmath>
#include <utility>

#include "core/number_text.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "database/trade_queries.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {

core::Result<ModeSwitchSave> save_mode_switch(Database& db, const model::GlobalTradingConfig& config,
                                              std::optional<double> real_initial_balance) {
    ModeSwitchSave outcome;
    auto done = sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        auto open = get_open_trades_count(db);
        if (!open) return core::Status::failure(open.error());
        outcome.open_trades = *open;
        // A refusal ends as a success with nothing written, so the caller has to look at
        // open_trades and not only at whether the call succeeded.
        if (outcome.open_trades > 0) return core::Status::success();

        if (real_initial_balance) {
            if (!std::isfinite(*real_initial_balance)) {
                outcome.balance_error = "Initial balance must be a finite number";
            } else if (auto stored = db.set_config(REAL_INITIAL_BALANCE_KEY, core::format_float(*real_initial_balance));
                       !stored) {
                outcome.balance_error = stored.error();
            }
        }
        // Only this status decides the transaction: if the settings save fails, the whole call
        // fails and a noted balance_error is dropped with the outcome.
        return db.save_global_trading_config(config);
    });
    if (!done) return done.take_error();
    return outcome;
}

}  // namespace vexarin::database
