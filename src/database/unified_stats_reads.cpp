#include "database/unified_stats_reads.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <exception>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "database/closed_money_aggregate.hpp"
#include "database/ledger_store.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_state_cells.hpp"
#include "database/trade_stats.hpp"
#include "database/sql.hpp"
#include "database/starting_balance.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {
namespace {

constexpr std::string_view kSimulation = "simulation";
constexpr double kMinuteMillis = 60'000.0;

// The closed trades of the mode per strategy, read from the covering partial
// index idx_trades_closed_stats in strategy order (no sort), all their sums
// in one aggregate step per trade (closed_money_aggregate.hpp).
const std::string& closed_by_strategy() {
    static const std::string text = fmt::format(
        "SELECT strategy, closed_money({0}, close_date - open_date, total_fees_sol, amount_sol)\n"
        "FROM trades WHERE mode = ?1 AND status = 'closed'\n"
        "GROUP BY strategy",
        TRADE_NET_PNL_SQL);
    return text;
}

// Every trade of the mode that is not closed: the two ranges around 'closed'
// walk the status index, so the closed thousands are never visited (left to
// itself the planner scans the table).
constexpr const char* kLiveByStrategy =
    "SELECT strategy, status, COUNT(*), TOTAL(amount_sol), TOTAL(pnl), TOTAL(realized_pnl)\n"
    "FROM trades INDEXED BY idx_trades_status\n"
    "WHERE (status < 'closed' OR status > 'closed') AND mode = ?1\n"
    "GROUP BY strategy, status";

const std::string& recent_closed() {
    static const std::string text = fmt::format(
        "SELECT id, symbol, name, amount_sol, open_date, close_date, {0}, strategy, token_image_url, mint\n"
        "FROM trades WHERE mode = ?1 AND status = 'closed'\n"
        "ORDER BY close_date DESC LIMIT ?2",
        TRADE_NET_PNL_SQL);
    return text;
}

// A strategy value as a line's name: only a text names one.
std::optional<std::string> strategy_of(const RowCells& row, int position) {
    if (row.type(position) != CellType::text) return std::nullopt;
    return row.text(position);
}

using Lines = std::map<std::optional<std::string>, StrategyFigures>;

StrategyFigures& line_of(Lines& lines, std::optional<std::string> strategy) {
    auto [it, added] = lines.try_emplace(strategy);
    if (added) it->second.strategy = std::move(strategy);
    return it->second;
}

void add_optional_max(std::optional<double>& into, std::optional<double> value, bool larger) {
    if (!value) return;
    if (!into || (larger ? *value > *into : *value < *into)) into = value;
}

void read_closed(Database& db, const std::string& mode, Lines& lines) {
    auto lent = db.statement(closed_by_strategy());
    SQLite::Statement& q = *lent;
    q.bind(1, mode);
    while (q.executeStep()) {
        const StatementCells row(q);
        StrategyFigures& f = line_of(lines, strategy_of(row, 0));
        const auto money = closed_money_of(q.getColumn(1));
        if (!money) continue;
        f.closed += money->trades;
        f.total += money->trades;
        f.wins += money->wins;
        f.losses += money->losses;
        f.closed_pnl += money->pnl;
        f.gross_profit += money->gross_profit;
        f.gross_loss += money->gross_loss;
        if (money->priced > 0) {
            add_optional_max(f.best_pnl, money->best, true);
            add_optional_max(f.worst_pnl, money->worst, false);
        }
        f.dated_closed += money->dated;
        f.duration_minutes += money->duration_ms / kMinuteMillis;
        f.closed_fees_sol += money->fees_sol;
        f.volume_sol += money->volume_sol;
    }
}

void read_live(Database& db, const std::string& mode, Lines& lines) {
    auto lent = db.statement(kLiveByStrategy);
    SQLite::Statement& q = *lent;
    q.bind(1, mode);
    while (q.executeStep()) {
        const StatementCells row(q);
        StrategyFigures& f = line_of(lines, strategy_of(row, 0));
        // A status no trade can have counts in the totals only.
        const auto status = stored_trade_status(text_cell_or(row, 1, ""));
        const std::int64_t count = integer_cell_or(row, 2, 0);
        f.total += count;
        f.volume_sol += real_cell_or(row, 3, 0.0);
        if (status && *status == model::TradeStatus::open) {
            f.open += count;
            f.open_pnl += real_cell_or(row, 4, 0.0);
        }
        if (status && *status == model::TradeStatus::partial) {
            // A partial trade's pnl is its whole P&L, the steps' realised part
            // included; only the rest is unrealised, so the sold tokens count once.
            const double realized = real_cell_or(row, 5, 0.0);
            f.partial += count;
            f.partial_realized_pnl += realized;
            f.open_pnl += real_cell_or(row, 4, 0.0) - realized;
        }
    }
}

core::Result<std::vector<RecentClosedTrade>> read_recent(Database& db, const std::string& mode) {
    auto lent = db.statement(recent_closed());
    SQLite::Statement& q = *lent;
    q.bind(1, mode);
    q.bind(2, static_cast<std::int64_t>(RECENT_CLOSED_TRADES));
    std::vector<RecentClosedTrade> trades;
    while (q.executeStep()) {
        const StatementCells row(q);
        auto id = read_text_cell(row, 0);
        if (!id) return id.take_error();
        RecentClosedTrade t;
        t.id = std::move(id).value();
        t.symbol = text_cell_or(row, 1, "");
        t.name = text_cell_or(row, 2, "");
        t.amount_sol = real_cell_or(row, 3, 0.0);
        t.open_date = integer_cell_or(row, 4, 0);
        if (row.type(5) == CellType::integer) t.close_date = row.integer(5);
        t.pnl = real_cell_or(row, 6, 0.0);
        t.strategy = text_cell_or_empty(row, 7);
        t.token_image_url = text_cell_or_empty(row, 8);
        t.mint = text_cell_or(row, 9, "");
        trades.push_back(std::move(t));
    }
    return trades;
}

core::Status read_settings(Database& db, UnifiedStatsFigures& figures) {
    figures.config = db.get_global_trading_config();
    figures.mode = std::string(kSimulation);
    if (!figures.config || !*figures.config) return {};
    const std::string& mode = (*figures.config)->trading_mode;
    figures.mode = mode;
    const bool real = model::names_mode(mode, model::TradeMode::real);
    figures.initial_balance_key = real ? std::string(REAL_STARTING_BALANCE_KEY) : "initial_balance_simulation";
    figures.initial_balance_text = db.get_config(figures.initial_balance_key);
    if (!real || !*figures.initial_balance_text || **figures.initial_balance_text) return {};
    auto from_books = real_starting_balance_from_books(db);
    if (!from_books) return from_books.take_error();
    // As the kept value: a figure not above 0 tells nothing of the wallet.
    if (*from_books && **from_books > 0.0) figures.starting_balance_from_books = *from_books;
    return {};
}

}  // namespace

core::Result<UnifiedStatsFigures> read_unified_stats_figures(Database& db) {
    UnifiedStatsFigures figures;
    try {
        // Deferred: the read transaction begins with the first SELECT, and the
        // settings, the sums and the recent trades all see that one state.
        SQLite::Transaction reading(db.connection());
        if (auto settings = read_settings(db, figures); !settings) return settings.take_error();
        Lines lines;
        read_closed(db, figures.mode, lines);
        read_live(db, figures.mode, lines);
        for (auto& [name, line] : lines) figures.strategies.push_back(std::move(line));
        auto recent = read_recent(db, figures.mode);
        if (!recent) return recent.take_error();
        figures.recent_closed = std::move(recent).value();
        auto untraded = untraded_fees_counted_in(db, figures.mode);
        if (!untraded) return untraded.take_error();
        figures.untraded_fees = std::move(untraded).value();
        figures.failed_swap_fees_sol = untraded_fees_sol(figures.untraded_fees);
        reading.commit();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return figures;
}

}  // namespace vexarin::database
