// The two chart commands through a real CommandRouter on a pool over a temp
// database: their answers (candles, RSI, limit, timeframe text, live points,
// statistics), their log lines, and their error texts without a pool, when
// the store fails and when the arguments are wrong.

#include "cache/chart_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "app/vexarin_app.hpp"
#include "cache/chart_data_processor.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/pool_fixture.hpp"
#include "shell/command.hpp"
#include "core/json_args.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::cache::test {
namespace {

using core::Json;
using core::OrderedJson;
using shell::CommandReply;
using shell::CommandRequest;

constexpr std::int64_t kMinute = 60'000;
// A whole five minutes of Unix time: one trade a minute is one "1m" candle
// and every five of them one "5m" candle.
constexpr std::int64_t kBase = 1'700'000'100'000;

// Builds one trade of the mint that chart() asks for. The type goes in as given, so tests can
// store "create" or "Buy" as well. The market cap is always price times 1e9, which makes its
// statistic predictable, and comprehensive_score is left unset, to be answered as null unless a
// test fills it in.
model::RawTransaction stored_trade(std::string signature, std::int64_t at, double price,
                                      std::string type = "buy", double sol = 0.5) {
    model::RawTransaction t;
    t.signature = std::move(signature);
    t.mint = "MintChart";
    t.trader_public_key = "Trader1111111111111111111111111111111111111";
    t.tx_type = std::move(type);
    t.token_amount = 1000.0;
    t.sol_amount = sol;
    t.price = price;
    t.market_cap_sol = price * 1e9;
    t.pool = "pump";
    t.timestamp = at;
    return t;
}

// The messages of the two get_chart_data progress lines, in order.
std::vector<std::string> chart_lines(const core::LogCapture& capture) {
    std::vector<std::string> out;
    // The message text selects the lines; level and target are then checked with EXPECT, so a line
    // logged at the wrong level fails the test but still appears in the result. ASSERT would not
    // compile here, because it returns void.
    for (const auto& r : capture.records()) {
        if (r.message.find("[get_chart_data]") == std::string::npos) continue;
        EXPECT_EQ(r.level, core::LogLevel::Info);
        EXPECT_EQ(r.target, "vexarin::cache::chart_commands");
        out.push_back(r.message);
    }
    return out;
}

// Returns the keys in the order they were written, which OrderedJson keeps, so comparing the
// result with a list checks the order as well as the names.
std::vector<std::string> keys_of(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The statistics keys in the order both get_chart_data and get_live_chart_data write them; a
// reordering in the answer fails the tests that compare with this list.
const std::vector<std::string> kStatsKeys = {"current_price",      "market_cap", "price_change_1h",
                                             "price_change_total", "volume_24h", "total_transactions",
                                             "buy_count",          "sell_count"};

// Puts the pool of PoolTest into an application object, publishes that object through app::state
// and registers the chart commands on a router of its own. Tests store trades directly in the
// database file and read them back through the commands. The published object is global state, so
// it has to be withdrawn after each test.
class ChartCommandsTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the code below would go on with a pool that may not exist.
        if (HasFatalFailure()) return;
        app_object_ = std::make_shared<core::Mutex<app::VexarinApp>>();
        // The guard is a temporary, so the lock ends with this statement. A lock still held when a
        // command runs would make it answer as if there were no pool.
        app_object_->try_lock().value()->db_pool = pool_;
        app::state::set_app(app_object_);
        router_.set_executor(io_.get_executor());
        register_chart_commands(router_, vexarin::testing::registry_runtime(time_));
        // Registration reports its errors through the router's status, so a failed one would
        // otherwise first show as odd replies in the tests.
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    void TearDown() override {
        // The global is cleared first, then the application object with its reference to the pool
        // is dropped, and the base class takes the pool down last.
        app::state::set_app(nullptr);
        app_object_.reset();
        PoolTest::TearDown();
    }

    void store(const std::vector<model::RawTransaction>& trades) {
        // Writes through a connection of its own to the pool's file, not through the pool. A
        // failed ASSERT leaves this helper but not the calling test, which then runs on without
        // the trades.
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto stored = database::insert_raw_transactions_batch(*db, trades);
        ASSERT_TRUE(stored) << stored.error();
    }

    // One trade a minute from kBase on, closing each "1m" candle at its price.
    void store_candles(const std::vector<double>& closes) {
        std::vector<model::RawTransaction> trades;
        for (std::size_t i = 0; i < closes.size(); ++i) {
            // Trade i lies one second into minute i, so each candle holds a single trade and its
            // open, high, low and close are all closes[i]. The signatures start at c0 on each
            // call, so a second call in the same test would repeat them.
            const auto at = kBase + static_cast<std::int64_t>(i) * kMinute + 1'000;
            trades.push_back(stored_trade("c" + std::to_string(i), at, closes[i]));
        }
        store(trades);
    }

    // Runs the command until it has answered.
    CommandReply call(std::string command, Json args) {
        CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        // Virtual time moves only when nothing else can: the wait for a busy
        // application object.
        return testing::run_command(router_, io_, time_, std::move(request));
    }

    // The answer with its keys in the order written; a failure fails the test.
    OrderedJson answer(std::string command, Json args) {
        auto reply = call(std::move(command), std::move(args));
        // This function returns a value, so it cannot use ASSERT: a refused command or unreadable
        // text marks the test as failed, and an empty value comes back if parsing failed.
        EXPECT_TRUE(reply.ok) << reply.text;
        auto parsed = core::parse_ordered_json(reply.text);
        EXPECT_TRUE(parsed) << reply.text;
        return parsed ? *parsed : OrderedJson();
    }

    OrderedJson chart(std::string timeframe, std::optional<std::uint64_t> limit = std::nullopt) {
        Json args = {{"mint", "MintChart"}, {"timeframe", std::move(timeframe)}};
        // Without a limit the key is left out altogether, which is a different request from an
        // explicit null; the null form has its own check in ChartLimitTest.
        if (limit) args["limit"] = *limit;
        return answer("get_chart_data", std::move(args));
    }

    // Declared before router_, so it is destroyed after the commands whose runtime was built on
    // this clock.
    core::VirtualClock time_;
    std::shared_ptr<core::Mutex<app::VexarinApp>> app_object_;
    shell::CommandRouter router_;
};

// Turns the RSI column into optionals, null becoming nullopt, so a test can tell "no RSI yet" from
// an RSI of 0.
std::vector<std::optional<double>> rsi_of(const OrderedJson& data) {
    std::vector<std::optional<double>> out;
    for (const auto& c : data) {
        out.push_back(c["rsi_value"].is_null() ? std::nullopt : std::optional<double>(c["rsi_value"].get<double>()));
    }
    return out;
}

TEST_F(ChartCommandsTest, RegistersBothCommandsAsTasks) {
    for (const char* name : {"get_chart_data", "get_live_chart_data", "get_live_chart_points"}) {
        EXPECT_TRUE(router_.contains(name)) << name;
        EXPECT_FALSE(router_.is_inline(name)) << name;
    }
    // Together with the three names above, the size shows that nothing else was registered.
    EXPECT_EQ(router_.size(), 3u);
}

// ---------------------------------------------------------------- errors

TEST_F(ChartCommandsTest, WithoutPoolBothAnswerDatabaseNotAvailable) {
    const Json chart_args = {{"mint", "MintChart"}, {"timeframe", "1m"}};
    const Json live_args = {{"mint", "MintChart"}};
    // First case: the application object is there but holds no pool.
    app_object_->try_lock().value()->db_pool = nullptr;
    EXPECT_EQ(call("get_chart_data", chart_args), (CommandReply{false, "Database not available"}));
    EXPECT_EQ(call("get_live_chart_data", live_args), (CommandReply{false, "Database not available"}));
    EXPECT_EQ(call("get_live_chart_points", {{"mint", "MintChart"}, {"limit", 10}}),
              (CommandReply{false, "Database not available"}));

    // Second case: there is no application object at all. The callers must not see a difference,
    // so the text is the same.
    app::state::set_app(nullptr);
    EXPECT_EQ(call("get_chart_data", chart_args), (CommandReply{false, "Database not available"}));
    EXPECT_EQ(call("get_live_chart_data", live_args), (CommandReply{false, "Database not available"}));
}

TEST_F(ChartCommandsTest, BusyApplicationObjectIsNoPool) {
    // The guard lives until the end of the test, so the command never gets the lock. Its wait
    // passes in virtual time, and it then gives the same answer as without a pool.
    auto held = app_object_->try_lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(call("get_live_chart_data", {{"mint", "MintChart"}}), (CommandReply{false, "Database not available"}));
}

TEST_F(ChartCommandsTest, StoreFailureIsAnsweredUnchanged) {
    // The table is dropped through a second connection, so the pool's next query fails inside the
    // store. The expected replies carry the store's text with nothing added by the command.
    side().exec("DROP TABLE raw_transactions");
    const std::string text = "Get transactions by mint failed: no such table: raw_transactions";
    core::LogCapture capture;
    EXPECT_EQ(call("get_chart_data", {{"mint", "MintChart"}, {"timeframe", "1m"}}), (CommandReply{false, text}));
    EXPECT_EQ(call("get_live_chart_data", {{"mint", "MintChart"}}), (CommandReply{false, text}));
    // This command reads through a different query, the one for recent transactions, hence the
    // different beginning of the text.
    EXPECT_EQ(call("get_live_chart_points", {{"mint", "MintChart"}, {"limit", 10}}),
              (CommandReply{false, "Get recent transactions by mint failed: no such table: raw_transactions"}));
    // The progress lines give a candle count, so a request whose trades could not be read logs
    // none.
    EXPECT_TRUE(chart_lines(capture).empty());
}

// One refused call: the arguments sent, the key that must be blamed and the explanation expected
// for it. The name becomes part of the test's name, so it must consist of letters, digits and
// underscores.
struct ArgumentCase {
    const char* name;
    const char* command;
    Json args;
    const char* key;
    std::string detail;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ChartArgumentTest : public ChartCommandsTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ChartArgumentTest, RefusedBeforeTheBodyRuns) {
    const auto& c = GetParam();
    core::LogCapture capture;
    // The expected text is built with the shared argument helpers, so this checks which key and
    // which reason are reported, not the wording. No trades are stored, so a chart request that
    // slipped through would answer ok with an empty chart.
    EXPECT_EQ(call(c.command, c.args), (CommandReply{false, shell::invalid_args_text(c.command, c.key, c.detail)}));
    EXPECT_TRUE(chart_lines(capture).empty());
}

// A missing key and a key of the wrong type have different explanations. A null timeframe counts
// as the wrong type, not as missing, while a null limit is accepted and so has no case here. The
// text "10" is refused as a limit: strings are not converted to numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartArgumentTest,
    ::testing::Values(
        ArgumentCase{"chart_without_mint", "get_chart_data", Json{{"timeframe", "1m"}}, "mint",
                     shell::missing_key_detail("get_chart_data", "mint")},
        ArgumentCase{"chart_without_timeframe", "get_chart_data", Json{{"mint", "M"}}, "timeframe",
                     shell::missing_key_detail("get_chart_data", "timeframe")},
        ArgumentCase{"chart_null_timeframe", "get_chart_data", Json{{"mint", "M"}, {"timeframe", nullptr}},
                     "timeframe", core::read_string_arg(Json(nullptr)).error()},
        ArgumentCase{"negative_limit", "get_chart_data", Json{{"mint", "M"}, {"timeframe", "1m"}, {"limit", -1}},
                     "limit", core::read_u64_arg(Json(-1)).error()},
        ArgumentCase{"fractional_limit", "get_chart_data",
                     Json{{"mint", "M"}, {"timeframe", "1m"}, {"limit", 1.5}}, "limit",
                     core::read_u64_arg(Json(1.5)).error()},
        ArgumentCase{"text_limit", "get_chart_data", Json{{"mint", "M"}, {"timeframe", "1m"}, {"limit", "10"}},
                     "limit", core::read_u64_arg(Json("10")).error()},
        ArgumentCase{"live_without_mint", "get_live_chart_data", Json::object(), "mint",
                     shell::missing_key_detail("get_live_chart_data", "mint")},
        ArgumentCase{"live_number_mint", "get_live_chart_data", Json{{"mint", 5}}, "mint",
                     core::read_string_arg(Json(5)).error()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- get_chart_data

TEST_F(ChartCommandsTest, MintWithoutTradesAnswersAnEmptyChart) {
    core::LogCapture capture;
    const auto j = chart("1m");
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"mint", "timeframe", "data", "stats"}));
    EXPECT_EQ(j["mint"], "MintChart");
    EXPECT_EQ(j["timeframe"], "60s");
    EXPECT_EQ(j["data"], OrderedJson::array());
    EXPECT_EQ(keys_of(j["stats"]), kStatsKeys);
    // JSON numbers compare by value, so 0 matches both integer and floating-point zeros; a null
    // would fail. With no trades the price changes are therefore 0, not null.
    for (const auto& [key, value] : j["stats"].items()) EXPECT_EQ(value, 0) << key;
    // Without candles there is just this line; the one about RSI is left out.
    EXPECT_EQ(chart_lines(capture),
              (std::vector<std::string>{"📊 [get_chart_data] Requested timeframe: 1m, Parsed: 60s, Candles: 0"}));
}

