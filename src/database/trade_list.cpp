#include "database/trade_list.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "database/statement_cells.hpp"
#include "database/trade_queries.hpp"

namespace vexarin::database {
namespace {

// Positions in LIST_TRADE_COLUMNS.
enum Col : int {
    ID, MINT, SYMBOL, NAME, AMOUNT_SOL, BUY_PRICE, SELL_PRICE, OPEN_DATE, CLOSE_DATE, STATUS, MODE, SIGNATURE,
    MAX_CHANGE_PCT, AUTO, AUTO_SELL_FORBIDDEN, STRATEGY, IMAGE, CURRENT_PRICE, CHANGE_PCT, PNL, BUY_SNAPSHOT,
    SELL_SNAPSHOT, TAKE_PROFIT_MODE, ORIGINAL_TOKEN_AMOUNT, REMAINING_TOKEN_AMOUNT, TOTAL_SOLD_SOL, STEPS_JSON,
    CLOSE_REASON, REALIZED_PNL, FINAL_CHANGE_PCT, FINAL_PNL, FINAL_MAX_CHANGE_PCT, TOKEN_IMAGE_URL,
    COMPREHENSIVE_SCORE_AT_BUY, COMPREHENSIVE_SCORE_AT_SELL, MACD_SIGNAL_AT_BUY, MACD_SIGNAL_AT_SELL,
    BUY_FEES_BREAKDOWN, SELL_FEES_BREAKDOWN, EFFECTIVE_BUY_PRICE, EFFECTIVE_SELL_PRICE, TOTAL_FEES_SOL, NET_PNL,
    BUY_RESPONSE_RAW, SELL_RESPONSE_RAW, COLUMN_COUNT
};
static_assert(COLUMN_COUNT == LIST_TRADE_COLUMNS.size());

bool is_null(const RowCells& row, int position) {
    return position >= 0 && position < row.size() && row.type(position) == CellType::null;
}

// A number whose NULL has a stated meaning; any other kind still fails.
core::Result<double> number_or_when_null(const RowCells& row, int position, double when_null) {
    if (is_null(row, position)) return when_null;
    return read_real_cell(row, position);
}

// Collects reads in position order and keeps the first failure.
class Reads {
public:
    template <typename T, typename U>
    void take(core::Result<T> value, U& into) {
        if (error_) return;
        if (!value) {
            error_ = value.take_error();
            return;
        }
        into = std::move(value).value();
    }
    bool failed() const { return error_.has_value(); }
    core::Error error() const { return *error_; }

private:
    std::optional<core::Error> error_;
};

int status_rank(const model::TradeRecord& t) {
    if (t.status == model::TRADE_STATUS_OPEN) return 1;
    if (t.status == model::TRADE_STATUS_PARTIAL) return 2;
    return 3;
}

const std::string kListTradesSql = [] {
    std::string columns;
    for (std::size_t i = 0; i < LIST_TRADE_COLUMNS.size(); ++i) {
        if (i > 0) columns += ", ";
        columns += "t.";
        columns += LIST_TRADE_COLUMNS[i];
    }
    return "SELECT " + columns +
           "\nFROM (\n"
           "SELECT * FROM trades WHERE status IN ('open', 'partial')\n"
           "UNION ALL\n"
           "SELECT * FROM trades WHERE status = 'closed' ORDER BY close_date DESC\n"
           ") t\n"
           "ORDER BY CASE t.status WHEN 'open' THEN 1 WHEN 'partial' THEN 2 ELSE 3 END, t.open_date DESC";
}();

}  // namespace

core::Result<model::TradeRecord> list_trade_record_from_cells(const RowCells& row) {
    model::TradeRecord t;
    Reads r;
    r.take(read_text_cell(row, ID), t.id);
    r.take(read_text_cell(row, MINT), t.mint);
    r.take(read_text_cell(row, SYMBOL), t.symbol);
    r.take(read_text_cell(row, NAME), t.name);
    r.take(read_real_cell(row, AMOUNT_SOL), t.amount_sol);
    r.take(read_real_cell(row, BUY_PRICE), t.buy_price);
    r.take(read_optional_real_cell(row, SELL_PRICE), t.sell_price);
    r.take(read_integer_cell(row, OPEN_DATE), t.open_date);
    r.take(read_optional_integer_cell(row, CLOSE_DATE), t.close_date);
    r.take(read_text_cell(row, STATUS), t.status);
    r.take(read_text_cell(row, MODE), t.mode);
    r.take(read_optional_text_cell(row, SIGNATURE), t.signature);
    r.take(read_real_cell(row, MAX_CHANGE_PCT), t.max_change_pct);
    r.take(read_bool_cell(row, AUTO), t.is_auto);
    r.take(read_bool_cell(row, AUTO_SELL_FORBIDDEN), t.auto_sell_forbidden);
    r.take(read_optional_text_cell(row, STRATEGY), t.strategy);
    r.take(read_optional_text_cell(row, IMAGE), t.image);
    r.take(number_or_when_null(row, CURRENT_PRICE, 0.0), t.current_price);
    r.take(number_or_when_null(row, CHANGE_PCT, 0.0), t.change_pct);
    r.take(number_or_when_null(row, PNL, 0.0), t.pnl);
    r.take(read_optional_text_cell(row, BUY_SNAPSHOT), t.buy_snapshot);
    r.take(read_optional_text_cell(row, SELL_SNAPSHOT), t.sell_snapshot);
    r.take(read_text_cell(row, TAKE_PROFIT_MODE), t.take_profit_mode);
    r.take(read_real_cell(row, ORIGINAL_TOKEN_AMOUNT), t.original_token_amount);
    r.take(read_real_cell(row, REMAINING_TOKEN_AMOUNT), t.remaining_token_amount);
    r.take(read_real_cell(row, TOTAL_SOLD_SOL), t.total_sold_sol);
    std::optional<std::string> steps_text;
    r.take(read_optional_text_cell(row, STEPS_JSON), steps_text);
    r.take(read_optional_text_cell(row, CLOSE_REASON), t.close_reason);
    r.take(read_real_cell(row, REALIZED_PNL), t.realized_pnl);
    r.take(read_optional_real_cell(row, FINAL_CHANGE_PCT), t.final_change_pct);
    r.take(read_optional_real_cell(row, FINAL_PNL), t.final_pnl);
    r.take(read_optional_real_cell(row, FINAL_MAX_CHANGE_PCT), t.final_max_change_pct);
    r.take(read_optional_text_cell(row, TOKEN_IMAGE_URL), t.token_image_url);
    r.take(read_optional_real_cell(row, COMPREHENSIVE_SCORE_AT_BUY), t.comprehensive_score_at_buy);
    r.take(read_optional_real_cell(row, COMPREHENSIVE_SCORE_AT_SELL), t.comprehensive_score_at_sell);
    r.take(read_optional_text_cell(row, MACD_SIGNAL_AT_BUY), t.macd_signal_at_buy);
    r.take(read_optional_text_cell(row, MACD_SIGNAL_AT_SELL), t.macd_signal_at_sell);
    t.buy_fees_breakdown = text_cell_or_empty(row, BUY_FEES_BREAKDOWN);
    t.sell_fees_breakdown = text_cell_or_empty(row, SELL_FEES_BREAKDOWN);
    if (!r.failed()) r.take(number_or_when_null(row, EFFECTIVE_BUY_PRICE, t.buy_price), t.effective_buy_price);
    r.take(number_or_when_null(row, EFFECTIVE_SELL_PRICE, 0.0), t.effective_sell_price);
    r.take(number_or_when_null(row, TOTAL_FEES_SOL, 0.0), t.total_fees_sol);
    if (!r.failed()) r.take(number_or_when_null(row, NET_PNL, t.pnl), t.net_pnl);
    r.take(read_optional_text_cell(row, BUY_RESPONSE_RAW), t.buy_response_raw);
    r.take(read_optional_text_cell(row, SELL_RESPONSE_RAW), t.sell_response_raw);
    if (r.failed()) return r.error();

    if (steps_text) t.steps = model::steps_from_json_text_or_empty(*steps_text);
    t.comprehensive_score = t.comprehensive_score_at_sell.value_or(0.0);
    t.macd_signal = t.macd_signal_at_sell;
    t.is_expanded = false;
    return t;
}

void sort_trade_list(std::vector<model::TradeRecord>& trades) {
    // Sorting the records themselves would move each one ~log2(n) times;
    // records are large, so sort small keys and move every record once.
    struct Key {
        int rank;
        std::int64_t date;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const model::TradeRecord& t = trades[i];
        const int rank = status_rank(t);
        keys.push_back({rank, rank == 3 ? t.close_date.value_or(0) : t.open_date, i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.date > b.date;
    });
    std::vector<model::TradeRecord> sorted;
    sorted.reserve(trades.size());
    for (const Key& k : keys) sorted.push_back(std::move(trades[k.index]));
    trades = std::move(sorted);
    for (auto& t : trades) {
        if (t.status != model::TRADE_STATUS_CLOSED) {
            t.comprehensive_score = 0.0;
            t.macd_signal.reset();
        }
    }
}

core::Result<std::vector<model::TradeRecord>> list_trades(Database& db) {
    std::vector<model::TradeRecord> trades;
    try {
        auto lent_q = db.statement(kListTradesSql);
        SQLite::Statement& q = *lent_q;
        while (q.executeStep()) {
            auto trade = list_trade_record_from_cells(StatementCells(q));
            if (!trade) return trade.take_error();
            trades.push_back(std::move(trade).value());
        }
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
    sort_trade_list(trades);
    return trades;
}

}  // namespace vexarin::database
