// Every event this folder builds, as the front end receives it: the event's
// name and the payload's exact wire text (keys in byte order). A renamed
// event, a lost or extra key, a key out of order or a changed number form
// fails here before any page notices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "events/cache_events.hpp"
#include "events/feed_events.hpp"
#include "events/loading_events.hpp"
#include "events/radar_events.hpp"
#include "events/time_sync_events.hpp"
#include "events/token_update_event.hpp"
#include "events/trade_events.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {
namespace {

// Builds events with fixed arguments and compares each event's name, and for the table cases its
// exact JSON text, with literals written in the tests. Two small fixtures supply the stats and the
// feed trade that several builders take. Time is passed in as a plain number, mostly 7, so no
// clock is read and the texts stay the same from run to run. Events that carry a whole record are
// checked in a second test by key counts and chosen keys, since their full text would be too long
// to spell out. The NaN constant drives the cases where a number has no JSON form.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The one-hour count is set to a value that the expected texts lack, so a builder that began to
// send it would change the wire text and fail its case.
model::TokenStats stats_of(std::int64_t tokens, std::int64_t transactions) {
    model::TokenStats stats;
    stats.total_tokens = tokens;
    stats.total_transactions = transactions;
    stats.active_tokens_1h = 99;  // never in a payload
    return stats;
}

// The two stamps differ by one millisecond, so the expected text shows which one a builder reads:
// dev_action must give 1700000000000, the value of timestamp, not timestamp_ms. The market cap is
// NaN, and since the expected payload has no such key, a builder that added it would show up as an
// extra null.
model::RawTransaction trade_of() {
    model::RawTransaction t;
    t.mint = "M1";
    t.signature = "S1";
    t.trader_public_key = "T1";
    t.tx_type = "buy";
    t.price = 0.5;
    t.token_amount = 10.0;
    t.sol_amount = 5.0;
    t.market_cap_sol = kNaN;
    t.timestamp = 1700000000000;
    t.timestamp_ms = 1700000000001;
    return t;
}

TEST(EventPayloads, NamesAndWireTexts) {
    struct Case {
        // Each row holds a finished event, so the builders have run by the time the loop starts;
        // the loop itself only compares.
        Event event;
        const char* name;
        const char* wire;
    };
    // Two builders share this list and the event name cache-tokens-removed, yet their payloads
    // differ: one sends action and source, the other sends reason. Both derive count 2 from the
    // list.
    const std::vector<std::string> mints = {"A", "B"};
    // Some rows pin derived values. Progress 1 of 3 is 33.3 percent and is sent as the integer 33,
    // while 3 of 3 gives 100. A missing symbol becomes UNK in the progress event but null in the
    // loading progress. A drift of -45120 milliseconds is sent as -45.12 seconds with its sign
    // kept. A NaN top score and an absent candle score are both sent as null, whereas an absent
    // loading error leaves its key out altogether.
    const Case cases[] = {
        {cache_init_progress(1, 3, "Mint1234", std::nullopt), "cache-init-progress",
         R"({"action":"cache_initialization_progress","current":1,"mint":"Mint1234","percentage":33,"symbol":"UNK","total":3})"},
        {cache_init_progress(3, 3, "M", "PEPE"), "cache-init-progress",
         R"({"action":"cache_initialization_progress","current":3,"mint":"M","percentage":100,"symbol":"PEPE","total":3})"},
        {cache_init_complete(4, 3, kNaN, 7), "cache-init-complete",
         R"({"action":"cache_initialization_complete","successfully_loaded":3,"timestamp":7,"top_score":null,"total_processed":4})"},
        {cache_cleared(7), "cache-cleared", R"({"count":0,"timestamp":7,"tokens":[]})"},
        {cache_force_refresh(12, 7), "cache-force-refresh", R"({"metadata_count":12,"timestamp":7})"},
        {candle_closed("M", 55.5, std::nullopt, 7), "candle-closed",
         R"({"comprehensive_score":null,"mint":"M","rsi_value":55.5,"timestamp":7})"},
        {cache_token_removed("M", "token_cleanup_inactive", 7), "cache-token-removed",
         R"({"mint":"M","reason":"token_cleanup_inactive","timestamp":7})"},
        {cache_tokens_removed(mints, 7), "cache-tokens-removed",
         R"({"action":"tokens_removed","count":2,"mints":["A","B"],"source":"mem_cache_removal","timestamp":7})"},
        {periodic_cleanup_tokens_removed(mints, 7), "cache-tokens-removed",
         R"({"count":2,"mints":["A","B"],"reason":"periodic_cleanup","timestamp":7})"},
        {cache_token_removed("M", "resync_orphaned", 7), "cache-token-removed",
         R"({"mint":"M","reason":"resync_orphaned","timestamp":7})"},
        {cache_data(core::Json::array(), core::Json{{"entry_count", 0}}, 7), "cache-data",
         R"({"action":"radar_initial_data","cache_stats":{"entry_count":0},"source":"mem_cache","timestamp":7,"tokens":[]})"},
        {cache_refreshed(core::Json{{"entry_count", 2}}, 7), "cache-refreshed",
         R"({"action":"cache_refreshed","cache_stats":{"entry_count":2},"source":"mem_cache","timestamp":7})"},
        {cache_radar_sync(core::Json::array({1, 2}), 7), "cache-radar-sync",
         R"({"action":"tokens_updated","count":2,"recalculated":true,"source":"mem_cache_with_forced_recalc","timestamp":7,"tokens":[1,2]})"},
        {cache_tokens_updated({}, {}, 7), "cache-tokens-updated",
         R"({"action":"tokens_updated","count":0,"source":"mem_live_updates","timestamp":7,"tokens":[],"updated_count":0,"updated_mints":[]})"},
        {cleanup_completed(7), "cleanup-completed",
         R"({"action":"cleanup_completed","source":"radar_initialization","timestamp":7})"},
        {scan_completed(5, 7), "scan-completed",
         R"({"action":"scan_completed","source":"radar_initialization","timestamp":7,"tokens_count":5})"},
        {database_stats_after_cache_load(stats_of(10, 200), 9, 7), "database-stats-update",
         R"({"cache_tokens":9,"source":"initial_cache_load","timestamp":7,"tokens":10,"transactions":200})"},
        {database_stats_after_radar_sync(stats_of(10, 200), 7), "database-stats-update",
         R"({"source":"emit_all_tokens_sync","timestamp":7,"tokens":10,"transactions":200})"},
        {database_stats_after_live_update(stats_of(10, 200), core::Json(3), 7), "database-stats-update",
         R"({"cache_tokens":3,"source":"live_update_sync","timestamp":7,"tokens":10,"transactions":200})"},
        {force_refresh_trades("tp_complete", "t-1", 7), "force-refresh-trades",
         R"({"reason":"tp_complete","timestamp":7,"trade_id":"t-1"})"},
        {dev_action(trade_of(), "DEV1", 700.0), "dev_action",
         R"({"action":"buy","dev_address":"DEV1","mint":"M1","new_dev_holding":700.0,"price":0.5,"signature":"S1","sol_amount":5.0,"timestamp":1700000000000,"token_amount":10.0})"},
        {rug_pull_detected({"M", "PEPE", "TotalCollapse", -95.5, 2.0, 0.09, 7}), "rug-pull-detected",
         R"({"current_price":0.09,"drop_percentage":-95.5,"max_price":2.0,"mint":"M","symbol":"PEPE","timestamp":7,"type":"TotalCollapse"})"},
        {no_internet_critical_error("timed out"), "critical-error",
         R"({"action_required":"Check internet connection and restart app","error":"timed out","message":"No internet connection - Trading app cannot function","type":"no_internet_critical"})"},
        {clock_drift_warning(-45'120, 7), "time-sync-warning",
         R"({"message":"System clock is -45.12s off","offset_seconds":-45.12,"threshold":30,"timestamp":7,"type":"clock_drift_warning"})"},
        {loading_state_change({true, 2, "Loading cache...", true, std::nullopt},
                              LoadingProgress{5, 10, 50.0, "Mint1", std::nullopt}, 7),
         "initial-loading-state-change",
         R"({"isLoading":true,"message":"Loading cache...","phase":2,"progress":{"current":5,"currentTokenMint":"Mint1","currentTokenSymbol":null,"percentage":50.0,"total":10},"showDialog":true,"timestamp":7})"},
        {loading_state_change({false, 3, "Ready to trade!", false, "disk full"}, std::nullopt, 7),
         "initial-loading-state-change",
         R"({"error":"disk full","isLoading":false,"message":"Ready to trade!","phase":3,"showDialog":false,"timestamp":7})"},
        {loading_step({1, "Loading Database", "Opening pool", std::nullopt, std::nullopt}),
         "initial-loading-state-change", R"({"details":"Opening pool","message":"Loading Database","phase":1})"},
    };
    for (const auto& c : cases) {
        // These are EXPECT checks, so one changed payload does not hide the rows after it.
        EXPECT_EQ(c.event.name, c.name);
        // The text is compared rather than the JSON value because 700.0 and 700 are equal as
        // values but differ on the wire. The event name is printed on failure; where several rows
        // share a name, the two texts tell them apart.
        EXPECT_EQ(core::dump_json(c.event.payload), c.wire) << c.name;
    }
}

// The payloads that carry whole records: their names and their top-level keys.
TEST(EventPayloads, RecordCarryingEvents) {
    // Apart from the id, the record keeps its defaults; the comparison below is with the record's
    // own JSON form, so the field values do not matter here.
    model::TradeRecord trade;
    trade.id = "t-1";
    const Event closed = cache_trade_closed(trade, "t-1", 7);
    EXPECT_EQ(closed.name, "cache-trade-closed");
    // Compares the nested object as a whole, so a field added to the record's JSON form needs no
    // change in this test.
    EXPECT_EQ(closed.payload["closed_trade"], core::Json(trade));
    EXPECT_EQ(closed.payload["timestamp"], 7);
    EXPECT_EQ(closed.payload["trade_id"], "t-1");
    // The event is const, so the lookups above cannot have inserted keys, and three is the count
    // the builder made.
    EXPECT_EQ(closed.payload.size(), 3u);

    model::LiveTokenData token;
    token.mint = "M";
    token.holder_count = 12;
    // The radar's form renames three keys and stamps it (72 keys); the pool's
    // follow-up sends the record as it is (70 keys, its own names, no stamp).
    const Event radar_form = individual_token_update(token, 7);
    // Both forms go out under the same event name, so a listener has to tell them apart by their
    // keys.
    const Event record_form = individual_token_record_update(token);
    EXPECT_EQ(radar_form.name, "individual-token-update");
    EXPECT_EQ(record_form.name, "individual-token-update");
    // The event must wrap the payload function's result unchanged; calling both with the same
    // stamp makes them comparable.
    EXPECT_EQ(radar_form.payload, individual_token_update_payload(token, 7));
    EXPECT_EQ(radar_form.payload.size(), 72u);
    EXPECT_EQ(record_form.payload.size(), 70u);
    // The size alone would not notice a renamed key, so this check and the next pin the record's
    // own name, holder_count, against the radar's holders.
    EXPECT_EQ(record_form.payload["holder_count"], 12);
    EXPECT_FALSE(record_form.payload.contains("holders"));
    EXPECT_FALSE(record_form.payload.contains("timestamp"));

    // The list objects: the stamp left to the list, then the band and
    // volume-balance keys left to the full sync.
    EXPECT_EQ(radar_sync_token(token).size(), 71u);
    // The size of 71 is the radar form's 72 less the stamp, and this names the key that went.
    EXPECT_FALSE(radar_sync_token(token).contains("timestamp"));
    EXPECT_EQ(live_update_token_object(token).size(), 66u);
    // The live object has 66 keys, five fewer than the sync object's 71; boll_upper stands for the
    // ones left out. Adding a field to the token record shifts these counts, so they have to be
    // updated together.
    EXPECT_FALSE(live_update_token_object(token).contains("boll_upper"));
}

}  // namespace
}  // namespace vexarin::events