TEST_F(ChartCommandsTest, TimeframeTextIsTheParsedSeconds) {
    // Case and surrounding blanks do not matter, so "5M" is five minutes. An unknown unit or an
    // empty text falls back to 60 seconds, but "0m" is a valid text and stays 0 seconds.
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"5M", "300s"}, {"5m", "300s"}, {"  5m ", "300s"}, {"5x", "60s"}, {"", "60s"}, {"2h", "7200s"},
             {"0m", "0s"}}) {
        EXPECT_EQ(chart(text)["timeframe"], want) << '"' << text << '"';
    }
}

TEST_F(ChartCommandsTest, CandlesOfTheStoredTradesOldestFirst) {
    // Trades a, b and d fall into the first minute, e into the sixth. The create record has the
    // highest price and the largest amount on purpose: if it got into the candle, the high would
    // be 9 and the volume 10.
    store({stored_trade("a", kBase + 1'000, 2.0, "buy", 1.0),
           stored_trade("b", kBase + 20'000, 5.0, "sell", -1.5),
           stored_trade("c", kBase + 40'000, 9.0, "create", 7.0),  // neither candle nor live point
           stored_trade("d", kBase + 50'000, 1.0, "buy", 0.5),
           stored_trade("e", kBase + 5 * kMinute + 10, 3.0, "buy", 0.25)});
    core::LogCapture capture;
    const auto j = chart(" 1m ");
    ASSERT_EQ(j["data"].size(), 2u) << j.dump();
    const auto& first = j["data"][0];
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"timestamp", "open", "high", "low", "close", "volume",
                                                        "comprehensive_score", "rsi_value"}));
    EXPECT_EQ(first["timestamp"], kBase);
    EXPECT_EQ(first["open"], 2.0);
    EXPECT_EQ(first["high"], 5.0);
    EXPECT_EQ(first["low"], 1.0);
    EXPECT_EQ(first["close"], 1.0);
    // Volume adds amounts without their sign: 1.0 + 1.5 + 0.5 = 3.0, although the sell was stored
    // as -1.5.
    EXPECT_EQ(first["volume"], 3.0);
    EXPECT_TRUE(first["rsi_value"].is_null());
    // The second candle is five minutes after the first: minutes without trades are not filled
    // with empty candles.
    EXPECT_EQ(j["data"][1]["timestamp"], kBase + 5 * kMinute);
    EXPECT_EQ(j["data"][1]["open"], 3.0);

    // The create record counts in the statistics only.
    EXPECT_EQ(j["stats"]["total_transactions"], 5);
    // Buys are a, d and e, the sell is b; c is neither, so the two counts add up to 4 of the 5
    // transactions.
    EXPECT_EQ(j["stats"]["buy_count"], 3);
    EXPECT_EQ(j["stats"]["sell_count"], 1);
    EXPECT_EQ(j["stats"]["current_price"], 3.0);
    // The line repeats the requested text with its blanks, while the parsed value shows they were
    // ignored. Two candles do not yet bring the RSI line.
    EXPECT_EQ(chart_lines(capture),
              (std::vector<std::string>{"📊 [get_chart_data] Requested timeframe:  1m , Parsed: 60s, Candles: 2"}));
}

TEST_F(ChartCommandsTest, FourteenCandlesHaveNoRsi) {
    store_candles({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    core::LogCapture capture;
    const auto j = chart("1m");
    // An RSI over 14 periods needs 14 price changes and so 15 closes; 14 closes give 13 changes.
    // The expected vector is 14 empty optionals.
    EXPECT_EQ(rsi_of(j["data"]), std::vector<std::optional<double>>(14));
    // Unlike with two candles, the RSI line is written here even though it counts 0 values.
    EXPECT_EQ(chart_lines(capture),
              (std::vector<std::string>{"📊 [get_chart_data] Requested timeframe: 1m, Parsed: 60s, Candles: 14",
                                        "📊 [get_chart_data] Calculated RSI for 0 candles (first 14 are null)"}));
}

TEST_F(ChartCommandsTest, FifteenCandlesGiveTheNewestOneRsi) {
    // d1 = -10, then 13 gains of 1: 13/14 over 10/14, 100 - 100/2.3.
    store_candles({20, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23});
    core::LogCapture capture;
    const auto j = chart("1m");
    const auto rsi = rsi_of(j["data"]);
    ASSERT_EQ(rsi.size(), 15u);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_FALSE(rsi[i]) << i;
    ASSERT_TRUE(rsi[14]);
    EXPECT_NEAR(*rsi[14], 100.0 - 100.0 / 2.3, 1e-9);
    EXPECT_EQ(chart_lines(capture).back(), "📊 [get_chart_data] Calculated RSI for 1 candles (first 14 are null)");
}

// Stores 100 one-minute candles and keeps the answer without a limit in all_, the reference the
// limited and the wider charts are compared with.
class ChartLimitTest : public ChartCommandsTest {
protected:
    void SetUp() override {
        ChartCommandsTest::SetUp();
        if (HasFatalFailure()) return;
        std::vector<double> closes;
        // Gives a repeating mix of rises and falls between 1 and 11, beginning 1, 5, 9, 2, 6, so
        // that neighbouring candles differ and the RSI has both gains and losses.
        for (int i = 0; i < 100; ++i) closes.push_back(1.0 + (i * 37 % 11));
        store_candles(closes);
        all_ = chart("1m");
        ASSERT_EQ(all_["data"].size(), 100u);
    }
    OrderedJson all_;
};

TEST_F(ChartLimitTest, NewestTenKeepTheRsiOfTheFullSeries) {
    core::LogCapture capture;
    const auto j = chart("1m", 10);
    ASSERT_EQ(j["data"].size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // Row i must equal row 90 + i of the full chart, RSI included. Cutting before the RSI
        // calculation would leave ten closes, too few for a single value.
        EXPECT_EQ(j["data"][i], all_["data"][90 + i]) << i;
        EXPECT_TRUE(j["data"][i]["rsi_value"].is_number()) << i;
    }
    // The limit shortens the candle list but not the statistics, which still cover all 100 trades.
    EXPECT_EQ(j["stats"], all_["stats"]);
    // The lines count every candle, before the cut.
    EXPECT_EQ(chart_lines(capture),
              (std::vector<std::string>{"📊 [get_chart_data] Requested timeframe: 1m, Parsed: 60s, Candles: 100",
                                        "📊 [get_chart_data] Calculated RSI for 86 candles (first 14 are null)"}));
}

TEST_F(ChartLimitTest, ZeroIsEmptyAndMoreThanThereAreIsAll) {
    // Zero is a real limit and gives no candles; it does not mean "unlimited".
    EXPECT_EQ(chart("1m", 0)["data"], OrderedJson::array());
    EXPECT_EQ(chart("1m", 100)["data"], all_["data"]);
    EXPECT_EQ(chart("1m", 1000)["data"], all_["data"]);
    // The largest possible value checks that the cut does not wrap around when the limit exceeds
    // the number of candles.
    EXPECT_EQ(chart("1m", UINT64_MAX)["data"], all_["data"]);
    // A null limit is no limit.
    EXPECT_EQ(answer("get_chart_data", {{"mint", "MintChart"}, {"timeframe", "1m"}, {"limit", nullptr}})["data"],
              all_["data"]);
}

TEST_F(ChartLimitTest, WiderTimeframeMergesCandles) {
    const auto j = chart("5m");
    EXPECT_EQ(j["timeframe"], "300s");
    // kBase starts a five-minute period, so the 100 minutes fall into exactly 20 full candles. The
    // first one opens with minute 0 and closes with minute 4, at 1 and 6.
    ASSERT_EQ(j["data"].size(), 20u);
    EXPECT_EQ(j["data"][0]["open"], all_["data"][0]["open"]);
    EXPECT_EQ(j["data"][0]["close"], all_["data"][4]["close"]);
    // The RSI is worked out on the merged candles: its first value is at index 14 of the
    // five-minute series, not carried over from the minute chart.
    EXPECT_EQ(rsi_of(j["data"])[13], std::nullopt);
    EXPECT_TRUE(rsi_of(j["data"])[14]);
}

// ---------------------------------------------------------------- get_live_chart_data

TEST_F(ChartCommandsTest, LivePointsNewestFirstWithStatistics) {
    // Real time, not the virtual clock, because the one-hour and 24-hour figures depend on how old
    // the trades are. The oldest trade is 50 minutes old, which leaves ten minutes before a slow
    // run could push it out of the hour.
    const std::int64_t now = core::now_millis();
    // l3 and l4 must not become points: one is a create record, the other has its type written
    // "Buy", and the comparison is case-sensitive. Both carry a price of 9 and 5 SOL so that
    // counting them would show.
    store({stored_trade("l1", now - 50 * kMinute, 1.0, "buy", 1.0),
           stored_trade("l2", now - 30 * kMinute, 2.0, "sell", -2.0),
           stored_trade("l3", now - 10 * kMinute, 9.0, "create", 5.0),
           stored_trade("l4", now - 8 * kMinute, 9.0, "Buy", 5.0),
           stored_trade("l5", now - 5 * kMinute, 4.0, "buy", 0.25)});
    const auto j = answer("get_live_chart_data", {{"mint", "MintChart"}});
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"mint", "data", "stats"}));
    EXPECT_EQ(j["mint"], "MintChart");
    ASSERT_EQ(j["data"].size(), 3u) << j.dump();
    EXPECT_EQ(keys_of(j["data"][0]), (std::vector<std::string>{"timestamp", "price", "volume"}));
    EXPECT_EQ(j["data"][0], (OrderedJson{{"timestamp", now - 5 * kMinute}, {"price", 4.0}, {"volume", 0.25}}));
    // The sell was stored with -2.0 SOL; the point shows the amount without its sign.
    EXPECT_EQ(j["data"][1], (OrderedJson{{"timestamp", now - 30 * kMinute}, {"price", 2.0}, {"volume", 2.0}}));
    EXPECT_EQ(j["data"][2], (OrderedJson{{"timestamp", now - 50 * kMinute}, {"price", 1.0}, {"volume", 1.0}}));

    const auto& stats = j["stats"];
    EXPECT_EQ(keys_of(stats), kStatsKeys);
    EXPECT_EQ(stats["current_price"], 4.0);
    EXPECT_EQ(stats["market_cap"], 4.0 * 1e9);
    // From the oldest price, 1, to the newest, 4: (4 - 1) / 1 * 100 = 300. All trades lie within
    // the last hour, so the change over the whole history starts from the same trade.
    EXPECT_DOUBLE_EQ(stats["price_change_1h"].get<double>(), 300.0);
    EXPECT_DOUBLE_EQ(stats["price_change_total"].get<double>(), 300.0);
    // 1.0 + 2.0 + 0.25 from l1, l2 and l5. The 5 SOL of l3 and of l4 are left out, although both
    // records count in total_transactions.
    EXPECT_DOUBLE_EQ(stats["volume_24h"].get<double>(), 3.25);
    EXPECT_EQ(stats["total_transactions"], 5);
    EXPECT_EQ(stats["buy_count"], 2);
    EXPECT_EQ(stats["sell_count"], 1);
}

