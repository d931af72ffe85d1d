// Open trades, one trade, closed trades by age and the open-trade counts.
#include "database/trade_queries.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/number_text.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_row.hpp"
#include "database/trade_select.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;

// now - days, saturating: a cut-off beyond the int64 range keeps its meaning
// (everything, or nothing, is newer).
std::int64_t closed_after_cutoff(std::int64_t now, std::int32_t days) {
    const auto span = core::checked_mul(static_cast<std::int64_t>(days), kMillisPerDay);
    if (span) {
        if (auto cutoff = core::checked_sub(now, *span)) return *cutoff;
    }
    return days > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

core::Result<std::vector<model::TradeRecord>> get_open_trades(Database& db) {
    return select_trades(db, "SELECT " + trade_column_list("t") +
                                              "\nFROM trades t\n"
                                              "WHERE t.status IN ('open', 'partial')\n"
                                              "ORDER BY t.open_date DESC");
}

core::Result<std::optional<model::TradeRecord>> get_trade_by_id(Database& db, std::string_view id) {
    try {
        auto lent_q = db.statement("SELECT " + trade_column_list() + "\nFROM trades WHERE id = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(id));
        if (!q.executeStep()) return std::optional<model::TradeRecord>{};
        auto trade = build_trade_record_from_row(q);
        if (!trade) return trade.take_error();
        return std::optional<model::TradeRecord>(std::move(trade).value());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::optional<std::int64_t>> get_trade_row_number(Database& db, std::string_view id) {
    try {
        auto lent_q = db.statement("SELECT rowid FROM trades WHERE id = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(id));
        if (!q.executeStep()) return std::optional<std::int64_t>{};
        return std::optional<std::int64_t>(q.getColumn(0).getInt64());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<model::TradeRecord>> get_closed_trades(Database& db, std::optional<std::int32_t> max_age_days) {
    const std::string select = "SELECT " + trade_column_list() + "\nFROM trades WHERE status = 'closed'";
    if (!max_age_days) return select_trades(db, select + "\nORDER BY close_date DESC");
    const std::array<SqlValue, 1> params{closed_after_cutoff(core::now_millis(), *max_age_days)};
    return select_trades(db, select + " AND close_date > ?1\nORDER BY close_date DESC", params);
}

core::Result<std::vector<std::string>> get_open_trade_mints(Database& db, model::TradeMode mode) {
    try {
        auto lent_q = db.statement(
            "SELECT DISTINCT mint FROM trades WHERE status IN ('open', 'partial') AND mode = ?1 ORDER BY mint");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(model::to_string(mode)));
        return collect_text_column(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::int32_t> get_open_trades_count(Database& db) {
    try {
        auto lent_q = db.statement("SELECT COUNT(*) FROM trades t WHERE t.status IN ('open', 'partial')");
        SQLite::Statement& q = *lent_q;
        if (!q.executeStep()) return sql::no_rows_error();
        auto count = read_integer_cell(StatementCells(q), 0);
        if (!count) return count.take_error();
        if (*count < std::numeric_limits<std::int32_t>::min() || *count > std::numeric_limits<std::int32_t>::max()) {
            return core::make_error(fmt::format("Integer {} out of range at index: 0, name: COUNT(*)", *count));
        }
        return static_cast<std::int32_t>(*count);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<model::TradeRecord>> get_open_trades_for_token(Database& db, std::string_view mint) {
    const std::array<SqlValue, 1> params{std::string(mint)};
    return select_trades(db,
                         "SELECT " + trade_column_list("t") +
                             "\nFROM trades t\n"
                             "WHERE t.status IN ('open', 'partial') AND t.mint = ?1\n"
                             "ORDER BY t.open_date DESC",
                         params);
}

}  // namespace vexarin::database
