// Closing a sold trade with the figures and fees the sell computed.
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database/bind_optional.hpp"
#include "database/close_snapshot.hpp"
#include "database/close_summary.hpp"
#include "database/sell_snapshot.hpp"
#include "database/sql.hpp"
#include "database/trade_close_shared.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_single_reads.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::trade_closing"};

// Stands in for an unreadable amount when the fee share is printed.
constexpr double kFallbackGrossSol = 0.1;

// The money columns and the status are written by book_close. A closed
// trade's current price is the one it was sold at.
constexpr const char* kCloseWithFees =
    "UPDATE trades SET\n"
    "sell_price = ?1,\n"
    "current_price = ?1,\n"
    "close_date = ?2,\n"
    "change_pct = ?3,\n"
    "sell_snapshot = ?4,\n"
    "final_change_pct = ?3,\n"
    "final_max_change_pct = ?5,\n"
    "token_image_url = ?6,\n"
    "comprehensive_score_at_sell = ?7,\n"
    "macd_signal_at_sell = ?8,\n"
    "close_reason = ?9,\n"
    "sell_fees_breakdown = ?10,\n"
    "effective_sell_price = ?11,\n"
    "sell_response_raw = ?12\n"
    "WHERE id = ?13";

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

core::Status close_trade_sync_with_fees(Database& db, const SaleClose& caller_sale) {
    const std::int64_t closed_at = caller_sale.closed_at ? *caller_sale.closed_at : core::now_millis();
    // The figures written: the caller's, or those priced inside the
    // transaction below.
    SaleClose sale = caller_sale;
    const std::string& id = sale.trade_id;
    SQLite::Database& conn = db.connection();

    auto mint = get_trade_mint(db, id);
    if (!mint) return mint.take_error();
    // One look at the cache serves the signal columns and the snapshot, so
    // both describe the same moment; it is asked before the transaction so
    // the write lock is never held while it answers.
    const std::optional<model::LiveTokenData> token = db.cached_token(*mint);
    const closing::SellSignals signals = closing::sell_signals(token);
    const std::optional<core::Json> debug = debug_entry(db, token);

    Settlement settled;
    auto st = atomically(conn, [&]() -> core::Status {
        auto holding = read_trade_holding(conn, id);
        if (!holding) return holding.take_error();
        if (holding->is_closed()) return already_closed_error(id);
        auto highs = closing::read_highs(conn, id);
        if (!highs) return highs.take_error();
        // An estimated sale is priced here, on what the trade holds now that
        // the write lock is held, not on what it held when the caller read it.
        if (sale.price_held_tokens) {
            SalePricing priced = sale.price_held_tokens(tokens_held(*holding));
            sale.sale_proceeds_sol = priced.proceeds_sol;
            sale.sale_fees_sol = priced.fees_sol;
            sale.effective_sell_price = priced.effective_sell_price;
            sale.sell_fees_breakdown = std::move(priced.sell_fees_breakdown);
        }
        auto booked = book_close(conn, id, *holding, sale.sale_proceeds_sol, sale.sale_fees_sol);
        if (!booked) return booked.take_error();
        settled = *booked;
        if (sale.change_follows_pnl) {
            sale.change_pct = holding->amount_sol > 0.0 ? settled.realized_pnl / holding->amount_sol * 100.0 : 0.0;
        }
        const std::string snapshot = core::dump_json(close_sell_snapshot(CloseSnapshotFacts{
            .token = token,
            .debug = debug,
            .sell_price = sale.sell_price,
            .timestamp = closed_at,
            .close_reason = sale.close_reason,
            .change_pct = sale.change_pct,
            .pnl_sol = settled.realized_pnl,
        }));
        try {
            auto lent_u = db.statement(kCloseWithFees);
            SQLite::Statement& u = *lent_u;
            u.bind(1, sale.sell_price);
            u.bind(2, closed_at);
            u.bind(3, sale.change_pct);
            u.bind(4, snapshot);
            u.bind(5, closing::final_max_change(highs->max_change_pct, sale.change_pct));
            sql::bind_optional(u, 6, highs->image);
            sql::bind_optional(u, 7, signals.score);
            sql::bind_optional(u, 8, signals.macd_signal);
            u.bind(9, sale.close_reason);
            sql::bind_optional(u, 10, sale.sell_fees_breakdown);
            u.bind(11, sale.effective_sell_price);
            sql::bind_optional(u, 12, sale.sell_response_raw);
            u.bind(13, id);
            if (u.exec() == 0) return sql::no_rows_error();
            return {};
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
    });
    if (!st) return st;

    // The summary's lines are the agent's own: each goes through the guard as
    // a line of its own, all in one write.
    const std::string summary = close_summary_text(CloseSummary{
        .net_pnl_sol = settled.net_pnl,
        .change_pct = sale.change_pct,
        .category = closure_category(sale.close_reason),
        .total_fees_sol = settled.total_fees_sol,
        .gross_amount_sol = get_trade_amount_sol(db, id).value_or(kFallbackGrossSol),
        .opened_at = get_trade_open_date(db, id).value_or(closed_at),
        .closed_at = closed_at,
    });
    core::write_console_lines(core::ConsoleStream::output, core::lines_of(summary));
    return {};
}

}  // namespace vexarin::database
