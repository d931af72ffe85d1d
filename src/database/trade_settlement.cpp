#include "database/trade_settlement.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/precise_decimal.hpp"
#include "database/sql.hpp"
#include "database/step_rules.hpp"
#include "database/trade_state_cells.hpp"

namespace vexarin::database {
namespace {

using core::PreciseDecimal;

const core::Logger LOG{"vexarin::database::trade_settlement"};

PreciseDecimal decimal(double value) { return money_decimal(value); }

// A number cell: integers and reals as they are, anything else as 0. A sale
// that has happened is recorded even when a stored figure is unusable.
double number_or_zero(const SQLite::Column& c) {
    const int type = c.getType();
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return 0.0;
    const double v = c.getDouble();
    return std::isfinite(v) ? v : 0.0;
}

constexpr const char* kReadHolding =
    "SELECT status, amount_sol, buy_price, original_token_amount, remaining_token_amount,\n"
    "total_sold_sol, total_fees_sol, steps_json\n"
    "FROM trades WHERE id = ?1";

constexpr const char* kBookClose =
    "UPDATE trades SET\n"
    "status = 'closed',\n"
    "pnl = ?1,\n"
    "realized_pnl = ?1,\n"
    "final_pnl = ?1,\n"
    "net_pnl = ?2,\n"
    "total_fees_sol = ?3,\n"
    "total_sold_sol = ?4,\n"
    "remaining_token_amount = 0.0,\n"
    "steps_json = CASE WHEN ?5 IS NULL THEN steps_json ELSE ?5 END\n"
    "WHERE id = ?6 AND status IN ('open', 'partial')";

}  // namespace

PreciseDecimal money_decimal(double value) {
    if (!std::isfinite(value)) return PreciseDecimal{};
    auto exact = PreciseDecimal::from_f64(value);
    if (exact) return *exact;
    // Beyond the decimal's range: the nearest amount it holds, never 0.
    return value < 0.0 ? PreciseDecimal::min() : PreciseDecimal::max();
}

core::Error already_closed_error(std::string_view trade_id) {
    return core::Error{fmt::format("Trade {} is already closed", trade_id), core::ErrorKind::already_closed};
}

core::Result<TradeHolding> read_trade_holding(SQLite::Database& db, std::string_view trade_id) {
    try {
        SQLite::Statement q(db, kReadHolding);
        q.bind(1, std::string(trade_id));
        if (!q.executeStep()) return sql::no_rows_error();
        TradeHolding h;
        const SQLite::Column status = q.getColumn(0);
        auto stored = stored_trade_status(status.isText() ? status.getString() : std::string());
        if (!stored) return stored.take_error();
        h.status = *stored;
        h.amount_sol = number_or_zero(q.getColumn(1));
        h.buy_price = number_or_zero(q.getColumn(2));
        h.original_token_amount = number_or_zero(q.getColumn(3));
        h.remaining_token_amount = number_or_zero(q.getColumn(4));
        h.total_sold_sol = number_or_zero(q.getColumn(5));
        h.total_fees_sol = number_or_zero(q.getColumn(6));
        const SQLite::Column steps = q.getColumn(7);
        if (steps.isText()) {
            auto parsed = model::steps_from_json_text(steps.getString());
            if (parsed) h.steps = std::move(parsed).value();
            else h.steps_readable = false;
        } else {
            h.steps_readable = false;
        }
        if (!h.steps_readable) {
            LOG.warn("⚠️ Trade {} has no readable step list; it counts as no steps and is left as stored",
                     trade_id);
        }
        return h;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

TradeHolding holding_of(const model::TradeRecord& trade) {
    TradeHolding h;
    h.status = trade.status;
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    h.amount_sol = finite(trade.amount_sol);
    h.buy_price = finite(trade.buy_price);
    h.original_token_amount = finite(trade.original_token_amount);
    h.remaining_token_amount = finite(trade.remaining_token_amount);
    h.total_sold_sol = finite(trade.total_sold_sol);
    h.total_fees_sol = finite(trade.total_fees_sol);
    h.steps = trade.steps;
    return h;
}

double bought_tokens(const TradeHolding& h, double tokens_sold) {
    const double left = h.remaining_token_amount > 0.0 ? h.remaining_token_amount : 0.0;
    if (h.original_token_amount > 0.0) return h.original_token_amount;
    if (tokens_sold + left > 0.0) return tokens_sold + left;
    if (h.amount_sol > 0.0 && h.buy_price > 0.0) {
        auto tokens = decimal(h.amount_sol).divide(decimal(h.buy_price));
        if (tokens) return tokens->to_f64();
    }
    return 0.0;
}

double tokens_held(const TradeHolding& h, double tokens_sold) {
    double held = bought_tokens(h, tokens_sold) - tokens_sold;
    if (h.remaining_token_amount > 0.0) held = std::min(held, h.remaining_token_amount);
    if (!std::isfinite(held) || held <= TOKEN_RESIDUE) return 0.0;
    return held;
}

double tokens_held(const TradeHolding& h) { return tokens_held(h, tokens_already_sold(h.steps)); }

double held_tokens_value(const TradeHolding& h, double price) {
    if (!std::isfinite(price) || price <= 0.0) return 0.0;
    return decimal(tokens_held(h)).multiply(decimal(price)).to_f64();
}

Settlement settle(const TradeHolding& h, double final_proceeds_sol, double sale_fees_sol) {
    return settle_money(decimal(h.total_sold_sol).add(decimal(final_proceeds_sol)), decimal(h.amount_sol),
                        decimal(h.total_fees_sol).add(decimal(sale_fees_sol)));
}

Settlement settle_money(const PreciseDecimal& sold, const PreciseDecimal& invested, const PreciseDecimal& fees) {
    const PreciseDecimal realized = sold.subtract(invested);
    return Settlement{
        .total_sold_sol = sold.to_f64(),
        .realized_pnl = realized.to_f64(),
        .total_fees_sol = fees.to_f64(),
        .net_pnl = realized.subtract(fees).to_f64(),
    };
}

core::Result<Settlement> book_close(SQLite::Database& db, std::string_view trade_id, double final_proceeds_sol,
                                    double sale_fees_sol) {
    auto holding = read_trade_holding(db, trade_id);
    if (!holding) return holding.take_error();
    return book_close(db, trade_id, *holding, final_proceeds_sol, sale_fees_sol);
}

core::Result<Settlement> book_close(SQLite::Database& db, std::string_view trade_id, const TradeHolding& holding,
                                    double final_proceeds_sol, double sale_fees_sol) {
    if (holding.is_closed()) return already_closed_error(trade_id);
    std::optional<std::string> steps_text;
    if (holding.steps_readable) {
        std::vector<model::TradeStep> steps = holding.steps;
        for (auto& step : steps) {
            if (step.status == model::StepStatus::pending) step.status = model::StepStatus::cancelled;
        }
        steps_text = model::steps_to_json_text(steps);
    }
    const Settlement s = settle(holding, final_proceeds_sol, sale_fees_sol);
    try {
        SQLite::Statement u(db, kBookClose);
        u.bind(1, s.realized_pnl);
        u.bind(2, s.net_pnl);
        u.bind(3, s.total_fees_sol);
        u.bind(4, s.total_sold_sol);
        if (steps_text) u.bind(5, *steps_text);
        else u.bind(5);
        u.bind(6, std::string(trade_id));
        if (u.exec() == 0) return already_closed_error(trade_id);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return s;
}

core::Result<std::vector<std::string>> live_trade_ids(SQLite::Database& db, const std::string& mint,
                                                      bool with_partial) {
    try {
        SQLite::Statement q(db, with_partial
                                    ? "SELECT id FROM trades WHERE mint = ?1 AND status IN ('open', 'partial')"
                                    : "SELECT id FROM trades WHERE mint = ?1 AND status = 'open'");
        q.bind(1, mint);
        std::vector<std::string> ids;
        while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
        return ids;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
