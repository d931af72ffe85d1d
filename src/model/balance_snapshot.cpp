/*
 * Turns the balance snapshot and its open-trade lines into JSON from two field lists, each pairing
 * JSON keys with struct members. Both JSON flavours are written from the same list, so they carry
 * the same keys and differ only in key order. The shape handed out at the end belongs to the list
 * the snapshot writers use, so the described event and the written payload change together.
 */
#include "model/balance_snapshot.hpp"

#include "core/fields.hpp"

namespace vexarin::model {
namespace {

using core::field;
using core::RecordFields;
using core::write_fields;

const RecordFields<OpenTradeBalance>& line_fields() {
    using L = OpenTradeBalance;
    // Built on the first call and then shared: C++ initialises a function-local static once even
    // when several threads arrive together. A member added to the struct reaches the JSON only
    // once it is listed here.
    static const RecordFields<L> fields("OpenTradeBalance", {
        field<&L::trade_id>("trade_id"),
        field<&L::mint>("mint"),
        field<&L::symbol>("symbol"),
        field<&L::amount_sol>("amount_sol"),
        field<&L::buy_price>("buy_price"),
        field<&L::current_price>("current_price"),
        field<&L::unrealized_pnl_sol>("unrealized_pnl_sol"),
        field<&L::unrealized_pnl_pct>("unrealized_pnl_pct"),
        field<&L::estimated_fee_sol>("estimated_fee_sol"),
        field<&L::duration_minutes>("duration_minutes"),
    });
    return fields;
}

const RecordFields<RealtimeBalanceSnapshot>& snapshot_fields() {
    using S = RealtimeBalanceSnapshot;
    // The open_trades_details entry keeps the address of the line list's shape. That list is a
    // static completed before this one, so it is also destroyed after it and the pointer stays
    // good for as long as this list exists.
    static const RecordFields<S> fields("RealtimeBalanceSnapshot", {
        field<&S::available_sol>("available_sol"),
        field<&S::locked_sol>("locked_sol"),
        field<&S::total_sol>("total_sol"),
        field<&S::realized_pnl_sol>("realized_pnl_sol"),
        field<&S::unrealized_pnl_sol>("unrealized_pnl_sol"),
        field<&S::total_pnl_sol>("total_pnl_sol"),
        field<&S::total_fees_sol>("total_fees_sol"),
        field<&S::estimated_fees_sol>("estimated_fees_sol"),
        field<&S::total_trades>("total_trades"),
        field<&S::open_trades>("open_trades"),
        field<&S::closed_trades>("closed_trades"),
        field<&S::winning_trades>("winning_trades"),
        field<&S::losing_trades>("losing_trades"),
        field<&S::win_rate>("win_rate"),
        field<&S::best_trade_pnl>("best_trade_pnl"),
        field<&S::worst_trade_pnl>("worst_trade_pnl"),
        field<&S::avg_trade_pnl>("avg_trade_pnl"),
        field<&S::open_trades_details>("open_trades_details", core::Presence::optional, &line_fields().shape, true),
        field<&S::timestamp>("timestamp"),
        field<&S::update_reason>("update_reason"),
        field<&S::trading_mode>("trading_mode"),
    });
    return fields;
}

}  // namespace

void to_json(core::Json& j, const OpenTradeBalance& line) { j = write_fields<core::Json>(line, line_fields()); }
void to_json(core::OrderedJson& j, const OpenTradeBalance& line) {
    j = write_fields<core::OrderedJson>(line, line_fields());
}
void to_json(core::Json& j, const RealtimeBalanceSnapshot& snapshot) {
    j = write_fields<core::Json>(snapshot, snapshot_fields());
}
void to_json(core::OrderedJson& j, const RealtimeBalanceSnapshot& snapshot) {
    j = write_fields<core::OrderedJson>(snapshot, snapshot_fields());
}

// Refers into the static list, so a caller may hold the reference without copying.
const core::RecordShape& realtime_balance_snapshot_shape() { return snapshot_fields().shape; }

}  // namespace vexarin::model