TEST_F(ChartCommandsTest, LiveChartOfNothingAndAZeroReferencePrice) {
    const auto empty = answer("get_live_chart_data", {{"mint", "MintChart"}});
    EXPECT_EQ(empty["data"], OrderedJson::array());
    for (const auto& [key, value] : empty["stats"].items()) EXPECT_EQ(value, 0) << key;

    const std::int64_t now = core::now_millis();
    // z1 is the reference for both changes. A rise from 0 to 3 has no finite percentage, so both
    // are answered as null, whereas a mint without trades gets 0. The trade at price 0 remains a
    // point.
    store({stored_trade("z1", now - 20 * kMinute, 0.0), stored_trade("z2", now - 10 * kMinute, 3.0)});
    const auto j = answer("get_live_chart_data", {{"mint", "MintChart"}});
    EXPECT_TRUE(j["stats"]["price_change_1h"].is_null()) << j.dump();
    EXPECT_TRUE(j["stats"]["price_change_total"].is_null());
    EXPECT_EQ(j["data"].size(), 2u);
}

// ---------------------------------------------------------------- get_live_chart_points

// The newest `limit` records of the mint, oldest first, as four columns: the
// same numbers the stored records' full text carries.
TEST_F(ChartCommandsTest, LiveChartPointsAreTheNewestRecordsInColumns) {
    const auto empty = answer("get_live_chart_points", {{"mint", "MintChart"}, {"limit", 10}});
    // Comparing the whole text fixes the order of the columns and shows that an unknown mint gets
    // four empty arrays, not an error.
    EXPECT_EQ(empty.dump(), R"({"timestamp_ms":[],"price":[],"sol_amount":[],"comprehensive_score":[]})");

    auto scored = stored_trade("p3", kBase + 3'000, 3.5, "sell", 0.75);
    scored.comprehensive_score = 42.5;
    // Newer than all trades of MintChart: if the limit were applied before the mint is selected,
    // this record would take one of the two places below.
    auto other = stored_trade("o1", kBase + 4'000, 9.0);
    other.mint = "MintOther";
    store({stored_trade("p1", kBase + 1'000, 1.0), stored_trade("p2", kBase + 2'000, 2.0, "create", 0.25), scored,
           other});
    const auto j = answer("get_live_chart_points", {{"mint", "MintChart"}, {"limit", 2}});
    // The limit drops the oldest record, p1. The create record p2 is included here, unlike in
    // get_live_chart_data. Its missing score is written as null, so that the same index means the
    // same record in all four columns.
    EXPECT_EQ(j.dump(), R"({"timestamp_ms":[1700000102000,1700000103000],"price":[2.0,3.5],)"
                        R"("sol_amount":[0.25,0.75],"comprehensive_score":[null,42.5]})");
    // A limit above the number of stored records returns all three, still without the other mint's
    // trade.
    const auto all = answer("get_live_chart_points", {{"mint", "MintChart"}, {"limit", 10}});
    EXPECT_EQ(all["timestamp_ms"], (OrderedJson{kBase + 1'000, kBase + 2'000, kBase + 3'000}));
}

TEST_F(ChartCommandsTest, OnlyTheRequestedMint) {
    auto other = stored_trade("o1", kBase, 7.0);
    other.mint = "MintOther";
    store({other, stored_trade("m1", kBase + 1'000, 2.0)});
    const auto live = answer("get_live_chart_data", {{"mint", "MintChart"}});
    // The trade is far older than a day when measured by the real clock and is still listed: live
    // points have no age limit.
    ASSERT_EQ(live["data"].size(), 1u);
    EXPECT_EQ(live["data"][0]["price"], 2.0);
    EXPECT_EQ(chart("1m")["stats"]["total_transactions"], 1);
}

}  // namespace
}  // namespace vexarin::cache::test
