#include "database/take_profit_steps.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/percent_change.hpp"
#include "database/bind_optional.hpp"
#include "database/live_trade_money.hpp"
#include "database/row_cells.hpp"
#include "database/sell_snapshot.hpp"
#include "database/sql.hpp"
#include "database/statement_cells.hpp"
#include "database/step_rules.hpp"
#include "database/trade_state_cells.hpp"
#include "model/trade_record.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_single_reads.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::take_profit"};

// At or below this many tokens left the trade counts as sold out.
constexpr double kDustTokens = 0.001;
// A sale may exceed the tokens held by this share of them: the sell engine
// reports SOL and price, and their quotient carries rounding.
constexpr double kOversellTolerance = 0.000000001;

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// The larger of a stored maximum and a new value; a stored maximum that is
// not finite is no reference.
double raised_maximum(double stored, double value) {
    return std::isfinite(stored) ? std::max(stored, value) : value;
}

TradeHolding holding_from(const TradeStepFigures& fig) {
    TradeHolding h;
    h.amount_sol = fig.amount_sol;
    h.buy_price = fig.buy_price;
    h.original_token_amount = fig.original_token_amount;
    h.remaining_token_amount = fig.remaining_token_amount;
    return h;
}

// What booking the step does to the trade, worked out before anything is
// written.
struct StepBooking {
    std::vector<model::TradeStep> steps;       // with the step marked executed
    std::size_t position = 0;           // of the step in `steps`
    std::size_t executed = 0;           // E: executed steps, this one included
    double tokens_sold = 0.0;           // TS: by all executed steps
    double sol_received = 0.0;          // SR
    double realized_pnl = 0.0;          // RP: of the sold share, after fees
    double original_tokens = 0.0;       // O': the bought amount to count from
    double remaining_tokens = 0.0;      // RN
    double change_pct = 0.0;            // CH: of this sale's price
    double pnl = 0.0;                   // PN: held × price + steps' SOL − amount − fees
    double max_change_pct = 0.0;        // MX
    bool closes = false;

    std::size_t total() const { return steps.size(); }
};

// `before` is the trade as read in the booking's transaction; `fee` the
// step's own fee (0 when it brought none).
StepBooking book_step(std::vector<model::TradeStep> steps, std::size_t position, const TradeStepFigures& fig,
                      const TradeHolding& before, double price, double sol, double tokens, double fee,
                      std::int64_t now) {
    const double b = fig.buy_price;

    StepBooking k;
    // Trades opened before the bought amount was recorded: rebuild it from
    // what was sold and what is left, or from the price paid.
    k.original_tokens = bought_tokens(holding_from(fig), tokens_already_sold(steps, position));

    model::TradeStep& step = steps[position];
    step.sell_price = price;
    step.sell_amount_sol = sol;
    step.sell_token_amount = tokens;
    step.executed_at = now;
    step.status = model::StepStatus::executed;

    double ts = 0.0, sr = 0.0;
    for (const auto& done : executed_steps(steps)) {
        ++k.executed;
        ts += step_token_count(done);
        if (done.sell_amount_sol) sr += *done.sell_amount_sol;
    }
    k.tokens_sold = finite_or_zero(ts);
    k.sol_received = finite_or_zero(sr);

    double rn = k.original_tokens - k.tokens_sold;
    if (!std::isfinite(rn) || rn < 0.0 || std::fabs(rn) <= TOKEN_RESIDUE) rn = 0.0;
    k.remaining_tokens = rn;

    // The money by the one rule of a live trade (live_trade_money.hpp): the
    // sold share takes its part of the amount and of every fee booked so far,
    // this step's own fee included. The step's P&L is what it added to the
    // trade's realised P&L, so the executed steps' P&L add up to it.
    TradeHolding after = before;
    after.steps = steps;
    after.total_sold_sol = k.sol_received;
    after.total_fees_sol = finite_or_zero(before.total_fees_sol) + finite_or_zero(fee);
    after.original_token_amount = k.original_tokens;
    after.remaining_token_amount = rn;
    const LiveTradeMoney was = live_trade_money(before, price);
    const LiveTradeMoney money = live_trade_money(after, price);
    k.realized_pnl = finite_or_zero(money.realized_pnl_sol);
    k.pnl = finite_or_zero(money.pnl_sol);
    const double step_pnl = finite_or_zero(k.realized_pnl - was.realized_pnl_sol);
    const double charged = sol - step_pnl;  // its share of the amount and the fees
    step.step_pnl = step_pnl;
    step.step_pnl_pct = charged > 0.0 ? step_pnl / charged * 100.0 : 0.0;

    k.change_pct = core::percent_change_from_positive(b, price);
    k.max_change_pct = raised_maximum(fig.max_change_pct, k.change_pct);

    k.steps = std::move(steps);
    k.position = position;
    // Only a sale that leaves no tokens closes the trade. A plan that sells
    // less than everything leaves the trade partial after its last step:
    // what it still holds is sold by the other exit rules, not written off.
    k.closes = rn <= kDustTokens;
    return k;
}

