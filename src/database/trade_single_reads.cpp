#include "database/trade_single_reads.hpp"

#include <SQLiteCpp/Statement.h>

#include <functional>

#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"

namespace vexarin::database {
namespace {

// Runs `sql` with the trade id as ?1 and reads the first row with `read`.
template <typename T>
core::Result<T> read_one(Database& db, const char* sql, std::string_view trade_id,
                         const std::function<core::Result<T>(const RowCells&)>& read) {
    try {
        auto lent_q = db.statement(sql);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(trade_id));
        if (!q.executeStep()) return sql::no_rows_error();
        return read(StatementCells(q));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

core::Result<std::string> get_trade_mint(Database& db, std::string_view trade_id) {
    return read_one<std::string>(db, "SELECT mint FROM trades WHERE id = ?1", trade_id,
                                 [](const RowCells& row) { return read_text_cell(row, 0); });
}

core::Result<std::int64_t> get_trade_open_date(Database& db, std::string_view trade_id) {
    return read_one<std::int64_t>(db, "SELECT open_date FROM trades WHERE id = ?1", trade_id,
                                  [](const RowCells& row) { return read_integer_cell(row, 0); });
}

core::Result<double> get_trade_amount_sol(Database& db, std::string_view trade_id) {
    return read_one<double>(db, "SELECT amount_sol FROM trades WHERE id = ?1", trade_id,
                            [](const RowCells& row) { return read_real_cell(row, 0); });
}

core::Result<TradeStepFigures> get_trade_step_figures(Database& db, std::string_view trade_id) {
    constexpr const char* kSql =
        "SELECT buy_price, amount_sol,\n"
        "COALESCE(original_token_amount, 0.0),\n"
        "COALESCE(remaining_token_amount, 0.0),\n"
        "COALESCE(max_change_pct, 0.0)\n"
        "FROM trades WHERE id = ?1";
    return read_one<TradeStepFigures>(db, kSql, trade_id, [](const RowCells& row) -> core::Result<TradeStepFigures> {
        TradeStepFigures f;
        double* const targets[] = {&f.buy_price, &f.amount_sol, &f.original_token_amount,
                                   &f.remaining_token_amount, &f.max_change_pct};
        for (int i = 0; i < 5; ++i) {
            auto v = read_real_cell(row, i);
            if (!v) return v.take_error();
            *targets[i] = *v;
        }
        return f;
    });
}

}  // namespace vexarin::database
