// The columns of a `trades` row, each listed once with the TradeRecord member
// it holds, how the two row readers take it and which whole-record writes
// store it. Every statement that reads or writes whole trades derives from
// this list: the SELECT lists (database/trade_row.hpp), the shared and the
// trade list's row readers, the INSERT of a new trade and the UPDATE of its
// changing figures (below). The column names of those statements come from
// this fixed list alone; values are always bound parameters.
//
//   {"current_price", &T::current_price, Required::no, InList::null_is_zero, Fallback::buy_price, Written::never}
//
// reads a NULL or unreadable current_price as the buy price through the
// shared reader, a NULL one as 0 through the list's reader, and is written by
// neither the insert nor the record update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "database/row_cells.hpp"
#include "model/trade_record.hpp"

namespace SQLite {
class Statement;
}

namespace vexarin::database {

// The member a column holds; its type decides how the cell is read and bound
// (steps are stored as their JSON text, booleans as 0 or 1, the status and
// the mode as their texts).
using TradeMember =
    std::variant<std::string model::TradeRecord::*, std::optional<std::string> model::TradeRecord::*,
                 double model::TradeRecord::*, std::optional<double> model::TradeRecord::*,
                 std::int64_t model::TradeRecord::*, std::optional<std::int64_t> model::TradeRecord::*,
                 bool model::TradeRecord::*, std::vector<model::TradeStep> model::TradeRecord::*,
                 model::TradeStatus model::TradeRecord::*, model::TradeMode model::TradeRecord::*>;

// The shared reader: a required column must hold a value of the member's
// kind (NULL is one for an optional member) or the row fails; any other
// column reads its fallback for whatever it cannot read.
enum class Required { yes, no };

// The trade list's reader, stricter: `strict` as a required column,
// `null_is_fallback` and `null_is_zero` read NULL so and fail any other kind
// that does not read, `lenient` as the shared reader's fallback.
enum class InList { strict, null_is_fallback, null_is_zero, lenient };

// What a column reads as where it falls back: the member's zero (0, "",
// empty, no steps), the record's buy price or P&L, or "sell_all".
enum class Fallback { zero, buy_price, pnl, sell_all };

// Which whole-record writes store the column.
enum class Written { never, on_insert, on_update, on_insert_and_update };

struct TradeColumn {
    std::string_view name;
    TradeMember member;
    Required required;
    InList in_list;
    Fallback fallback;
    Written written;
};

// In the order every whole-trade SELECT uses; a read error names the position.
inline constexpr std::array<TradeColumn, 45> TRADE_COLUMN_TABLE = [] {
    using T = model::TradeRecord;
    constexpr auto R = Required::yes;
    constexpr auto L = Required::no;
    using enum InList;
    using F = Fallback;
    using W = Written;
    return std::array<TradeColumn, 45>{{
        {"id", &T::id, R, strict, F::zero, W::on_insert},
        {"mint", &T::mint, R, strict, F::zero, W::on_insert},
        {"symbol", &T::symbol, R, strict, F::zero, W::on_insert},
        {"name", &T::name, R, strict, F::zero, W::on_insert},
        {"amount_sol", &T::amount_sol, R, strict, F::zero, W::on_insert},
        {"buy_price", &T::buy_price, R, strict, F::zero, W::on_insert},
        {"sell_price", &T::sell_price, R, strict, F::zero, W::on_insert_and_update},
        {"open_date", &T::open_date, R, strict, F::zero, W::on_insert},
        {"close_date", &T::close_date, R, strict, F::zero, W::on_insert_and_update},
        {"status", &T::status, R, strict, F::zero, W::on_insert_and_update},
        {"mode", &T::mode, R, strict, F::zero, W::on_insert},
        {"signature", &T::signature, R, strict, F::zero, W::on_insert},
        {"max_change_pct", &T::max_change_pct, R, strict, F::zero, W::on_insert},
        {"auto", &T::is_auto, R, strict, F::zero, W::on_insert},
        {"auto_sell_forbidden", &T::auto_sell_forbidden, R, strict, F::zero, W::on_insert},
        {"strategy", &T::strategy, R, strict, F::zero, W::on_insert},
        {"image", &T::image, R, strict, F::zero, W::on_insert},
        // The live figures: the insert leaves them to the table's defaults.
        {"current_price", &T::current_price, L, null_is_zero, F::buy_price, W::never},
        {"change_pct", &T::change_pct, L, null_is_zero, F::zero, W::on_update},
        {"pnl", &T::pnl, L, null_is_zero, F::zero, W::on_update},
        {"buy_snapshot", &T::buy_snapshot, R, strict, F::zero, W::on_insert},
        {"sell_snapshot", &T::sell_snapshot, R, strict, F::zero, W::on_insert},
        {"take_profit_mode", &T::take_profit_mode, L, strict, F::sell_all, W::on_insert},
        {"original_token_amount", &T::original_token_amount, L, strict, F::zero, W::on_insert},
        {"remaining_token_amount", &T::remaining_token_amount, L, strict, F::zero, W::on_insert_and_update},
        {"total_sold_sol", &T::total_sold_sol, L, strict, F::zero, W::on_insert_and_update},
        {"steps_json", &T::steps, L, strict, F::zero, W::on_insert_and_update},
        {"realized_pnl", &T::realized_pnl, L, strict, F::zero, W::on_insert_and_update},
        // Written by the closes, never from a whole record.
        {"final_change_pct", &T::final_change_pct, L, strict, F::zero, W::never},
        {"final_pnl", &T::final_pnl, L, strict, F::zero, W::never},
        {"final_max_change_pct", &T::final_max_change_pct, L, strict, F::zero, W::never},
        {"token_image_url", &T::token_image_url, L, strict, F::zero, W::on_insert},
        {"comprehensive_score_at_buy", &T::comprehensive_score_at_buy, L, strict, F::zero, W::on_insert},
        {"comprehensive_score_at_sell", &T::comprehensive_score_at_sell, L, strict, F::zero, W::never},
        {"macd_signal_at_buy", &T::macd_signal_at_buy, L, strict, F::zero, W::on_insert},
        {"macd_signal_at_sell", &T::macd_signal_at_sell, L, strict, F::zero, W::never},
        {"close_reason", &T::close_reason, L, strict, F::zero, W::never},
        {"buy_fees_breakdown", &T::buy_fees_breakdown, L, lenient, F::zero, W::on_insert},
        {"sell_fees_breakdown", &T::sell_fees_breakdown, L, lenient, F::zero, W::on_insert},
        {"effective_buy_price", &T::effective_buy_price, L, null_is_fallback, F::buy_price, W::on_insert},
        {"effective_sell_price", &T::effective_sell_price, L, null_is_zero, F::zero, W::on_insert},
        {"total_fees_sol", &T::total_fees_sol, L, null_is_zero, F::zero, W::on_insert},
        {"net_pnl", &T::net_pnl, L, null_is_fallback, F::pnl, W::on_insert},
        {"buy_response_raw", &T::buy_response_raw, L, strict, F::zero, W::on_insert},
        {"sell_response_raw", &T::sell_response_raw, L, strict, F::zero, W::on_insert},
    }};
}();

// The column names alone, in the same order.
inline constexpr std::array<std::string_view, TRADE_COLUMN_TABLE.size()> TRADE_COLUMNS = [] {
    std::array<std::string_view, TRADE_COLUMN_TABLE.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = TRADE_COLUMN_TABLE[i].name;
    return names;
}();

// Which of the two readers takes a column.
enum class TradeReader { shared, list };

// Reads the cell at `position` into the column's member of `into`. Members a
// fallback names (buy_price, pnl) must have been read already: they come
// earlier in every order the readers use.
core::Status read_trade_column(const TradeColumn& column, TradeReader reader, const RowCells& row,
                               int position, model::TradeRecord& into);

// The members no column holds, as both readers set them: the score and the
// MACD signal of the sale (0 and empty without one), isExpanded false.
void set_unstored_trade_fields(model::TradeRecord& trade);

// "INSERT INTO trades (…) VALUES (?1, …)" over the columns written on insert,
// and its binder, in the same order.
const std::string& trade_insert_sql();
void bind_trade_insert(SQLite::Statement& statement, const model::TradeRecord& trade);

// "UPDATE trades SET … WHERE id = ?N" over the columns a record update
// writes, and its binder: the figures in list order, then the id.
const std::string& trade_update_sql();
void bind_trade_update(SQLite::Statement& statement, const model::TradeRecord& trade);

}  // namespace vexarin::database
