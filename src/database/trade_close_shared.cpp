/*
 * Supplies a close with the trade's stored figures and works out the values it records. In
 * close_trade_sync_with_fees, read_highs runs inside the transaction, and its highest change later
 * meets the closing change in final_max_change. Both reads use the caller's connection, so they
 * see what its open transaction has written.
 */
#include "database/trade_close_shared.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>

#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"

namespace vexarin::database::closing {

core::Result<StoredHighs> read_highs(SQLite::Database& db, std::string_view trade_id) {
    try {
        SQLite::Statement q(db, "SELECT max_change_pct, image FROM trades WHERE id = ?1");
        q.bind(1, std::string(trade_id));
        if (!q.executeStep()) return sql::no_rows_error();
        const StatementCells cells(q);
        auto max_change = read_real_cell(cells, 0);
        if (!max_change) return max_change.take_error();
        auto image = read_optional_text_cell(cells, 1);
        if (!image) return image.take_error();
        return StoredHighs{*max_change, std::move(*image)};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Status check_buy_figures(SQLite::Database& db, std::string_view trade_id) {
    try {
        SQLite::Statement q(db, "SELECT buy_price, amount_sol FROM trades WHERE id = ?1");
        q.bind(1, std::string(trade_id));
        if (!q.executeStep()) return sql::no_rows_error();
        const StatementCells cells(q);
        // The values are dropped; only whether both can be read matters.
        for (int i = 0; i < 2; ++i) {
            auto value = read_real_cell(cells, i);
            if (!value) return value.take_error();
        }
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

double final_max_change(double stored_max, double change) {
    // This test must come first: std::max with a stored NaN would return the NaN. A stored 40 with
    // a closing change of 25 gives 40.
    if (!std::isfinite(stored_max)) return change;
    if (std::isnan(change)) return stored_max;
    return std::max(stored_max, change);
}

SellSignals sell_signals(const std::optional<model::LiveTokenData>& token) {
    if (!token) return {};
    return SellSignals{token->comprehensive_score, token->macd_signal};
}

}  // namespace vexarin::database::closing
