/*
 * Turns the notice of a closed trade, and the statistics it carries, into JSON for both document
 * types. Each to_json passes its record and a shared field list to write_fields, so the lists
 * alone settle which members appear and under which keys. The notice's list refers to the shape of
 * the statistics' list, which is how global_stats is described as a nested record. Data only flows
 * outward here: neither record has a reader.
 */
#include "model/trade_notification.hpp"

#include "core/fields.hpp"

namespace vexarin::model {
namespace {

using core::field;
using core::RecordFields;
using core::write_fields;

// Built on the first call and then shared; C++ guards that initialisation when threads race. The
// unnamed namespace keeps it apart from the stats_fields in trade_record.cpp, which has the same
// signature.
const RecordFields<GlobalTradeStats>& stats_fields() {
    using S = GlobalTradeStats;
    static const RecordFields<S> fields("GlobalTradeStats", {
        field<&S::total_trades>("total_trades"),
        field<&S::winning_trades>("winning_trades"),
        field<&S::losing_trades>("losing_trades"),
        field<&S::win_rate>("win_rate"),
        field<&S::total_pnl_sol>("total_pnl_sol"),
        field<&S::total_pnl_usd>("total_pnl_usd"),
        field<&S::avg_pnl_sol>("avg_pnl_sol"),
        field<&S::best_trade_pnl>("best_trade_pnl"),
        field<&S::best_trade_pct>("best_trade_pct"),
        field<&S::worst_trade_pnl>("worst_trade_pnl"),
        field<&S::worst_trade_pct>("worst_trade_pct"),
        field<&S::total_fees_sol>("total_fees_sol"),
        field<&S::current_balance_sol>("current_balance_sol"),
    });
    return fields;
}

const RecordFields<TradeNotification>& notification_fields() {
    using N = TradeNotification;
    // Calling stats_fields() inside this initialiser finishes the statistics list first, so it is
    // also destroyed last and the shape pointer held for global_stats stays valid.
    static const RecordFields<N> fields("TradeNotification", {
        field<&N::trade_id>("trade_id"),
        field<&N::symbol>("symbol"),
        field<&N::name>("name"),
        field<&N::mint>("mint"),
        field<&N::close_reason>("close_reason"),
        field<&N::strategy>("strategy"),
        field<&N::mode>("mode"),
        field<&N::entry_price>("entry_price"),
        field<&N::exit_price>("exit_price"),
        field<&N::sol_invested>("sol_invested"),
        field<&N::sol_received>("sol_received"),
        field<&N::pnl_sol>("pnl_sol"),
        field<&N::pnl_percent>("pnl_percent"),
        field<&N::duration_minutes>("duration_minutes"),
        field<&N::total_fees_sol>("total_fees_sol"),
        field<&N::global_stats>("global_stats", core::Presence::optional, &stats_fields().shape),
    });
    return fields;
}

}  // namespace

void to_json(core::Json& j, const GlobalTradeStats& stats) { j = write_fields<core::Json>(stats, stats_fields()); }
// Shares its list with the Json overload, so the two forms cannot drift apart in their keys.
void to_json(core::OrderedJson& j, const GlobalTradeStats& stats) {
    j = write_fields<core::OrderedJson>(stats, stats_fields());
}
void to_json(core::Json& j, const TradeNotification& notification) {
    j = write_fields<core::Json>(notification, notification_fields());
}
void to_json(core::OrderedJson& j, const TradeNotification& notification) {
    j = write_fields<core::OrderedJson>(notification, notification_fields());
}

}  // namespace vexarin::model
