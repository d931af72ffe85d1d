// Closing every open trade of one token at a sell price, with the caller's
// sell snapshot.
#include <SQLiteCpp/Statement.h>

#include "core/log.hpp"
#include "core/precise_decimal.hpp"
#include "database/bind_optional.hpp"
#include "database/trade_close_shared.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_settlement.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_closing"};

// The money columns and the status are written by book_close.
constexpr const char* kCloseWithSnapshot =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "sell_snapshot = ?3,\n"
    "change_pct = ?4\n"
    "WHERE id = ?5";

// ?4 fills both change_pct and final_change_pct. ?9 goes in without a blank check, so an empty
// reason is stored as empty text and replaces the one on the row.
constexpr const char* kCloseWithReason =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "sell_snapshot = ?3,\n"
    "change_pct = ?4,\n"
    "final_change_pct = ?4,\n"
    "final_max_change_pct = ?5,\n"
    "token_image_url = ?6,\n"
    "comprehensive_score_at_sell = ?7,\n"
    "macd_signal_at_sell = ?8,\n"
    "close_reason = ?9\n"
    "WHERE id = ?10";

// The reason-less close writes only its own few columns besides the money.
struct ByMintClose {
    double sell_price = 0.0;
    std::int64_t close_date = 0;
    // A reference to the caller's optional, not a copy: this struct must not outlive the call that
    // was handed the snapshot.
    const std::optional<std::string>& snapshot;
    // Presence selects the statement, not length: a reason that is present but has no characters
    // still takes the full close.
    const std::optional<std::string_view> reason;  // empty: the snapshot-only close
    // Read only when a reason is present; the snapshot-only close leaves it at its defaults.
    closing::SellSignals signals;
};

// Settles and closes one trade in its own transaction. A success status does not prove that a row
// was written, because a trade that is no longer open also ends with success.
core::Status close_one(SQLite::Database& conn, const std::string& id, const ByMintClose& c) {
    return atomically(conn, [&]() -> core::Status {
        auto holding = read_trade_holding(conn, id);
        if (!holding) return holding.take_error();
        // Only open trades are closed by mint; one that moved on since the
        // id query is left as it is now.
        if (holding->status != model::TradeStatus::open) return {};
        // Runs before book_close so that a trade whose buy figures cannot be read is refused
        // before its money columns are touched.
        if (auto readable = closing::check_buy_figures(conn, id); !readable) return readable;
        // Filled exactly when c.reason is set. The second UPDATE below dereferences it without a
        // test, which holds because that path is reached under the same condition.
        std::optional<closing::StoredHighs> highs;
        if (c.reason) {
            auto read = closing::read_highs(conn, id);
            if (!read) return read.take_error();
            highs = std::move(*read);
        }
        // Uses the holding read in this transaction rather than anything known when the ids were
        // listed, so tokens sold in between are not valued again.
        auto booked = book_close(conn, id, *holding, held_tokens_value(*holding, c.sell_price), 0.0);
        if (!booked) return booked.take_error();

        const double change = core::calculate_percentage_change(holding->buy_price, c.sell_price);
        try {
            // Returns from inside the branch, so just one of the two statements runs for a trade.
            // Their parameter numbers differ after ?4: the id is ?5 here and ?10 in the longer
            // one.
            if (!c.reason) {
                SQLite::Statement u(conn, kCloseWithSnapshot);
                u.bind(1, c.sell_price);
                u.bind(2, c.close_date);
                sql::bind_optional(u, 3, c.snapshot);
                u.bind(4, change);
                u.bind(5, id);
                u.exec();
                return {};
            }
            SQLite::Statement u(conn, kCloseWithReason);
            u.bind(1, c.sell_price);
            u.bind(2, c.close_date);
            sql::bind_optional(u, 3, c.snapshot);
            u.bind(4, change);
            u.bind(5, closing::final_max_change(highs->max_change_pct, change));
            sql::bind_optional(u, 6, highs->image);
            sql::bind_optional(u, 7, c.signals.score);
            sql::bind_optional(u, 8, c.signals.macd_signal);
            u.bind(9, std::string(*c.reason));
            u.bind(10, id);
            u.exec();
            return {};
        } catch (const std::exception& e) {
            // Returned as a status so that the transaction is abandoned along with the money
            // already booked for this trade.
            return sql::error_from(e);
        }
    });
}

// Shared loop of both public closes. The id list is taken once and returned unchanged, so it also
// names trades that were skipped or failed; it is not a list of successful closes.
core::Result<std::vector<std::string>> close_open_by_mint(Database& db, std::string_view mint,
                                                          const ByMintClose& close) {
    SQLite::Database& conn = db.connection();
    auto ids = live_trade_ids(conn, std::string(mint), false);
    if (!ids) return ids;
    for (const std::string& id : *ids) {
        // A failure is logged and the loop goes on. Trades closed earlier in the loop stay closed,
        // since each one had its own transaction.
        if (auto st = close_one(conn, id, close); !st) LOG.error("Failed to update trade {}: {}", id, st.error());
    }
    return ids;
}

}  // namespace

core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot) {
    // With std::nullopt as the reason the signals are never bound, so an empty set is enough and
    // the token cache is not asked.
    return close_open_by_mint(db, mint, ByMintClose{sell_price, close_date, sell_snapshot, std::nullopt, {}});
}

core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot_and_reason(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot, std::string_view reason) {
    // Every trade here is of the same token: one look at the cache serves all,
    // before any transaction opens.
    closing::SellSignals signals;
    // This query only decides whether the cache is worth asking; its ids are dropped and
    // close_open_by_mint queries them again. An error is therefore passed over here and left for
    // that second query to report.
    if (auto ids = live_trade_ids(db.connection(), std::string(mint), false); ids && !ids->empty()) {
        signals = closing::sell_signals(db.cached_token(mint));
    }
    // The reason is wrapped as a present optional even when it is empty, so this entry point
    // always uses the longer statement.
    return close_open_by_mint(db, mint, ByMintClose{sell_price, close_date, sell_snapshot, reason, signals});
}

}  // namespace vexarin::database