void log_closure_analysis(std::string_view trade_id, const StepBooking& k) {
    const double o = k.original_tokens;
    const double sold_ratio = o > 0.0 ? k.tokens_sold / o * 100.0 : 0.0;
    const bool sold_significant = o > 0.0 ? k.tokens_sold / o >= 0.8 : k.tokens_sold > 0.0;
    LOG.info("[TAKE-PROFIT] Trade closure analysis for {}: remaining_tokens={}, no_tokens_left={}, "
             "all_steps_executed={}/{}, sold_ratio={}%, sold_significant_amount={}",
             trade_id, core::format_float(k.remaining_tokens), k.remaining_tokens <= kDustTokens, k.executed,
             k.total(), core::format_float(sold_ratio), sold_significant);
}

// The fee clause: bound, never spliced into the text. A NULL fee keeps the
// stored total; a stored NULL total counts as 0 so a real fee is not lost.
std::string fee_clause(bool has_fee, int index) {
    if (!has_fee) return {};
    return fmt::format(",\ntotal_fees_sol = CASE WHEN ?{0} IS NULL THEN total_fees_sol "
                       "ELSE COALESCE(total_fees_sol, 0.0) + ?{0} END",
                       index);
}

void bind_fee(SQLite::Statement& q, int index, std::string_view trade_id, const std::optional<double>& fees) {
    if (!fees) return;
    if (std::isfinite(*fees)) {
        q.bind(index, *fees);
        return;
    }
    LOG.warn("⚠️ [TAKE-PROFIT] Ignoring fee {} of trade {}: not a finite number", core::format_float(*fees),
             trade_id);
    q.bind(index);
}

