// Closed trades written before the final_* columns existed get their final
// values once, at the first set-up that finds them.
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/precise_decimal.hpp"
#include "database/data_migrations.hpp"
#include "database/database.hpp"
#include "database/trade_settlement.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::migration"};

struct ClosedTradeRow {
    std::string id;
    double buy_price = 0.0;
    std::optional<double> sell_price;
    double amount_sol = 0.0;
    double max_change_pct = 0.0;
    double change_pct = 0.0;
    double pnl = 0.0;
    std::optional<std::string> image;
    std::optional<std::string> mint;
};

// A number cell: NULL reads as 0; text or blob cannot be read.
std::optional<double> lenient_number(const SQLite::Column& c) {
    switch (c.getType()) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: return c.getDouble();
        case SQLITE_NULL: return 0.0;
        default: return std::nullopt;
    }
}

// A text cell that may be NULL; a number or blob cannot be read.
bool optional_text(const SQLite::Column& c, std::optional<std::string>& out) {
    if (c.isNull()) return true;
    if (c.getType() != SQLITE_TEXT) return false;
    out = c.getString();
    return true;
}

std::optional<ClosedTradeRow> read_row(const SQLite::Statement& q) {
    ClosedTradeRow row;
    if (q.getColumn(0).getType() != SQLITE_TEXT) return std::nullopt;
    row.id = q.getColumn(0).getString();
    auto buy = lenient_number(q.getColumn(1));
    auto amount = lenient_number(q.getColumn(3));
    auto max_change = lenient_number(q.getColumn(4));
    auto change = lenient_number(q.getColumn(5));
    auto pnl = lenient_number(q.getColumn(6));
    if (!buy || !amount || !max_change || !change || !pnl) return std::nullopt;
    row.buy_price = *buy;
    row.amount_sol = *amount;
    row.max_change_pct = *max_change;
    row.change_pct = *change;
    row.pnl = *pnl;
    if (!q.getColumn(2).isNull()) {
        auto sell = lenient_number(q.getColumn(2));
        if (!sell) return std::nullopt;
        row.sell_price = *sell;
    }
    if (!optional_text(q.getColumn(7), row.image)) return std::nullopt;
    if (!optional_text(q.getColumn(8), row.mint)) return std::nullopt;
    return row;
}


// Stored maxima beyond ±1000 % come from bad price ticks and are not trusted.
double final_max_change(double stored_max, double final_change) {
    double trusted = (std::isfinite(stored_max) && std::fabs(stored_max) <= 1000.0) ? stored_max : 0.0;
    double m = std::max(trusted, final_change);
    return std::fabs(m) > 1000.0 ? final_change : m;
}

// The partial index holds exactly these rows (normally none); without the
// hint the planner may walk every closed trade through idx_trades_status,
// which costs tens of milliseconds at each start on a large history.
constexpr const char* kSelect =
    "SELECT id, buy_price, sell_price, amount_sol, max_change_pct, change_pct, pnl, image, mint\n"
    "FROM trades INDEXED BY idx_trades_unfinalised\n"
    "WHERE status = 'closed' AND (final_change_pct IS NULL OR final_pnl IS NULL)";

constexpr const char* kUpdate =
    "UPDATE trades SET\n"
    "final_change_pct = ?1,\n"
    "final_pnl = ?2,\n"
    "final_max_change_pct = ?3,\n"
    "max_change_pct = CASE WHEN max_change_pct IS NULL OR max_change_pct < ?3 THEN ?3 ELSE max_change_pct END,\n"
    "token_image_url = ?4,\n"
    "comprehensive_score_at_sell = ?5,\n"
    "macd_signal_at_sell = ?6,\n"
    "close_reason = CASE WHEN close_reason IS NULL OR TRIM(close_reason) = '' THEN 'Take Profit Completed' "
    "ELSE close_reason END\n"
    "WHERE id = ?7";

}  // namespace

