// Closing a sold trade with the figures and fees the sell computed.
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "database/bind_optional.hpp"
#include "database/close_snapshot.hpp"
#include "database/close_summary.hpp"
#include "database/row_cells.hpp"
#include "database/sell_snapshot.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/trade_close_shared.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_single_reads.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_closing"};

// Stands in for an unreadable amount when the fee share is printed.
constexpr double kFallbackGrossSol = 0.1;

constexpr const char* kCloseWithFees =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "close_date = ?2,\n"
    "status = 'closed',\n"
    "pnl = ?3,\n"
    "change_pct = ?4,\n"
    "sell_snapshot = ?5,\n"
    "realized_pnl = ?3,\n"
    "final_change_pct = ?4,\n"
    "final_pnl = ?3,\n"
    "final_max_change_pct = ?6,\n"
    "token_image_url = ?7,\n"
    "comprehensive_score_at_sell = ?8,\n"
    "macd_signal_at_sell = ?9,\n"
    "close_reason = ?10,\n"
    "sell_fees_breakdown = ?11,\n"
    "effective_sell_price = ?12,\n"
    "total_fees_sol = ?13,\n"
    "net_pnl = ?14,\n"
    "sell_response_raw = ?15\n"
    "WHERE id = ?16";

// Only the highest change and the image matter here: a sale that has
// happened is recorded even when the stored buy price or amount is unusable.
struct StoredHighs {
    double max_change_pct = 0.0;
    std::optional<std::string> image;
};

core::Result<StoredHighs> read_highs(SQLite::Database& db, const std::string& id) {
    try {
        SQLite::Statement q(db, "SELECT max_change_pct, image FROM trades WHERE id = ?1");
        q.bind(1, id);
        if (!q.executeStep()) return core::make_error(std::string(sql::NO_ROWS_ERROR));
        const StatementCells cells(q);
        auto max_change = read_real_cell(cells, 0);
        if (!max_change) return max_change.take_error();
        auto image = read_optional_text_cell(cells, 1);
        if (!image) return image.take_error();
        return StoredHighs{*max_change, std::move(*image)};
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

// The strategy's picture of the token; a builder that throws only costs the
// snapshot its "debug" entry.
std::optional<core::Json> debug_entry(const Database& db, const std::optional<model::LiveTokenData>& token) {
    if (!token) return std::nullopt;
    try {
        return db.debug_snapshot(*token);
    } catch (const std::exception& e) {
        LOG.warn("⚠️ Sell snapshot without debug entry for {}: {}", token->mint, e.what());
        return std::nullopt;
    }
}

}  // namespace

core::Status close_trade_sync_with_fees(Database& db, const SaleClose& sale) {
    const std::int64_t closed_at = core::now_millis();
    const std::string& id = sale.trade_id;
    SQLite::Database& conn = db.connection();

    auto mint = get_trade_mint(db, id);
    if (!mint) return mint.take_error();
    // One look at the cache serves the signal columns and the snapshot, so
    // both describe the same moment.
    const std::optional<model::LiveTokenData> token = db.cached_token(*mint);
    const closing::SellSignals signals = closing::sell_signals(token);
    const std::string snapshot = core::dump_json(close_sell_snapshot(CloseSnapshotFacts{
        .token = token,
        .debug = debug_entry(db, token),
        .sell_price = sale.sell_price,
        .timestamp = closed_at,
        .close_reason = sale.close_reason,
        .change_pct = sale.change_pct,
        .pnl_sol = sale.pnl_sol,
    }));

    auto st = sql::in_immediate_transaction(conn, [&]() -> core::Status {
        if (auto cancelled = closing::cancel_pending_steps(conn, id); !cancelled) return cancelled;
        auto highs = read_highs(conn, id);
        if (!highs) return highs.take_error();
        try {
            SQLite::Statement u(conn, kCloseWithFees);
            u.bind(1, sale.sell_price);
            u.bind(2, closed_at);
            u.bind(3, sale.pnl_sol);
            u.bind(4, sale.change_pct);
            u.bind(5, snapshot);
            u.bind(6, closing::final_max_change(highs->max_change_pct, sale.change_pct));
            sql::bind_optional(u, 7, highs->image);
            sql::bind_optional(u, 8, signals.score);
            sql::bind_optional(u, 9, signals.macd_signal);
            u.bind(10, sale.close_reason);
            sql::bind_optional(u, 11, sale.sell_fees_breakdown);
            u.bind(12, sale.effective_sell_price);
            u.bind(13, sale.total_fees_sol);
            u.bind(14, sale.net_pnl_sol);
            sql::bind_optional(u, 15, sale.sell_response_raw);
            u.bind(16, id);
            if (u.exec() == 0) return core::Status::failure(std::string(sql::NO_ROWS_ERROR));
            return {};
        } catch (const std::exception& e) {
            return core::Status::failure(e.what());
        }
    });
    if (!st) return st;

    fmt::print("{}", close_summary_text(CloseSummary{
                         .net_pnl_sol = sale.net_pnl_sol,
                         .change_pct = sale.change_pct,
                         .category = closure_category(sale.close_reason),
                         .total_fees_sol = sale.total_fees_sol,
                         .gross_amount_sol = get_trade_amount_sol(db, id).value_or(kFallbackGrossSol),
                         .opened_at = get_trade_open_date(db, id).value_or(closed_at),
                         .closed_at = closed_at,
                     }));
    return {};
}

}  // namespace vexarin::database
