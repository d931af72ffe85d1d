// Closing one trade by id at a sell price.
#include "database/trade_closing.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/precise_decimal.hpp"
#include "database/bind_optional.hpp"
#include "database/sql.hpp"
#include "database/trade_close_shared.hpp"
#include "database/trade_single_reads.hpp"

namespace vexarin::database {
namespace {

constexpr const char* kCloseById =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "status = 'closed',\n"
    "pnl = ?3,\n"
    "change_pct = ?4,\n"
    "current_price = ?1,\n"
    "realized_pnl = ?3,\n"
    "final_change_pct = ?4,\n"
    "final_pnl = ?3,\n"
    "final_max_change_pct = ?5,\n"
    "max_change_pct = CASE\n"
    "WHEN max_change_pct IS NULL OR max_change_pct < ?5 THEN ?5\n"
    "ELSE max_change_pct\n"
    "END,\n"
    "token_image_url = ?6,\n"
    "comprehensive_score_at_sell = ?7,\n"
    "macd_signal_at_sell = ?8,\n"
    "close_reason = CASE\n"
    "WHEN ?9 IS NULL OR TRIM(?9) = '' THEN COALESCE(close_reason, 'Take Profit Completed')\n"
    "ELSE ?9\n"
    "END,\n"
    "remaining_token_amount = 0.0\n"
    "WHERE id = ?10";


}  // namespace

core::Result<std::size_t> close_trade_by_id_with_reason(Database& db, std::string_view trade_id, double sell_price,
                                                        std::int64_t close_date, std::string_view reason) {
    const std::string id(trade_id);
    SQLite::Database& conn = db.connection();

    auto mint = get_trade_mint(db, id);
    if (!mint) return mint.take_error();
    const closing::SellSignals signals = closing::sell_signals(db.cached_token(*mint));

    std::size_t changed = 0;
    auto st = sql::in_immediate_transaction(conn, [&]() -> core::Status {
        if (auto cancelled = closing::cancel_pending_steps(conn, id); !cancelled) return cancelled;
        auto row = closing::read_priced_row(conn, id);
        if (!row) return row.take_error();

        const double change = core::calculate_percentage_change(row->buy_price, sell_price);
        const double pnl = core::calculate_pnl(sell_price, row->buy_price, row->amount_sol);
        const double max_change = closing::final_max_change(row->max_change_pct, change);
        try {
            SQLite::Statement u(conn, kCloseById);
            u.bind(1, sell_price);
            u.bind(2, close_date);
            u.bind(3, pnl);
            u.bind(4, change);
            u.bind(5, max_change);
            sql::bind_optional(u, 6, row->image);
            sql::bind_optional(u, 7, signals.score);
            sql::bind_optional(u, 8, signals.macd_signal);
            u.bind(9, std::string(reason));
            u.bind(10, id);
            changed = static_cast<std::size_t>(u.exec());
            return {};
        } catch (const std::exception& e) {
            return core::Status::failure(e.what());
        }
    });
    if (!st) return st.take_error();
    return changed;
}

}  // namespace vexarin::database