core::Status finalise_closed_trades(Database& database) {
    SQLite::Database& db = database.connection();
    std::vector<ClosedTradeRow> rows;
    try {
        SQLite::Statement q(db, kSelect);
        while (q.executeStep()) {
            auto row = read_row(q);
            if (!row) {
                LOG.warn("⚠️ Skipping a closed trade that cannot be read for finalisation (id {})",
                         q.getColumn(0).getText("?"));
                continue;
            }
            if (row->sell_price) rows.push_back(std::move(*row));
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    if (rows.empty()) return {};

    // One transaction for all rows (the set-up's own, or one of its own): a
    // file from before the final columns can hold tens of thousands of them,
    // and one commit per row would hold up that first start for seconds. A
    // row whose UPDATE fails is skipped (the statement alone is undone); if
    // SQLite gives up the whole transaction, the rows keep their NULL finals
    // and are taken up again at the next start.
    sqlite3* handle = db.getHandle();
    std::size_t updated = 0;
    auto st = sql::atomically(db, [&]() -> core::Status {
        try {
            SQLite::Statement u(db, kUpdate);
            for (const auto& row : rows) {
                double sell = *row.sell_price;
                // Exact decimal, as every close computes them.
                const double change = core::calculate_percentage_change(row.buy_price, sell);
                const double pnl = core::calculate_pnl(sell, row.buy_price, row.amount_sol);
                double max_change = final_max_change(row.max_change_pct, change);
                std::optional<model::LiveTokenData> cached;
                if (row.mint) cached = database.cached_token(*row.mint);
                try {
                    // tryReset: reset() would throw again for the previous row's failure.
                    (void)u.tryReset();
                    u.bind(1, change);
                    u.bind(2, pnl);
                    u.bind(3, max_change);
                    if (row.image) u.bind(4, *row.image); else u.bind(4);
                    if (cached) u.bind(5, cached->comprehensive_score); else u.bind(5);
                    if (cached && cached->macd_signal) u.bind(6, *cached->macd_signal); else u.bind(6);
                    u.bind(7, row.id);
                    u.exec();
                    ++updated;
                } catch (const std::exception& e) {
                    LOG.warn("⚠️ Could not finalise closed trade {}: {}", row.id, e.what());
                    if (::sqlite3_get_autocommit(handle) != 0) {
                        return core::Status::failure("Closed-trade finalisation interrupted; the rest waits for the next start");
                    }
                }
            }
            (void)u.tryReset();
            return {};
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
    });
    if (!st) {
        LOG.warn("⚠️ Closed-trade finalisation not saved: {}", st.error());
        return {};
    }
    LOG.info("✅ Finalised {} closed trades", updated);
    return {};
}

namespace {

// The file's user_version from which its closed trades are settled.
constexpr int kSettledVersion = 1;

// Closed trades whose net P&L no close ever wrote: before every close settled
// the money, only the fee-aware close wrote net_pnl, and the column's default
// is 0.
constexpr const char* kUnsettled =
    "SELECT id, sell_price, pnl FROM trades\n"
    "WHERE status = 'closed' AND (net_pnl IS NULL OR net_pnl = 0.0)";

constexpr const char* kSettle =
    "UPDATE trades SET pnl = ?1, realized_pnl = ?1, net_pnl = ?2, total_fees_sol = ?3,\n"
    "total_sold_sol = ?4, remaining_token_amount = 0.0\n"
    "WHERE id = ?5";

struct UnsettledRow {
    std::string id;
    std::optional<double> sell_price;
    double pnl = 0.0;
};

// The money of a trade closed before every close settled it. With a sell
// price, the tokens the steps had not sold went at that price; a close that
// recorded no sell price left only its P&L, which stands for what the sales
// brought.
Settlement settle_old_close(const TradeHolding& h, const UnsettledRow& row) {
    if (row.sell_price) return settle(h, held_tokens_value(h, *row.sell_price), 0.0);
    const core::PreciseDecimal invested = money_decimal(h.amount_sol);
    return settle_money(money_decimal(row.pnl).add(invested), invested, money_decimal(h.total_fees_sol));
}

}  // namespace

core::Status settle_closed_trades_once(Database& database) {
    SQLite::Database& db = database.connection();
    try {
        if (db.execAndGet("PRAGMA user_version").getInt() >= kSettledVersion) return {};
    } catch (const std::exception& e) {
        LOG.warn("⚠️ Closed trades not settled yet: {}", e.what());
        return {};
    }

    std::size_t settled = 0;
    auto st = atomically(db, [&]() -> core::Status {
        std::vector<UnsettledRow> rows;
        try {
            SQLite::Statement q(db, kUnsettled);
            while (q.executeStep()) {
                UnsettledRow row;
                row.id = q.getColumn(0).getString();
                const SQLite::Column sell = q.getColumn(1);
                if (sell.getType() == SQLITE_INTEGER || sell.getType() == SQLITE_FLOAT) row.sell_price = sell.getDouble();
                const SQLite::Column pnl = q.getColumn(2);
                if (pnl.getType() == SQLITE_INTEGER || pnl.getType() == SQLITE_FLOAT) row.pnl = pnl.getDouble();
                rows.push_back(std::move(row));
            }
            SQLite::Statement u(db, kSettle);
            for (const auto& row : rows) {
                auto holding = read_trade_holding(db, row.id);
                if (!holding) return holding.take_error();
                const Settlement s = settle_old_close(*holding, row);
                (void)u.tryReset();
                u.bind(1, s.realized_pnl);
                u.bind(2, s.net_pnl);
                u.bind(3, s.total_fees_sol);
                u.bind(4, s.total_sold_sol);
                u.bind(5, row.id);
                u.exec();
                ++settled;
            }
            db.exec("PRAGMA user_version = " + std::to_string(kSettledVersion));
            return {};
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
    });
    if (!st) {
        // The file stays usable; the next start tries again.
        LOG.warn("⚠️ Closed trades not settled: {}", st.error());
        return {};
    }
    if (settled > 0) LOG.info("✅ Settled the realised and net P&L of {} closed trades", settled);
    return {};
}

}  // namespace vexarin::database
