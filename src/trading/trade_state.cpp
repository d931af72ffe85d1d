#include "trading/trade_state.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "database/live_trade_money.hpp"
#include "database/trade_queries.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_state.hpp"

namespace vexarin::trading {
namespace {

using database_pool::JobContext;
using database_pool::Worker;

// The trade and its row's number, read one after the other: the number of a
// trade's row never changes while the row lives, and a row deleted between
// the two reads answers no trade.
struct GetTradeState {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTradeState";
    using Answer = std::optional<TradeState>;
    std::string trade_id;
    core::Result<Answer> run(JobContext& c) {
        auto row = database::get_trade_row_number(c.db, trade_id);
        if (!row) return database_pool::failed<Answer>("Failed to get trade: ", row.take_error());
        auto trade = database::get_trade_by_id(c.db, trade_id);
        if (!trade) return database_pool::failed<Answer>("Failed to get trade: ", trade.take_error());
        Answer value;
        if (*row && *trade) {
            value.emplace();
            value->trade = std::move(**trade);
            value->row = **row;
        }
        return value;
    }
};

}  // namespace

core::Task<core::Result<std::optional<TradeState>>> read_trade_state(database_pool::DatabasePool& pool,
                                                                     std::string trade_id) {
    const std::uint64_t seen = pool.open_trade_mints().trade_rows().generation();
    auto reading = pool.request(GetTradeState{std::move(trade_id)});
    auto read = co_await std::move(reading);
    if (!read) co_return read.take_error();
    if (*read) (*read)->seen = seen;
    co_return std::move(*read);
}

bool trade_state_current(database_pool::DatabasePool& pool, const TradeState& state) {
    return pool.open_trade_mints().trade_rows().unchanged_since(state.row, state.seen);
}

void apply_live_figures(model::TradeRecord& trade, double price, double change_pct) {
    const model::TradeStatus status = trade.status;
    if (!model::is_open(status)) return;
    trade.current_price = price;
    trade.change_pct = change_pct;
    // The trade's whole P&L at the price, as the store writes it.
    trade.pnl = database::live_trade_money(database::holding_of(trade), price).pnl_sol;
    trade.max_change_pct = std::max(trade.max_change_pct, change_pct);
}

}  // namespace vexarin::trading
