// What the closes of a trade at a sell price share: the cancellation of
// pending take-profit steps inside a close's transaction, the stored figures
// a close reads, the final highest change and the token's signals at the
// sell.
#pragma once

#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database::closing {

// Run inside a close's transaction, before the close itself. Fails with
// sql::NO_ROWS_ERROR for an unknown id and with "Trade {id} is already
// closed" for a closed one, changing nothing. Otherwise marks every
// "pending" step "cancelled" and stores the list again. A step list that is
// NULL or not a list of steps is logged and left as stored: the close goes
// on as if the trade had no steps.
core::Status cancel_pending_steps(SQLite::Database& db, std::string_view trade_id);

// What a close at a sell price needs of the stored trade, read strictly: a
// buy price, amount or highest change that is not a number fails the read
// (sql::NO_ROWS_ERROR when no trade has the id).
struct PricedRow {
    double buy_price = 0.0;
    double amount_sol = 0.0;
    double max_change_pct = 0.0;
    std::optional<std::string> image;
};
core::Result<PricedRow> read_priced_row(SQLite::Database& db, std::string_view trade_id);

// The larger of the stored highest change and the closing change; the
// closing change alone when the stored value is not finite, the stored value
// when the change is NaN.
double final_max_change(double stored_max, double change);

// The token cache's composite score and MACD signal at the sell; both empty
// when the token is not cached.
struct SellSignals {
    std::optional<double> score;
    std::optional<std::string> macd_signal;
};
SellSignals sell_signals(const std::optional<model::LiveTokenData>& token);

}  // namespace vexarin::database::closing
