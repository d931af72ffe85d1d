// Closing every open trade of one token at a sell price, with the caller's
// sell snapshot.
#include <SQLiteCpp/Statement.h>

#include "core/precise_decimal.hpp"
#include "core/log.hpp"
#include "database/bind_optional.hpp"
#include "database/trade_close_shared.hpp"
#include "database/trade_closing.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_closing"};

constexpr const char* kCloseOpenByMint =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "status = 'closed',\n"
    "sell_snapshot = ?4,\n"
    "pnl = (amount_sol / buy_price) * (?1 - buy_price),\n"
    "change_pct = ((?1 - buy_price) / buy_price) * 100.0\n"
    "WHERE mint = ?3 AND status = 'open'";

constexpr const char* kCloseWithReason =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "status = 'closed',\n"
    "sell_snapshot = ?3,\n"
    "pnl = ?4,\n"
    "change_pct = ?5,\n"
    "realized_pnl = ?4,\n"
    "final_change_pct = ?5,\n"
    "final_pnl = ?4,\n"
    "final_max_change_pct = ?6,\n"
    "token_image_url = ?7,\n"
    "comprehensive_score_at_sell = ?8,\n"
    "macd_signal_at_sell = ?9,\n"
    "close_reason = ?10\n"
    "WHERE id = ?11";

core::Result<std::vector<std::string>> open_trade_ids(SQLite::Database& db, const std::string& mint) {
    try {
        SQLite::Statement q(db, "SELECT id FROM trades WHERE mint = ?1 AND status = 'open'");
        q.bind(1, mint);
        std::vector<std::string> ids;
        while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
        return ids;
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

}  // namespace

core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot) {
    const std::string token(mint);
    auto ids = open_trade_ids(db.connection(), token);
    if (!ids) return ids;
    try {
        SQLite::Statement u(db.connection(), kCloseOpenByMint);
        u.bind(1, sell_price);
        u.bind(2, close_date);
        u.bind(3, token);
        sql::bind_optional(u, 4, sell_snapshot);
        u.exec();
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
    return ids;
}

core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot_and_reason(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot, std::string_view reason) {
    SQLite::Database& conn = db.connection();
    auto ids = open_trade_ids(conn, std::string(mint));
    if (!ids) return ids;
    if (ids->empty()) return ids;

    // Every trade here is of the same token: one look at the cache serves all.
    const closing::SellSignals signals = closing::sell_signals(db.cached_token(mint));
    for (const std::string& id : *ids) {
        auto row = closing::read_priced_row(conn, id);
        if (!row) {
            LOG.warn("⚠️ Skipping trade {}: its row cannot be read ({})", id, row.error());
            continue;
        }
        const double change = core::calculate_percentage_change(row->buy_price, sell_price);
        const double pnl = core::calculate_pnl(sell_price, row->buy_price, row->amount_sol);
        const double max_change = closing::final_max_change(row->max_change_pct, change);
        try {
            SQLite::Statement u(conn, kCloseWithReason);
            u.bind(1, sell_price);
            u.bind(2, close_date);
            sql::bind_optional(u, 3, sell_snapshot);
            u.bind(4, pnl);
            u.bind(5, change);
            u.bind(6, max_change);
            sql::bind_optional(u, 7, row->image);
            sql::bind_optional(u, 8, signals.score);
            sql::bind_optional(u, 9, signals.macd_signal);
            u.bind(10, std::string(reason));
            u.bind(11, id);
            u.exec();
        } catch (const std::exception& e) {
            LOG.error("Failed to update trade {}: {}", id, e.what());
        }
    }
    return ids;
}

}  // namespace vexarin::database
