// What the closes of a trade at a sell price share besides the settlement
// (database/trade_settlement.hpp): the stored figures a close reads, the
// final highest change and the token's signals at the sell.
#pragma once

#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::database::closing {

// The stored highest change and image a close carries over, read strictly:
// a highest change that is not a number fails the read (sql::NO_ROWS_ERROR
// when no trade has the id).
struct StoredHighs {
    double max_change_pct = 0.0;
    std::optional<std::string> image;
};
core::Result<StoredHighs> read_highs(SQLite::Database& db, std::string_view trade_id);

// A close at a price values the holding from the stored buy price and
// amount: both must read as numbers (the column-type error otherwise).
core::Status check_buy_figures(SQLite::Database& db, std::string_view trade_id);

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
