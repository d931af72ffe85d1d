// The event table the page's event types are printed from, held to the
// builders: every event a builder makes is named in the table and its payload
// is one of the table's forms for that name, key for key and kind for kind;
// every form the table gives is made by some builder. A key added to a
// payload without the table, or a form the table invents, fails here.
#include "events/event_table.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "events/balance_events.hpp"
#include "events/buy_check_events.hpp"
#include "events/cache_events.hpp"
#include "events/config_events.hpp"
#include "events/sale_blocked_events.hpp"
#include "events/feed_events.hpp"
#include "events/ledger_events.hpp"
#include "events/maintenance_events.hpp"
#include "events/new_trade_events.hpp"
#include "events/radar_events.hpp"
#include "events/realtime_balance_events.hpp"
#include "events/sale_events.hpp"
#include "events/storage_events.hpp"
#include "events/sync_check_events.hpp"
#include "events/trade_change_events.hpp"
#include "events/trade_events.hpp"
#include "events/trade_list_events.hpp"
#include "model/balance_snapshot.hpp"
#include "model/trade_record.hpp"
#include "model/unified_stats.hpp"

namespace vexarin::events {
namespace {

using core::Json;
using core::TypeKind;

// Compares real payloads with the described shapes in both directions. One event is built for each
// listed builder call and looked up by name, and its payload is tried against the forms of that
// name until one fits; the fitted form is remembered. Afterwards the whole table is walked, and a
// form that no payload matched is an error. The fit is decided by two helpers: one compares the
// set of keys, and the other compares a value with its type, calling itself for optional values
// and list items. A last test holds the table's names to strict order and the lookup to exact
// names.
bool fits(const Json& value, const core::TypeShape& type) {
    switch (type.kind) {
        case TypeKind::number:
            // Null is accepted as a number because a value that is not finite is sent to the page
            // as null.
            return value.is_number() || value.is_null();
        case TypeKind::integer:
            // Stricter than the case above: a value stored as floating point fails even when it is
            // whole, such as 3.0, and null fails too.
            return value.is_number_integer();
        case TypeKind::text:
            return value.is_string();
        case TypeKind::boolean:
            return value.is_boolean();
        case TypeKind::json:
            return true;
        case TypeKind::optional:
            // Optional here means the value may be null. The key itself must still be present,
            // since the caller rejects a missing key before it gets this far.
            return value.is_null() || fits(value, *type.inner);
        case TypeKind::list:
            // An empty array fits whatever the item type is, so a list's item type is tested only
            // when the fixture puts something in the list.
            if (!value.is_array()) return false;
            for (const auto& item : value) {
                if (!fits(item, *type.inner)) return false;
            }
            return true;
        case TypeKind::record:
        case TypeKind::enumeration:
            // Only the outer kind is looked at: an object, an array or a string passes, while
            // null, numbers and booleans fail. Nested records are not compared key by key.
            return value.is_object() || value.is_array() || value.is_string();
        case TypeKind::other:
            break;
    }
    // Reached for the kind other and for a kind value outside the switch; neither fits anything.
    return false;
}

// Why `payload` is not of `form`; empty when it is.
std::string misfit(const Json& payload, const core::RecordShape& form) {
    if (!payload.is_object()) return "not an object";
    // Collects the form's keys during the first pass so that the second pass can spot keys the
    // form does not have.
    std::set<std::string> keys;
    for (const auto& field : form.fields) {
        keys.insert(std::string(field.key));
        const auto it = payload.find(std::string(field.key));
        // The first problem found ends the check, so the text names one key even when several are
        // wrong.
        if (it == payload.end()) return "no key " + std::string(field.key);
        if (!fits(*it, *field.type)) return "key " + std::string(field.key) + " is " + it->dump();
    }
    // Without this second pass, a payload with an extra key would still fit, because the first
    // loop asks only for the form's own keys.
    for (const auto& [key, value] : payload.items()) {
        if (!keys.contains(key)) return "key " + key + " not in the table";
    }
    return {};
}

// Text and number fields get real values, and one step is added so that the steps list is not
// empty when it is checked.
model::TradeRecord trade() {
    model::TradeRecord t;
    t.id = "t1";
    t.mint = "Mint1";
    t.symbol = "FROG";
    t.name = "Frog";
    t.status = model::TradeStatus::closed;
    t.mode = model::TradeMode::simulation;
    t.amount_sol = 0.1;
    t.buy_price = 0.00002;
    t.sell_price = 0.00003;
    t.close_date = 2000;
    t.open_date = 1000;
    t.take_profit_mode = "sell_all";
    t.steps.push_back(
        {.id = "t1-step-0", .profit_pct_target = 10, .sell_percentage = 50, .status = model::StepStatus::pending});
    return t;
}

model::RealtimeBalanceSnapshot snapshot() {
    model::RealtimeBalanceSnapshot s;
    s.available_sol = 9.5;
    s.timestamp = 1000;
    // One default detail entry gives the list an item, so its item type is exercised as well.
    s.open_trades_details.push_back({});
    return s;
}

// One event of every builder form the page's types describe.
std::vector<Event> built_events() {
    const model::TradeRecord t = trade();
    const model::RealtimeBalanceSnapshot s = snapshot();
    const model::TokenStats stats{};
    const SyncCounts counts{10, 8, 2, 20.0};
    // Builders that share an event name, such as the two for new trades, each need an entry here,
    // because each may make a different form. When the table gains a form, a builder call that
    // produces it must be added, or the reverse check in the test below fails.
    return {
        analytics_update(model::UnifiedStats{}, 1),
        balance_initialized_from_chain(1.5, kBalanceSourceAtStartup, 1),
        balance_initialized_from_snapshot(s),
        balance_pnl_update(s),
        balance_should_refresh(),
        balance_trade_closed("t1", 0.2, s),
        balance_trade_opened("t1", s),
        ledger_balance_updated("w1", 1),
        balance_updated(s, "simulation"),
        balance_after_real_buy(1.5, 1),
        cache_cleared(1),
        cache_force_refresh_after_cleanup(counts, 1),
        cache_init_complete(3, 2, 80.5, 1),
        cache_init_progress(1, 3, "Mint1", std::nullopt),
        cache_radar_sync(Json::array(), 1),
        cache_token_removed("Mint1", "token_cleanup_inactive", 1),
        cache_tokens_removed({"Mint1"}, 1),
        periodic_cleanup_tokens_removed({"Mint1"}, 1),
        cache_tokens_updated({}, {}, 1),
        cache_trade_closed(t, "t1", 1),
        candle_closed("Mint1", 55.0, std::nullopt, 1),
        closed_trade(t, 1),
        config_updated("simulation", true, 0.1, 1),
        database_stats_after_cache_load(stats, 5, 1),
        database_stats_after_radar_sync(stats, 1),
        database_stats_after_live_update(stats, Json(7), 1),
        database_stats_realtime(stats, 1),
        database_write_error(2, 1, "disk I/O error"),
        database_write_recovered(2, 1, 1),
        feed_connection_status("reconnecting", 2000),
        force_refresh_trades("trade_closed", "t1", 1),
        force_refresh_trades_after_action("manual_close", "t1", 1),
        global_cache_reset(1),
        insufficient_balance(0.05, 0.11, "Insufficient balance", "Mint1", "FROG", 0.1, 1),
        balance_unverified("Balance manager not available", 0.1, 1),
        macd_config_updated(12, 26, 9),
        new_trade_prepared(t, 1),
        new_trade_stored(t, 1),
        radar_heartbeat(1),
        realtime_balance_update(s),
        sale_blocked({.trade_id = "t1", .mint = "Mint1", .symbol = "FROG", .kind = "swap_refused"}, 1),
        take_profit_executed_event({.trade_id = "t1", .step = 1}),
        trade_closed_event({.trade_id = "t1", .reason = "Take profit"}),
        trade_closure_update(1),
        trade_update(t, 1),
        trade_state_changed("t1", "Mint1", "open", "closed", std::nullopt, 1),
        trades_pnl_update(1),
        trades_stats_counts(1, 2, 1),
        trades_stats_full(model::TradeStats{}, 1),
        trading_mode_changed("simulation", "real", 1),
    };
}

TEST(EventTable, EveryBuiltEventIsOneOfItsNamesForms) {
    // Forms are remembered by address, so the test relies on find_event and event_table handing
    // out the same shape objects.
    std::set<const core::RecordShape*> made;
    for (const Event& event : built_events()) {
        SCOPED_TRACE(std::string(event.name));
        const EventShape* shape = find_event(event.name);
        // This must stop the test, since the lines below read through the pointer.
        ASSERT_NE(shape, nullptr) << "not in the event table";
        // An event without a payload has no form to match, so it skips the form search and adds
        // nothing to the set.
        if (shape->null_payload) {
            EXPECT_TRUE(event.payload.is_null());
            continue;
        }
        ASSERT_FALSE(shape->forms.empty()) << "a built form the table does not describe";
        std::string why;
        const core::RecordShape* matched = nullptr;
        // The first form that fits is the one recorded. If two forms of one name both fitted a
        // payload, the later one would be marked as made only by another event.
        for (const auto* form : shape->forms) {
            const std::string misfit_text = misfit(event.payload, *form);
            if (misfit_text.empty()) {
                matched = form;
                break;
            }
            // Keeps the reason for each rejected form, so a failure shows why none of them fitted.
            why += std::string(form->name) + ": " + misfit_text + "; ";
        }
        EXPECT_NE(matched, nullptr) << why << event.payload.dump();
        // After a miss this inserts a null pointer, which matches no form in the check below.
        made.insert(matched);
    }
    // The reverse direction, run once the set is complete: it catches forms that no listed event
    // produced.
    for (const EventShape& shape : event_table()) {
        for (const auto* form : shape.forms) {
            EXPECT_TRUE(made.contains(form)) << shape.name << ": no builder makes the form " << form->name;
        }
    }
}

TEST(EventTable, NamesAreUniqueAndInOrder) {
    const auto& table = event_table();
    // Strict less-than between neighbours proves order and uniqueness at once, since two equal
    // names would sort next to each other and fail. Starting at 1 keeps the first comparison
    // inside the table.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
    EXPECT_EQ(find_event("closed-trade")->name, "closed-trade");
    // The same name with an underscore finds nothing, so the lookup does not treat the two
    // spellings as one.
    EXPECT_EQ(find_event("closed_trade"), nullptr);
}

}  // namespace
}  // namespace vexarin::events
