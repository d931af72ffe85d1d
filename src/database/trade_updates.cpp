#include "database/trade_updates.hpp"

#include <SQLiteCpp/Statement.h>

#include <set>

#include "core/wall_clock.hpp"
#include "core/precise_decimal.hpp"
#include "database/bind_optional.hpp"
#include "database/bound_statement.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"

namespace vexarin::database {
namespace {

struct OpenTradeRow {
    std::string id;
    std::string mint;
    double amount_sol = 0.0;
    double current_price = 0.0;
    double buy_price = 0.0;
};

core::Result<OpenTradeRow> read_open_trade(const RowCells& row) {
    OpenTradeRow r;
    auto id = read_text_cell(row, 0);
    if (!id) return id.take_error();
    auto mint = read_text_cell(row, 1);
    if (!mint) return mint.take_error();
    auto status = read_text_cell(row, 2);
    if (!status) return status.take_error();
    r.id = std::move(id).value();
    r.mint = std::move(mint).value();
    double* const targets[] = {&r.amount_sol, &r.current_price, &r.buy_price};
    for (int i = 0; i < 3; ++i) {
        auto v = read_real_cell(row, i + 3);
        if (!v) return v.take_error();
        *targets[i] = *v;
    }
    return r;
}

}  // namespace

core::Status update_trade_record(Database& db, const model::TradeRecord& t) {
    try {
        SQLite::Statement q(db.connection(),
                            "UPDATE trades SET sell_price = ?1, close_date = ?2, status = ?3, pnl = ?4,\n"
                            "change_pct = ?5, realized_pnl = ?6, remaining_token_amount = ?7,\n"
                            "total_sold_sol = ?8, steps_json = ?9\n"
                            "WHERE id = ?10");
        sql::bind_optional(q, 1, t.sell_price);
        sql::bind_optional(q, 2, t.close_date);
        q.bind(3, t.status);
        q.bind(4, t.pnl);
        q.bind(5, t.change_pct);
        q.bind(6, t.realized_pnl);
        q.bind(7, t.remaining_token_amount);
        q.bind(8, t.total_sold_sol);
        q.bind(9, model::steps_to_json_text(t.steps));
        q.bind(10, t.id);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return core::Status::failure(e.what());
    }
}

core::Result<std::uint64_t> delete_trade_by_id(Database& db, std::string_view trade_id) {
    try {
        SQLite::Statement q(db.connection(), "DELETE FROM trades WHERE id = ?1");
        q.bind(1, std::string(trade_id));
        return static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

core::Result<std::vector<std::string>> auto_close_blocked_trades(Database& db,
                                                                 const std::vector<std::string>& keep_mints) {
    const std::set<std::string> keep(keep_mints.begin(), keep_mints.end());
    SQLite::Database& c = db.connection();
    std::vector<OpenTradeRow> rows;
    try {
        SQLite::Statement q(c,
                            "SELECT id, mint, status, amount_sol, current_price, buy_price\n"
                            "FROM trades WHERE status IN ('open', 'partial')");
        while (q.executeStep()) {
            auto row = read_open_trade(StatementCells(q));
            if (!row) return row.take_error();
            rows.push_back(std::move(row).value());
        }
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }

    std::vector<std::string> closed;
    try {
        // The status guard: the application object's own connection may have
        // closed the trade since the read, and its close must stand.
        SQLite::Statement u(c,
                            "UPDATE trades SET status = 'closed', pnl = ?1, close_date = ?2,\n"
                            "close_reason = 'auto_closed_radar_inactive'\n"
                            "WHERE id = ?3 AND status IN ('open', 'partial')");
        for (const auto& row : rows) {
            if (!keep.empty() && keep.contains(row.mint)) continue;
            const double pnl = core::calculate_pnl(row.current_price, row.buy_price, row.amount_sol);
            u.reset();
            u.bind(1, pnl);
            u.bind(2, static_cast<std::int64_t>(core::now_millis()));
            u.bind(3, row.id);
            if (u.exec() > 0) closed.push_back(row.id);
        }
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
    return closed;
}

core::Result<std::uint64_t> update_trade_current_price(Database& db, std::string_view trade_id, double price,
                                                       double change_pct) {
    return sql::run_bound(db.connection(),
                          "UPDATE trades SET\ncurrent_price = ?1,\nchange_pct = ?2,\npnl = amount_sol * (?2 / 100.0),\n"
                          "max_change_pct = MAX(max_change_pct, ?2)\nWHERE id = ?3 AND status IN ('open','partial')",
                          price, change_pct, std::string(trade_id));
}

core::Result<std::uint64_t> update_partial_trade(Database& db, const model::TradeRecord& t) {
    return sql::run_bound(db.connection(),
                          "UPDATE trades SET\nstatus = ?1,\nrealized_pnl = ?2,\nremaining_token_amount = ?3,\n"
                          "total_sold_sol = ?4\nWHERE id = ?5",
                          t.status, t.realized_pnl, t.remaining_token_amount, t.total_sold_sol, t.id);
}

core::Result<std::uint64_t> raise_max_change_pct(Database& db, std::string_view trade_id, double value) {
    return sql::run_bound(db.connection(),
                          "UPDATE trades SET max_change_pct = ?1 WHERE id = ?2 AND status IN ('open', 'partial') "
                          "AND max_change_pct < ?1",
                          value, std::string(trade_id));
}

core::Result<std::uint64_t> raise_max_change_pct_by_mint(Database& db, std::string_view mint, double value) {
    return sql::run_bound(db.connection(),
                          "UPDATE trades SET max_change_pct = ?1 WHERE mint = ?2 AND status IN ('open', 'partial') "
                          "AND max_change_pct < ?1",
                          value, std::string(mint));
}

core::Result<std::uint64_t> clear_trades(Database& db) { return sql::run_bound(db.connection(), "DELETE FROM trades"); }

core::Result<std::uint64_t> set_auto_sell_forbidden(Database& db, std::string_view trade_id, bool forbidden) {
    return sql::run_bound(db.connection(), "UPDATE trades SET auto_sell_forbidden = ?1 WHERE id = ?2",
                          forbidden ? 1 : 0, std::string(trade_id));
}

core::Result<std::uint64_t> record_real_buy(Database& db, std::string_view trade_id, std::string_view signature,
                                            double buy_price, double token_amount, double amount_sol) {
    return sql::run_bound(db.connection(),
                          "UPDATE trades SET buy_price = ?1, original_token_amount = ?2, remaining_token_amount = ?2, "
                          "amount_sol = ?3, signature = ?4 WHERE id = ?5",
                          buy_price, token_amount, amount_sol, std::string(signature), std::string(trade_id));
}

core::Result<std::uint64_t> record_real_sell(Database& db, std::string_view trade_id, std::string_view signature,
                                             double sell_price, double sol_received, double pnl_sol, double pnl_pct,
                                             std::int64_t close_date) {
    return sql::run_bound(db.connection(),
                          "UPDATE trades SET sell_price = ?1, total_sold_sol = ?2, pnl = ?3, change_pct = ?4, "
                          "status = 'closed', close_date = ?5, signature = ?6 WHERE id = ?7",
                          sell_price, sol_received, pnl_sol, pnl_pct, close_date, std::string(signature),
                          std::string(trade_id));
}

}  // namespace vexarin::database
