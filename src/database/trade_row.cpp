#include "database/trade_row.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>

#include "database/statement_cells.hpp"

namespace vexarin::database {
namespace {

// Positions in TRADE_COLUMNS.
enum Col : int {
    ID, MINT, SYMBOL, NAME, AMOUNT_SOL, BUY_PRICE, SELL_PRICE, OPEN_DATE, CLOSE_DATE, STATUS, MODE, SIGNATURE,
    MAX_CHANGE_PCT, AUTO, AUTO_SELL_FORBIDDEN, STRATEGY, IMAGE, CURRENT_PRICE, CHANGE_PCT, PNL, BUY_SNAPSHOT,
    SELL_SNAPSHOT, TAKE_PROFIT_MODE, ORIGINAL_TOKEN_AMOUNT, REMAINING_TOKEN_AMOUNT, TOTAL_SOLD_SOL, STEPS_JSON,
    REALIZED_PNL, FINAL_CHANGE_PCT, FINAL_PNL, FINAL_MAX_CHANGE_PCT, TOKEN_IMAGE_URL, COMPREHENSIVE_SCORE_AT_BUY,
    COMPREHENSIVE_SCORE_AT_SELL, MACD_SIGNAL_AT_BUY, MACD_SIGNAL_AT_SELL, CLOSE_REASON, BUY_FEES_BREAKDOWN,
    SELL_FEES_BREAKDOWN, EFFECTIVE_BUY_PRICE, EFFECTIVE_SELL_PRICE, TOTAL_FEES_SOL, NET_PNL, BUY_RESPONSE_RAW,
    SELL_RESPONSE_RAW, COLUMN_COUNT
};
static_assert(COLUMN_COUNT == TRADE_COLUMNS.size());

// Reads required columns in order and keeps the first failure; later reads
// are skipped once one has failed.
class RequiredReads {
public:
    explicit RequiredReads(const RowCells& row) : row_(row) {}

    template <typename T>
    void take(core::Result<T> (*read)(const RowCells&, int), int position, T& into) {
        if (error_) return;
        auto value = read(row_, position);
        if (!value) {
            error_ = value.take_error();
            return;
        }
        into = std::move(value).value();
    }

    const std::optional<core::Error>& error() const { return error_; }

private:
    const RowCells& row_;
    std::optional<core::Error> error_;
};

}  // namespace

std::string trade_column_list(std::string_view alias, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count && i < TRADE_COLUMNS.size(); ++i) {
        if (i > 0) list += ", ";
        if (!alias.empty()) {
            list += alias;
            list += '.';
        }
        list += TRADE_COLUMNS[i];
    }
    return list;
}

core::Result<model::TradeRecord> trade_record_from_cells(const RowCells& row) {
    model::TradeRecord t;
    RequiredReads required(row);
    required.take(read_text_cell, ID, t.id);
    required.take(read_text_cell, MINT, t.mint);
    required.take(read_text_cell, SYMBOL, t.symbol);
    required.take(read_text_cell, NAME, t.name);
    required.take(read_real_cell, AMOUNT_SOL, t.amount_sol);
    required.take(read_real_cell, BUY_PRICE, t.buy_price);
    required.take(read_optional_real_cell, SELL_PRICE, t.sell_price);
    required.take(read_integer_cell, OPEN_DATE, t.open_date);
    required.take(read_optional_integer_cell, CLOSE_DATE, t.close_date);
    required.take(read_text_cell, STATUS, t.status);
    required.take(read_text_cell, MODE, t.mode);
    required.take(read_optional_text_cell, SIGNATURE, t.signature);
    required.take(read_real_cell, MAX_CHANGE_PCT, t.max_change_pct);
    required.take(read_bool_cell, AUTO, t.is_auto);
    required.take(read_bool_cell, AUTO_SELL_FORBIDDEN, t.auto_sell_forbidden);
    required.take(read_optional_text_cell, STRATEGY, t.strategy);
    required.take(read_optional_text_cell, IMAGE, t.image);
    required.take(read_optional_text_cell, BUY_SNAPSHOT, t.buy_snapshot);
    required.take(read_optional_text_cell, SELL_SNAPSHOT, t.sell_snapshot);
    if (required.error()) return *required.error();

    t.current_price = real_cell_or(row, CURRENT_PRICE, t.buy_price);
    t.change_pct = real_cell_or(row, CHANGE_PCT, 0.0);
    t.pnl = real_cell_or(row, PNL, 0.0);
    t.take_profit_mode = text_cell_or(row, TAKE_PROFIT_MODE, "sell_all");
    t.original_token_amount = real_cell_or(row, ORIGINAL_TOKEN_AMOUNT, 0.0);
    t.remaining_token_amount = real_cell_or(row, REMAINING_TOKEN_AMOUNT, 0.0);
    t.total_sold_sol = real_cell_or(row, TOTAL_SOLD_SOL, 0.0);
    t.steps = model::steps_from_json_text_or_empty(text_cell_or(row, STEPS_JSON, "[]"));
    t.realized_pnl = real_cell_or(row, REALIZED_PNL, 0.0);
    t.final_change_pct = real_cell_or_empty(row, FINAL_CHANGE_PCT);
    t.final_pnl = real_cell_or_empty(row, FINAL_PNL);
    t.final_max_change_pct = real_cell_or_empty(row, FINAL_MAX_CHANGE_PCT);
    t.token_image_url = text_cell_or_empty(row, TOKEN_IMAGE_URL);
    t.comprehensive_score_at_buy = real_cell_or_empty(row, COMPREHENSIVE_SCORE_AT_BUY);
    t.comprehensive_score_at_sell = real_cell_or_empty(row, COMPREHENSIVE_SCORE_AT_SELL);
    t.macd_signal_at_buy = text_cell_or_empty(row, MACD_SIGNAL_AT_BUY);
    t.macd_signal_at_sell = text_cell_or_empty(row, MACD_SIGNAL_AT_SELL);
    t.close_reason = text_cell_or_empty(row, CLOSE_REASON);
    t.buy_fees_breakdown = text_cell_or_empty(row, BUY_FEES_BREAKDOWN);
    t.sell_fees_breakdown = text_cell_or_empty(row, SELL_FEES_BREAKDOWN);
    t.effective_buy_price = real_cell_or(row, EFFECTIVE_BUY_PRICE, t.buy_price);
    t.effective_sell_price = real_cell_or(row, EFFECTIVE_SELL_PRICE, 0.0);
    t.total_fees_sol = real_cell_or(row, TOTAL_FEES_SOL, 0.0);
    t.net_pnl = real_cell_or(row, NET_PNL, t.pnl);
    t.buy_response_raw = text_cell_or_empty(row, BUY_RESPONSE_RAW);
    t.sell_response_raw = text_cell_or_empty(row, SELL_RESPONSE_RAW);

    t.comprehensive_score = t.comprehensive_score_at_sell.value_or(0.0);
    t.macd_signal = t.macd_signal_at_sell;
    t.is_expanded = false;
    return t;
}

core::Result<model::TradeRecord> build_trade_record_from_row(const SQLite::Statement& row) {
    // SQLiteCpp throws when the statement holds no row; that stays here.
    try {
        return trade_record_from_cells(StatementCells(row));
    } catch (const SQLite::Exception& e) {
        return core::Result<model::TradeRecord>::failure(e.what());
    }
}

}  // namespace vexarin::database
