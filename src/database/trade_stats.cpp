#include "database/trade_stats.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/precise_decimal.hpp"
#include "core/log.hpp"
#include "database/ledger_store.hpp"
#include "database/live_trade_money.hpp"
#include "database/trade_row.hpp"
#include "database/trade_select.hpp"
#include "database/trade_settlement.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_state_cells.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_stats"};

constexpr std::string_view kTradePnl = TRADE_NET_PNL_SQL;

// The mode is always ?1 and is bound, never written into the statement.
class ModeFilter {
public:
    explicit ModeFilter(std::optional<std::string_view> mode) : mode_(mode) {}

    std::string where() const { return mode_ ? " WHERE mode = ?1" : ""; }
    std::string and_(std::string_view alias = {}) const {
        return mode_ ? " AND " + std::string(alias) + "mode = ?1" : "";
    }
    std::optional<std::string_view> mode() const { return mode_; }
    void bind(SQLite::Statement& q) const {
        if (mode_) q.bind(1, std::string(*mode_));
    }

private:
    std::optional<std::string_view> mode_;
};

struct Counts {
    std::int64_t total = 0, open = 0, closed = 0, wins = 0, losses = 0;
};

core::Result<Counts> read_counts(SQLite::Database& db, const ModeFilter& filter) {
    const std::string statement = fmt::format(
        "SELECT COUNT(*) as total,\n"
        "COALESCE(SUM(CASE WHEN status IN ('open', 'partial') THEN 1 ELSE 0 END), 0) as open_count,\n"
        "COALESCE(SUM(CASE WHEN status = 'closed' THEN 1 ELSE 0 END), 0) as closed_count,\n"
        "COALESCE(SUM(CASE WHEN status = 'closed' AND {0} > 0 THEN 1 ELSE 0 END), 0) as wins,\n"
        "COALESCE(SUM(CASE WHEN status = 'closed' AND {0} < 0 THEN 1 ELSE 0 END), 0) as losses\n"
        "FROM trades{1}",
        kTradePnl, filter.where());
    SQLite::Statement q(db, statement);
    filter.bind(q);
    if (!q.executeStep()) return sql::no_rows_error();
    const StatementCells row(q);
    Counts c;
    std::int64_t* fields[] = {&c.total, &c.open, &c.closed, &c.wins, &c.losses};
    for (int i = 0; i < 5; ++i) {
        auto value = read_integer_cell(row, i);
        if (!value) return value.take_error();
        *fields[i] = *value;
    }
    return c;
}

// The trades per status, over every mode: a diagnostic of what the table
// holds when the figures look wrong.
core::Status log_statuses(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT DISTINCT status, COUNT(*) FROM trades GROUP BY status");
    LOG.info("🔍 [DB-STATS] Trade statuses in database:");
    while (q.executeStep()) {
        const StatementCells row(q);
        auto status = read_text_cell(row, 0);
        if (!status) return status.take_error();
        auto count = read_integer_cell(row, 1);
        if (!count) return count.take_error();
        LOG.info("  - Status '{}': {} trades", *status, *count);
    }
    return {};
}

core::Result<double> read_sum(SQLite::Database& db, const std::string& statement, const ModeFilter& filter) {
    SQLite::Statement q(db, statement);
    filter.bind(q);
    if (!q.executeStep()) return sql::no_rows_error();
    return read_real_cell(StatementCells(q), 0);
}

// The open and partial trades, every column, through the one trade reader.
core::Result<std::vector<model::TradeRecord>> read_live_trades(Database& db, const ModeFilter& filter) {
    std::vector<SqlValue> params;
    if (filter.mode()) params.emplace_back(std::string(*filter.mode()));
    return select_trades(db,
                         "SELECT " + trade_column_list("t") + "\nFROM trades t WHERE t.status IN ('open', 'partial')" +
                             filter.and_("t."),
                         params);
}

core::Result<model::TradeStats> compute(Database& database, const ModeFilter& filter) {
    SQLite::Database& db = database.connection();
    auto counts = read_counts(db, filter);
    if (!counts) return counts.take_error();
    LOG.info("🔍 [DB-STATS] Raw counts from database: total={}, open={}, closed={}, wins={}, losses={}",
             counts->total, counts->open, counts->closed, counts->wins, counts->losses);
    if (auto st = log_statuses(db); !st) return st.take_error();

    const std::string sum = fmt::format("SELECT COALESCE(SUM({}), 0.0) FROM trades WHERE ", kTradePnl);
    auto realized_closed = read_sum(db, sum + "status = 'closed'" + filter.and_(), filter);
    if (!realized_closed) return realized_closed.take_error();
    auto live = read_live_trades(database, filter);
    if (!live) return live.take_error();

    model::TradeStats stats;
    stats.total = counts->total;
    stats.open_count = counts->open;
    stats.closed_count = counts->closed;
    stats.wins = counts->wins;
    stats.losses = counts->losses;
    // Every live trade at the price the balance values it at: its sold part
    // is realised, its held part open.
    core::PreciseDecimal realized = money_decimal(*realized_closed);
    core::PreciseDecimal open;
    for (const auto& t : *live) {
        const auto cached = database.cached_token(t.mint);
        const double price =
            live_trade_price(cached ? std::optional<double>(cached->current_price) : std::nullopt, t.current_price,
                             t.buy_price);
        const LiveTradeMoney money = live_trade_money(holding_of(t), price);
        realized = realized.add(money_decimal(money.realized_pnl_sol));
        open = open.add(money_decimal(money.unrealized_pnl_sol));
    }
    // A swap that failed on chain cost its fee and belongs to no trade: the
    // realised P&L pays it all the same, as the balance does.
    auto failed = failed_swap_fees_sol_counted_in(database, filter.mode());
    if (!failed) return failed.take_error();
    realized = realized.subtract(money_decimal(*failed));
    stats.realized_pnl = realized.to_f64();
    stats.open_pnl = open.to_f64();
    stats.win_rate = counts->closed > 0
                         ? static_cast<double>(counts->wins) / static_cast<double>(counts->closed) * 100.0
                         : 0.0;
    stats.total_pnl = realized.add(open).to_f64();
    return stats;
}

}  // namespace

core::Result<model::TradeStats> get_trade_stats_filtered(Database& db, std::optional<std::string_view> mode) {
    try {
        return compute(db, ModeFilter(mode));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
