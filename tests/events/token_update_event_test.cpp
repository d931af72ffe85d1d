// The "individual-token-update" payload as the front end reads it, and when
// the event goes out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/cache_test_support.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "model/live_token_data.hpp"
#include "events/token_update_event.hpp"
#include "events/wire_page.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::events {
namespace {

using model::LiveTokenData;

// The front end's contract: every key, in the byte order the writer keeps.
const std::vector<std::string> kPayloadKeys = {
    "activity_score", "age_formatted", "avg_price", "behavior_score", "boll_lower", "boll_middle", "boll_upper",
    "bot_activity_ratio", "buy_count_1m", "buy_pressure_pct", "buy_sell_ratio", "buy_sell_ratio_1m", "buy_volume",
    "change24h_formatted", "comprehensive_score", "current_market_cap", "current_price", "dev_pct",
    "explosion_score", "first_transaction", "freshness_score", "frontend_score", "holders", "image",
    "last_activity_formatted", "last_transaction", "liquidity_formatted", "liquidity_market_cap_ratio",
    "liquidity_usd", "ma_obv_value", "macd_dea", "macd_dif", "macd_histogram", "macd_score", "macd_signal",
    "macd_velocity", "market_cap_formatted", "max_market_cap", "max_price", "min_market_cap", "min_price", "mint",
    "momentum_score", "name", "obv_value", "price_change_total", "price_formatted", "priority_level", "risk_level",
    "rsi_value", "sell_count_1m", "sell_volume", "should_animate", "sol_usd_price", "symbol", "telegram",
    "timestamp", "top10", "top_wallet_ratio", "total_buy_count", "total_buy_sell_ratio", "total_sell_count",
    "total_volume", "transaction_count", "transactions_formatted", "twitter", "tx_velocity_per_hour",
    "tx_velocity_per_minute", "volume_formatted", "volume_ratio", "website", "zone_category"};

// Keys whose value is null when the record holds nothing there.
const std::vector<std::string> kOptionalKeys = {
    "symbol", "name", "image", "twitter", "telegram", "website", "risk_level", "macd_signal", "buy_sell_ratio",
    "behavior_score", "bot_activity_ratio", "top_wallet_ratio", "liquidity_usd", "sol_usd_price", "holders",
    "top10", "dev_pct", "macd_dif", "macd_dea", "macd_histogram", "macd_score", "boll_upper", "boll_middle",
    "boll_lower", "rsi_value", "obv_value", "ma_obv_value", "buy_count_1m", "sell_count_1m", "buy_sell_ratio_1m",
    "total_buy_count", "total_sell_count", "liquidity_market_cap_ratio", "total_buy_sell_ratio",
    "buy_pressure_pct"};

// Every field set, each to a value distinct from the others, histories included.
LiveTokenData full_token() {
    // Both the plain and the optional fields are filled, so the payload built from this record
    // holds no null and its complete wire text can be compared literally.
    LiveTokenData t;
    t.mint = "Mint111";
    t.transaction_count = 42;
    // The two record times lie 100 seconds apart, and the tests that check the stamp pass a third
    // time, so a payload that mixed up first, last and stamp would show it.
    t.last_transaction = 1'700'000'100'000;
    t.first_transaction = 1'700'000'000'000;
    t.buy_volume = 1.5;
    t.sell_volume = 0.5;
    t.total_volume = 2.0;
    // Prices this small come out in exponent form on the wire: 0.000012 is written as 1.2e-05 and
    // 0.00002 as 2e-05.
    t.avg_price = 0.000012;
    t.max_price = 0.00002;
    t.min_price = 0.00001;
    t.max_market_cap = 20000.0;
    t.min_market_cap = 10000.0;
    t.current_price = 0.000015;
    t.current_market_cap = 15000.0;
    t.price_change_total = 50.0;
    t.name = "Name";
    t.symbol = "SYM";
    t.image = "https://img";
    t.twitter = "https://x";
    t.telegram = "https://t.me";
    t.website = "https://site";
    // The formatted texts are set by hand here and expected back character for character; the
    // payload builder copies them and does not work them out from the numbers.
    t.price_formatted = "$0.000015";
    t.change24h_formatted = "+50.00%";
    t.volume_formatted = "2.00 SOL";
    t.market_cap_formatted = "$15.0K";
    t.liquidity_formatted = "$1.2K";
    t.transactions_formatted = "42";
    t.buy_sell_ratio = 3.0;
    t.behavior_score = 61.0;
    t.risk_level = "LOW";
    t.bot_activity_ratio = 0.1;
    t.top_wallet_ratio = 0.2;
    t.comprehensive_score = 77.5;
    t.explosion_score = 12.0;
    t.zone_category = "hot";
    t.frontend_score = 80.0;
    t.tx_velocity_per_hour = 120.0;
    // This one field feeds two payload keys, tx_velocity_per_minute and macd_velocity, so a change
    // to it moves both.
    t.tx_velocity_per_minute = 2.25;
    t.volume_ratio = 0.75;
    t.momentum_score = 33.0;
    t.freshness_score = 44.0;
    t.activity_score = 55.0;
    t.age_formatted = "5m";
    t.last_activity_formatted = "10s ago";
    t.should_animate = true;
    t.priority_level = 3;
    t.liquidity_usd = 1200.0;
    t.sol_usd_price = 150.0;
    // The holder count, the top ten ratio and the developer percentage leave under other names
    // than their fields: holders, top10 and dev_pct.
    t.holder_count = 321;
    t.top_10_holders_ratio = 0.45;
    t.dev_percentage = 4.5;
    t.macd_dif = 0.1;
    t.macd_dea = 0.05;
    t.macd_histogram = 0.05;
    t.macd_signal = "bullish";
    t.macd_score = 70.0;
    t.boll_upper = 0.00002;
    t.boll_middle = 0.000015;
    t.boll_lower = 0.00001;
    t.rsi_value = 65.0;
    t.obv_value = 9.0;
    t.ma_obv_value = 8.0;
    t.buy_count_1m = 7;
    t.sell_count_1m = 2;
    // The ratios agree with the counts beside them: 7 / 2 is 3.5 here, and 30 / 12 is 2.5 for the
    // totals further down.
    t.buy_sell_ratio_1m = 3.5;
    t.total_buy_count = 30;
    t.total_sell_count = 12;
    t.liquidity_market_cap_ratio = 0.08;
    t.total_buy_sell_ratio = 2.5;
    t.buy_pressure_pct = 71.0;
    // The histories must not be empty: only a record that really holds them can show that the
    // payload leaves them out.
    t.ohlcv_history = std::vector<model::OHLCVData>{model::OHLCVData{}};
    t.rsi_history = std::vector<double>{50.0};
    t.bollinger_history = std::vector<model::BollingerEntry>{{1.0, 2.0, 3.0}};
    return t;
}

// The keys are collected in the object's own iteration order and not sorted here, so comparing the
// result with a list checks the order as well as the set of keys.
std::vector<std::string> keys_of(const core::Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The key list is checked twice, on the JSON object and on the text made from it, because the
// front end's contract covers the order of the written bytes too.
TEST(TokenUpdatePayload, FullRecordHasExactlyTheFrontEndKeysInByteOrder) {
    const auto payload = individual_token_update_payload(full_token(), 1'700'000'200'000);

    EXPECT_EQ(keys_of(payload), kPayloadKeys);
    // The literal count backs up the list comparison: dropping a key from both the payload and the
    // expected list would still fail here.
    EXPECT_EQ(payload.size(), 72u);

    const std::string text = core::dump_json(payload);
    // Calling rfind with position 0 can only match at the very start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("{\"activity_score\":", 0), 0u) << text;
    EXPECT_NE(text.find("\"zone_category\":\"hot\"}"), std::string::npos);
    // The same number of characters is cut from the end of the text, so this is a suffix test; the
    // closing brace in it shows that no key follows zone_category.
    EXPECT_EQ(text.substr(text.size() - std::string("\"zone_category\":\"hot\"}").size()), "\"zone_category\":\"hot\"}");
    // These two pairs are where byte order is easy to get wrong. An underscore (0x5F) sorts before
    // a lower-case letter, so ma_obv_value precedes macd_dea, while a digit (0x31 for '1') sorts
    // before the underscore, so top10 precedes top_wallet_ratio.
    EXPECT_LT(text.find("\"ma_obv_value\""), text.find("\"macd_dea\""));
    EXPECT_LT(text.find("\"top10\""), text.find("\"top_wallet_ratio\""));
    // The histories are the cache's own and never reach the front end.
    EXPECT_EQ(text.find("ohlcv_history"), std::string::npos);
    EXPECT_EQ(text.find("rsi_history"), std::string::npos);
}

// The whole payload as the writer puts it on the wire: a changed key, value
// form or order shows here first.
TEST(TokenUpdatePayload, FullRecordWireText) {
    // Number types show in this text: a double keeps its fraction even when whole (55.0), an
    // integer has none (42). Turning a field from one into the other changes the wire although the
    // value stays equal.
    const std::string wire = core::dump_json(individual_token_update_payload(full_token(), 1'700'000'200'000));
    // The adjacent raw literals join into a single string with no space or line break between
    // them, which matches the compact form the writer produces. A new key has to be inserted at
    // its sorted place.
    EXPECT_EQ(wire,
        R"({"activity_score":55.0,"age_formatted":"5m","avg_price":1.2e-05,"behavior_score":61.0,)"
        R"("boll_lower":1e-05,"boll_middle":1.5e-05,"boll_upper":2e-05,"bot_activity_ratio":0.1,)"
        R"("buy_count_1m":7,"buy_pressure_pct":71.0,"buy_sell_ratio":3.0,"buy_sell_ratio_1m":3.5,)"
        R"("buy_volume":1.5,"change24h_formatted":"+50.00%","comprehensive_score":77.5,)"
        R"("current_market_cap":15000.0,"current_price":1.5e-05,"dev_pct":4.5,"explosion_score":12.0,)"
        R"("first_transaction":1700000000000,"freshness_score":44.0,"frontend_score":80.0,"holders":321,)"
        R"("image":"https://img","last_activity_formatted":"10s ago","last_transaction":1700000100000,)"
        R"("liquidity_formatted":"$1.2K","liquidity_market_cap_ratio":0.08,"liquidity_usd":1200.0,)"
        R"("ma_obv_value":8.0,"macd_dea":0.05,"macd_dif":0.1,"macd_histogram":0.05,"macd_score":70.0,)"
        R"("macd_signal":"bullish","macd_velocity":2.25,"market_cap_formatted":"$15.0K",)"
        R"("max_market_cap":20000.0,"max_price":2e-05,"min_market_cap":10000.0,"min_price":1e-05,)"
        R"("mint":"Mint111","momentum_score":33.0,"name":"Name","obv_value":9.0,"price_change_total":50.0,)"
        R"("price_formatted":"$0.000015","priority_level":3,"risk_level":"LOW","rsi_value":65.0,)"
        R"("sell_count_1m":2,"sell_volume":0.5,"should_animate":true,"sol_usd_price":150.0,"symbol":"SYM",)"
        R"("telegram":"https://t.me","timestamp":1700000200000,"top10":0.45,"top_wallet_ratio":0.2,)"
        R"("total_buy_count":30,"total_buy_sell_ratio":2.5,"total_sell_count":12,"total_volume":2.0,)"
        R"("transaction_count":42,"transactions_formatted":"42","twitter":"https://x",)"
        R"("tx_velocity_per_hour":120.0,"tx_velocity_per_minute":2.25,"volume_formatted":"2.00 SOL",)"
        R"("volume_ratio":0.75,"website":"https://site","zone_category":"hot"})");
}

// Each renamed key is compared with the number given to its source field in full_token, and the
// field names themselves must not appear beside the new ones.
TEST(TokenUpdatePayload, RenamedKeysCarryTheirSourceFieldsAndOldNamesAreGone) {
    const auto payload = individual_token_update_payload(full_token(), 1'700'000'200'000);

    EXPECT_EQ(payload.at("holders"), 321);
    EXPECT_DOUBLE_EQ(payload.at("top10").get<double>(), 0.45);
    EXPECT_DOUBLE_EQ(payload.at("dev_pct").get<double>(), 4.5);
    EXPECT_DOUBLE_EQ(payload.at("macd_velocity").get<double>(), 2.25);
    // Both keys are read from tx_velocity_per_minute, so they must be equal whatever the value is.
    EXPECT_EQ(payload.at("macd_velocity"), payload.at("tx_velocity_per_minute"));
    // The stamp is the second argument of the call, not one of the times stored in the record.
    EXPECT_EQ(payload.at("timestamp"), 1'700'000'200'000);
    for (const char* gone : {"holder_count", "top_10_holders_ratio", "dev_percentage", "source"}) {
        EXPECT_FALSE(payload.contains(gone)) << gone;
    }
}

// The type checks are needed next to the value checks: JSON comparison treats 42 and 42.0 as
// equal, so a count that had become a double would pass a plain equality.
TEST(TokenUpdatePayload, ValuesAreCopiedWithTheirJsonTypesUnchanged) {
    const auto payload = individual_token_update_payload(full_token(), 5);

    EXPECT_TRUE(payload.at("transaction_count").is_number_integer());
    EXPECT_TRUE(payload.at("priority_level").is_number_integer());
    EXPECT_TRUE(payload.at("buy_count_1m").is_number_integer());
    EXPECT_TRUE(payload.at("should_animate").is_boolean());
    EXPECT_EQ(payload.at("should_animate"), true);
    EXPECT_EQ(payload.at("price_formatted"), "$0.000015");
    EXPECT_EQ(payload.at("market_cap_formatted"), "$15.0K");
    EXPECT_EQ(payload.at("mint"), "Mint111");
    EXPECT_EQ(payload.at("macd_signal"), "bullish");
    EXPECT_EQ(payload.at("first_transaction"), 1'700'000'000'000);
    EXPECT_DOUBLE_EQ(payload.at("current_price").get<double>(), 0.000015);
}

TEST(TokenUpdatePayload, EmptyRecordStillHasEveryKeyWithNullOptionals) {
    // Only the mint is set; all other fields keep the defaults of the record type.
    LiveTokenData bare;
    bare.mint = "Bare";
    const auto payload = individual_token_update_payload(bare, 9);

    EXPECT_EQ(keys_of(payload), kPayloadKeys);
    // Reading through at() throws when a key is missing, so a key that was dropped cannot pass for
    // one that is present and null.
    for (const auto& key : kOptionalKeys) EXPECT_TRUE(payload.at(key).is_null()) << key;
    // Plain fields are never null, even at their defaults.
    EXPECT_EQ(payload.at("current_price"), 0.0);
    // An unset text field of the plain kind goes out as an empty string, which the front end can
    // tell from the null of an optional one.
    EXPECT_EQ(payload.at("zone_category"), "");
    EXPECT_EQ(payload.at("should_animate"), false);
}

// JSON has no notation for NaN or infinity, so such a number has to become null before it reaches
// the page.
TEST(TokenUpdatePayload, NonFiniteNumbersBecomeNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto token = full_token();
    // Five fields are spoiled, three plain and two optional, covering NaN and both infinities.
    // They surface under six keys, because the velocity per minute is also sent as macd_velocity.
    token.current_price = nan;
    token.comprehensive_score = inf;
    token.tx_velocity_per_minute = -inf;
    token.rsi_value = nan;
    token.top_10_holders_ratio = inf;

    const auto payload = individual_token_update_payload(token, 1);
    for (const char* key : {"current_price", "comprehensive_score", "tx_velocity_per_minute", "macd_velocity",
                            "rsi_value", "top10"}) {
        // The check is on the JSON object and not only on its text, since native listeners are
        // handed the object itself and would otherwise meet the non-finite number.
        EXPECT_TRUE(payload.at(key).is_null()) << key;
    }
    const std::string text = core::dump_json(payload);
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
}

// The emitter is an asynchronous call; this fixture lets a test run it like an ordinary function
// and then look at what the page and the listeners received.
class TokenUpdateEmit : public ::testing::Test {
protected:
    // Hands the emitter's awaitable to the drive helper together with the loop and the clock, and
    // returns the resulting status, so a test can check success and failure directly.
    core::Status emit(const LiveTokenData& token) {
        return cache::test::drive(io, clock, emit_individual_token_update(app.handle(), token));
    }

    // The order of these members matters: app is built from the executor of io and from clock, so
    // both must be constructed before it and destroyed after it.
    asio::io_context io;
    core::VirtualClock clock;
    cache::test::RecordingApp app{io.get_executor(), clock};
};

// The same event is observed from both sides, as recorded for the page and as seen by a native
// listener, and the two must carry the same payload.
TEST_F(TokenUpdateEmit, PagesAndNativeListenersReceiveThePayloadStampedNow) {
    std::vector<core::Json> native;
    // The listener keeps a reference to the local vector, so the vector has to exist for as long
    // as events are emitted or still being run on the loop.
    app.handle()->listen("individual-token-update", [&native](const core::Json& p) { native.push_back(p); });

    // The emitter picks the stamp itself, so its exact value cannot be known beforehand; a reading
    // taken before the call and one taken after it bracket it.
    const auto before = core::now_millis();
    const auto status = emit(full_token());
    const auto after = core::now_millis();
    // Gives handlers still waiting on the loop their turn before the results are read.
    core::VirtualClock::run_ready(io);

    ASSERT_TRUE(status.ok());
    const auto events = app.named("individual-token-update");
    // A fatal check, because the next line takes the first element.
    ASSERT_EQ(events.size(), 1u);
    const auto& payload = events[0].payload;
    const auto stamp = payload.at("timestamp").get<std::int64_t>();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Rebuilding the payload with the stamp taken from the event allows a comparison of the whole
    // object, not just of selected keys.
    EXPECT_EQ(payload, individual_token_update_payload(full_token(), stamp));
    ASSERT_EQ(native.size(), 1u);
    EXPECT_EQ(native[0], payload);
}

// No throttling and no merging: two calls for the same token, two events.
TEST_F(TokenUpdateEmit, EveryCallEmitsOneEvent) {
    // The listener counts separately from the page, so a merge on either path alone would be
    // noticed.
    int native = 0;
    app.handle()->listen("individual-token-update", [&native](const core::Json&) { ++native; });

    ASSERT_TRUE(emit(full_token()).ok());
    ASSERT_TRUE(emit(full_token()).ok());
    core::VirtualClock::run_ready(io);

    EXPECT_EQ(app.named("individual-token-update").size(), 2u);
    EXPECT_EQ(native, 2);
}

// While the radar initialises it announces the whole cache at the end; single
// updates are held back by the emitter itself, whoever calls it.
TEST_F(TokenUpdateEmit, NothingGoesOutWhileTheRadarInitialises) {
    int native = 0;
    app.handle()->listen("individual-token-update", [&native](const core::Json&) { ++native; });
    // A page whose delivery fails: reached, it would turn the call into an error.
    auto broken = std::make_shared<test::WirePage>(true);
    // The page is added before the flag goes up, so the flag is the only thing that keeps the
    // update from reaching it.
    app.handle()->event_hub()->add_page(broken);

    // The flag is reached through a free function and not through the fixture, so it would outlast
    // this test. It is lowered straight after the call, before the checks, because a failing
    // ASSERT leaves the test at once.
    radar_initialization_in_progress().store(true);
    const auto held = emit(full_token());
    radar_initialization_in_progress().store(false);
    core::VirtualClock::run_ready(io);

    // Holding an update back counts as success; the caller gets no error to handle.
    EXPECT_TRUE(held.ok()) << held.error();
    EXPECT_TRUE(app.named("individual-token-update").empty());
    EXPECT_EQ(native, 0);
    // WirePage counts an offer before it throws, so zero means that delivery was not even
    // attempted.
    EXPECT_EQ(broken->offered, 0);

    // The broken page has to go first, or the next emit would fail on it.
    app.handle()->event_hub()->remove_page(broken.get());
    ASSERT_TRUE(emit(full_token()).ok()) << "the flag down again, the next call emits";
    core::VirtualClock::run_ready(io);
    // One event and not two: the update held back earlier is dropped, not queued until the flag
    // falls.
    EXPECT_EQ(app.named("individual-token-update").size(), 1u);
}

// WirePage throws "window is gone" from deliver. The emitter must not let that exception escape
// but return it as a failed status, with its own prefix in front of the text.
TEST_F(TokenUpdateEmit, EmitFailureIsReportedWithTheFrameworksText) {
    // A page whose connection breaks while the event is handed over.
    auto broken = std::make_shared<test::WirePage>(true);
    app.handle()->event_hub()->add_page(broken);

    const auto status = emit(full_token());

    // Fatal, because there is an error text to read only when the status has failed.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to emit individual token update: window is gone");
}

}  // namespace
}  // namespace vexarin::events
