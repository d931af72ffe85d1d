// Closing one trade by id at a sell price.
#include "database/trade_closing.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/precise_decimal.hpp"
#include "database/bind_optional.hpp"
#include "database/sql.hpp"
#include "database/trade_close_shared.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_single_reads.hpp"

namespace vexarin::database {
namespace {

// The money columns and the status are written by book_close.
constexpr const char* kCloseById =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "change_pct = ?3,\n"
    "current_price = ?1,\n"
    "final_change_pct = ?3,\n"
    "final_max_change_pct = ?4,\n"
    "max_change_pct = CASE\n"
    "WHEN max_change_pct IS NULL OR max_change_pct < ?4 THEN ?4\n"
    "ELSE max_change_pct\n"
    "END,\n"
    "token_image_url = ?5,\n"
    "comprehensive_score_at_sell = ?6,\n"
    "macd_signal_at_sell = ?7,\n"
    "close_reason = CASE\n"
    "WHEN ?8 IS NULL OR TRIM(?8) = '' THEN COALESCE(close_reason, 'Take Profit Completed')\n"
    "ELSE ?8\n"
    "END\n"
    "WHERE id = ?9";

}  // namespace

// Every check that can refuse the close runs ahead of the first write, and the settlement and the
// column update share one transaction, so a failure in either leaves the row as it was.
core::Result<std::size_t> close_trade_by_id_with_reason(Database& db, std::string_view trade_id, double sell_price,
                                                        std::int64_t close_date, std::string_view reason) {
    const std::string id(trade_id);
    SQLite::Database& conn = db.connection();

    // The mint serves only to find the cached token. An id that yields no mint ends the call here,
    // with no transaction opened.
    auto mint = get_trade_mint(db, id);
    if (!mint) return mint.take_error();
    const closing::SellSignals signals = closing::sell_signals(db.cached_token(*mint));

    // The lambda can return only a status, so the row count leaves it through this captured
    // variable.
    std::size_t changed = 0;
    auto st = atomically(conn, [&]() -> core::Status {
        auto holding = read_trade_holding(conn, id);
        if (!holding) return holding.take_error();
        // Tested inside the transaction, so a close committed after the mint was read above is
        // still noticed and the trade is not settled twice.
        if (holding->is_closed()) return already_closed_error(id);
        if (auto readable = closing::check_buy_figures(conn, id); !readable) return readable;
        // Must come before the UPDATE, which overwrites max_change_pct and token_image_url, the
        // figures taken from here.
        auto highs = closing::read_highs(conn, id);
        if (!highs) return highs.take_error();
        auto booked = book_close(conn, id, *holding, held_tokens_value(*holding, sell_price), 0.0);
        if (!booked) return booked.take_error();

        const double change = core::calculate_percentage_change(holding->buy_price, sell_price);
        // SQLiteCpp reports failures by throwing. Turning them into an error status lets the
        // transaction drop what book_close has already written.
        try {
            // The reference u points into lent_u, so that handle has to stay in scope until exec
            // has run.
            auto lent_u = db.statement(kCloseById);
            SQLite::Statement& u = *lent_u;
            u.bind(1, sell_price);
            u.bind(2, close_date);
            u.bind(3, change);
            // Bound to ?4, which also raises max_change_pct but never lowers it: a stored 40
            // becomes 55 when ?4 is 55, and stays 40 when ?4 is 30.
            u.bind(4, closing::final_max_change(highs->max_change_pct, change));
            sql::bind_optional(u, 5, highs->image);
            sql::bind_optional(u, 6, signals.score);
            sql::bind_optional(u, 7, signals.macd_signal);
            u.bind(8, std::string(reason));
            u.bind(9, id);
            changed = static_cast<std::size_t>(u.exec());
            return {};
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
    });
    if (!st) return st.take_error();
    return changed;
}

}  // namespace vexarin::database