core::Status write_partial(Database& db, std::string_view trade_id, const StepBooking& k,
                           const std::optional<double>& fees, const std::optional<std::string>& sell_response,
                           const std::optional<std::string>& close_reason) {
    const std::string sql =
        "UPDATE trades SET status = 'partial', steps_json = ?1, remaining_token_amount = ?2,\n"
        "total_sold_sol = ?3, realized_pnl = ?4, pnl = ?5, change_pct = ?6,\n"
        "max_change_pct = CASE WHEN max_change_pct IS NULL OR max_change_pct < ?7 THEN ?7 ELSE max_change_pct END,\n"
        "sell_response_raw = ?8" +
        fee_clause(fees.has_value(), 11) + (close_reason ? std::string(",\nclose_reason = ?12") : std::string()) +
        ",\noriginal_token_amount = CASE WHEN original_token_amount <= 0.0 THEN ?9 ELSE original_token_amount END\n"
        "WHERE id = ?10";
    try {
        auto lent_q = db.statement(sql);
        SQLite::Statement& q = *lent_q;
        q.bind(1, model::steps_to_json_text(k.steps));
        q.bind(2, k.remaining_tokens);
        q.bind(3, k.sol_received);
        q.bind(4, k.realized_pnl);
        q.bind(5, k.pnl);
        q.bind(6, k.change_pct);
        q.bind(7, k.max_change_pct);
        sql::bind_optional(q, 8, sell_response);
        q.bind(9, k.original_tokens);
        q.bind(10, std::string(trade_id));
        bind_fee(q, 11, trade_id, fees);
        if (close_reason) q.bind(12, *close_reason);
        q.exec();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    if (!k.closes) {
        LOG.info("[TAKE-PROFIT] Trade {} remains partial - {} tokens remaining, {}/{} steps executed", trade_id,
                 core::format_float(k.remaining_tokens), k.executed, k.total());
    }
    return {};
}

// The step sold the trade out: the steps' SOL
// settles the trade's money, pending steps are cancelled, and the closing
// figures of the sales are written. Runs after write_partial, in its
// transaction.
core::Status write_close(Database& db, std::string_view trade_id, const StepBooking& k, double buy_price,
                         double stored_max_change, std::int64_t now, const std::optional<model::LiveTokenData>& token) {
    const double average_price = k.tokens_sold > 0.0 ? k.sol_received / k.tokens_sold : 0.0;
    const double final_change = core::percent_change_from_positive(buy_price, average_price);
    // The last sale's price change (its P&L share carries the fees; a change does not).
    const double step_pct =
        core::percent_change_from_positive(buy_price, k.steps[k.position].sell_price.value_or(0.0));
    const double final_max = raised_maximum(stored_max_change, step_pct);

    auto settled = book_close(db.connection(), trade_id, 0.0, 0.0);
    if (!settled) return settled.take_error();

    core::Json summary = core::Json::object();
    summary["close_reason"] = std::string(TAKE_PROFIT_CLOSE_REASON);
    summary["final_change_pct"] = core::json_number(final_change);
    summary["final_pnl"] = core::json_number(settled->realized_pnl);
    summary["total_sol_received"] = core::json_number(k.sol_received);
    summary["total_steps_executed"] = static_cast<std::uint64_t>(k.executed);
    summary["total_tokens_sold"] = core::json_number(k.tokens_sold);
    core::Json snapshot = core::Json::object();
    snapshot["mem_cache_data"] = token_cache_data_or_null(token);
    snapshot["price"] = core::json_number(average_price);
    snapshot["timestamp"] = now;
    snapshot["trade_summary"] = std::move(summary);

    try {
        auto lent_q = db.statement("UPDATE trades SET close_date = ?1, sell_price = ?2, current_price = ?2,\n"
                            "change_pct = ?3, final_change_pct = ?4, final_max_change_pct = ?5,\n"
                            "max_change_pct = ?5, sell_snapshot = ?6,\n"
                            "close_reason = CASE WHEN close_reason IS NULL OR close_reason = '' "
                            "THEN 'Take Profit Completed' ELSE close_reason END\n"
                            "WHERE id = ?7");
        SQLite::Statement& q = *lent_q;
        q.bind(1, static_cast<std::int64_t>(now));
        q.bind(2, average_price);
        q.bind(3, final_change);
        q.bind(4, step_pct);
        q.bind(5, final_max);
        q.bind(6, core::dump_json(snapshot));
        q.bind(7, std::string(trade_id));
        q.exec();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return {};
}

// Whether the report carries a sale to book: its figures finite, its tokens
// above 0. A sale of given tokens may have brought no SOL at all.
bool bookable(const StepSale& sale) {
    if (!sale.tokens) return positive_finite(sale.sell_price) && positive_finite(sale.sol_received);
    const auto non_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
    return positive_finite(*sale.tokens) && non_negative(sale.sell_price) && non_negative(sale.sol_received);
}

}  // namespace

core::Status execute_trade_step(Database& db, const StepSale& sale) {
    if (!bookable(sale)) return {};
    const std::int64_t now = core::now_millis();
    SQLite::Database& conn = db.connection();

    // The token cache is asked before the transaction opens, so SQLite's
    // write lock is never held while it answers; only a closing step uses it.
    auto mint = get_trade_mint(db, sale.trade_id);
    const std::optional<model::LiveTokenData> token = db.cached_token(mint ? *mint : std::string("unknown"));

    bool closed = false;
    auto st = atomically(conn, [&]() -> core::Status {
        std::string steps_text;
        model::TradeStatus status = model::TradeStatus::open;
        try {
            auto lent_q = db.statement("SELECT COALESCE(steps_json, '[]'), status FROM trades WHERE id = ?1");
            SQLite::Statement& q = *lent_q;
            q.bind(1, sale.trade_id);
            if (!q.executeStep()) return sql::no_rows_error();
            const StatementCells cells(q);
            steps_text = cells.text(0);
            auto stored = stored_trade_status(cells.text(1));
            if (!stored) return stored.take_error();
            status = *stored;
        } catch (const std::exception& e) {
            return sql::error_from(e);
        }
        // A closed trade is refused before its steps are looked at: its close
        // cancelled the pending ones, and a report of any of them now (late,
        // or repeated) has no sale to book on it.
        if (!model::is_open(status)) {
            return already_closed_error(sale.trade_id);
        }
        auto stored = stored_steps(steps_text);
        if (!stored) return stored.take_error();
        std::vector<model::TradeStep> steps = std::move(stored).value();

        auto found = std::find_if(steps.begin(), steps.end(),
                                  [&](const model::TradeStep& s) { return s.id == sale.step_id; });
        if (found == steps.end() && sale.unplanned && !sale.step_id.empty()) {
            model::TradeStep added;
            added.id = sale.step_id;
            added.signature = sale.signature;
            steps.push_back(std::move(added));
            found = steps.end() - 1;
        }
        if (found == steps.end()) return core::Status::failure(std::string(STEP_NOT_FOUND_ERROR));
        // A repeated report of a booked step is harmless.
        if (found->status != model::StepStatus::pending) return {};
        // The step names the sale that sold it.
        if (sale.signature) found->signature = sale.signature;
        const auto position = static_cast<std::size_t>(found - steps.begin());

        auto holding = read_trade_holding(conn, sale.trade_id);
        if (!holding) return holding.take_error();
        if (holding->is_closed()) return already_closed_error(sale.trade_id);
        auto figures = get_trade_step_figures(db, sale.trade_id);
        if (!figures) return figures.take_error();

        // A sale that happened and cannot be written is refused, never
        // answered as booked: its caller keeps it rather than dropping it.
        const double tokens = sale.tokens ? *sale.tokens : sale.sol_received / sale.sell_price;
        if (tokens == 0.0 || std::isinf(tokens)) {
            return core::make_error(fmt::format("Step {} of trade {}: no token count comes out of {} SOL at {}",
                                                sale.step_id, sale.trade_id, core::format_float(sale.sol_received),
                                                core::format_float(sale.sell_price)),
                                    core::ErrorKind::sale_not_bookable);
        }

        // The step can only have sold what the trade still held.
        const double held = tokens_held(holding_from(*figures), tokens_already_sold(steps, position));
        if (held <= 0.0) {
            LOG.warn("⚠️ [TAKE-PROFIT] Step {} of trade {} not booked: the trade's record holds no tokens", sale.step_id,
                     sale.trade_id);
            return core::make_error(fmt::format("Step {} of trade {} sold {} tokens but the trade's record holds none",
                                                sale.step_id, sale.trade_id, core::format_float(tokens)),
                                    core::ErrorKind::sale_not_bookable);
        }
        if (tokens > held * (1.0 + kOversellTolerance) + TOKEN_RESIDUE) {
            return core::Status::failure(fmt::format("Step {} of trade {} sold {} tokens but the trade holds only {}",
                                                     sale.step_id, sale.trade_id, core::format_float(tokens),
                                                     core::format_float(held)));
        }

        const double fee = sale.fees && std::isfinite(*sale.fees) ? *sale.fees : 0.0;
        const StepBooking booking = book_step(std::move(steps), position, *figures, *holding, sale.sell_price,
                                              sale.sol_received, tokens, fee, now);
        log_closure_analysis(sale.trade_id, booking);
        if (auto written = write_partial(db, sale.trade_id, booking, sale.fees, sale.sell_response, sale.close_reason);
            !written) {
            return written;
        }
        if (!booking.closes) return {};
        closed = true;
        return write_close(db, sale.trade_id, booking, figures->buy_price, figures->max_change_pct, now, token);
    });
    if (!st) return st;
    if (closed) LOG.info("[TAKE-PROFIT] Trade {} closed after completing all steps", sale.trade_id);
    return {};
}

core::Result<double> calculate_step_sell_amount(Database& db, std::string_view trade_id, double sell_percentage,
                                                double multiplier) {
    auto holding = read_trade_holding(db.connection(), trade_id);
    if (!holding) return holding.take_error();
    if (holding->is_closed()) return 0.0;
    const double held = tokens_held(*holding);
    const double share = multiplier * (sell_percentage / 100.0 * bought_tokens(*holding, tokens_already_sold(holding->steps)));
    if (!std::isfinite(share) || share <= 0.0) return 0.0;
    return std::min(share, held);
}

}  // namespace vexarin::database
