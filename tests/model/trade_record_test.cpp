/*
 * Pins down how trades, their take-profit steps and trade statistics turn into JSON and how trades
 * and steps are read back. Small builders make records and JSON values, and the tests feed them
 * through the converters and compare key order, exact text or exact error messages. Two JSON types
 * run through it: OrderedJson shows fields in the order they were written, while Json sorts its
 * keys. Reading goes either from a parsed value or straight from text, and the two routes differ
 * for repeated keys and overlong arrays. The builders are shared, so a changed value in one of
 * them can break literals in tests far below it.
 */
#include "model/trade_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shell/command_binding.hpp"

namespace vexarin::database {
namespace {

using core::Json;
using core::OrderedJson;

// JSON has no way to write either value, so the writers are expected to put null in their place.
// NaN also never compares equal to itself, which is why the tests look for null and not for an
// equal number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The keys as the front end knows them, written out independently of the code.
const std::vector<std::string> kRecordKeys = {
    "id", "mint", "symbol", "name", "amountSOL", "buyPrice", "sellPrice", "openDate", "closeDate", "status",
    "mode", "signature", "maxChangePct", "auto", "autoSellForbidden", "strategy", "image", "currentPrice",
    "changePct", "pnl", "realized_pnl", "buy_fees_breakdown", "sell_fees_breakdown", "effective_buy_price",
    "effective_sell_price", "total_fees_sol", "net_pnl", "take_profit_mode", "original_token_amount",
    "remaining_token_amount", "total_sold_sol", "steps", "isExpanded", "comprehensive_score", "macd_signal",
    "close_reason", "final_change_pct", "final_pnl", "finalMaxChangePct", "buy_response_raw", "sell_response_raw",
    "token_image_url", "comprehensive_score_at_buy", "comprehensive_score_at_sell", "macd_signal_at_buy",
    "macd_signal_at_sell", "saleBlocked", "saleBlockedDetail", "saleConfirming", "closeWaiting"};

// These eleven names stand in the same order as the positions of a step's array form, so moving
// one changes what both forms mean.
const std::vector<std::string> kStepKeys = {"id",          "profit_pct_target", "sell_percentage", "sell_price",
                                            "sell_amount_sol", "sell_token_amount", "executed_at",  "signature",
                                            "status",      "step_pnl",          "step_pnl_pct"};

// Sets all eleven fields, so a step that loses one on the way through JSON no longer compares
// equal. The steps column test spells out these values as literal text and has to change together
// with them.
model::TradeStep executed_step() {
    model::TradeStep s;
    s.id = "tp1";
    s.profit_pct_target = 15.0;
    s.sell_percentage = 25.0;
    s.sell_price = 0.0031;
    s.sell_amount_sol = 0.029;
    s.sell_token_amount = 12345.5;
    s.executed_at = 1'700'000'123'456;
    s.signature = "5sig";
    s.status = model::StepStatus::executed;
    s.step_pnl = 0.004;
    s.step_pnl_pct = 15.2;
    return s;
}

// Leaves the price, amounts, time, signature and profit fields unset, so they must be written as
// null. With "tp1" and 15.0 the result equals what minimal_step_json() reads as, and a test relies
// on that.
model::TradeStep pending_step(std::string id, double target) {
    model::TradeStep s;
    s.id = std::move(id);
    s.profit_pct_target = target;
    s.sell_percentage = 25.0;
    s.status = model::StepStatus::pending;
    return s;
}

// A closed trade with every field set, each to a value of its own.
model::TradeRecord full_trade() {
    // The round-trip tests compare whole records, and a field still at its default would hide a
    // reader that skips it. Give a newly added field a value here that differs from its default.
    model::TradeRecord t;
    t.id = "trade-1";
    t.mint = "Mint111";
    t.symbol = "PEPE";
    t.name = "Pepe Coin";
    t.amount_sol = 0.1;
    t.buy_price = 0.002;
    t.sell_price = 0.0031;
    // Both times are far beyond the 32-bit range, so a narrowing anywhere between record, JSON and
    // text would show up as a wrong number.
    t.open_date = 1'700'000'000'000;
    t.close_date = 1'700'000'600'000;
    t.status = model::TradeStatus::closed;
    t.mode = model::TradeMode::simulation;
    t.signature = "buy-sig";
    t.max_change_pct = 61.5;
    t.is_auto = true;
    t.auto_sell_forbidden = true;
    t.strategy = "bollinger";
    t.image = "https://img/1.png";
    t.current_price = 0.003;
    t.change_pct = 55.0;
    t.pnl = 0.055;
    t.realized_pnl = 0.05;
    // The breakdown is a string that happens to contain JSON. It must be written as a string value
    // with its quotes escaped, not unfolded into a nested object.
    t.buy_fees_breakdown = R"({"network":0.000005})";
    t.sell_fees_breakdown = R"({"network":0.000006})";
    t.effective_buy_price = 0.00201;
    t.effective_sell_price = 0.00309;
    t.total_fees_sol = 0.0002;
    t.net_pnl = 0.0548;
    t.take_profit_mode = "partial_steps";
    t.original_token_amount = 50'000.0;
    t.remaining_token_amount = 37'500.0;
    t.total_sold_sol = 0.029;
    // One step with every value and one with mostly empty ones, so both kinds of step pass through
    // each test that uses this trade.
    t.steps = {executed_step(), pending_step("tp2", 35.0)};
    t.is_expanded = true;
    t.comprehensive_score = 42.0;
    t.macd_signal = "bullish";
    t.close_reason = "Trailing Stop";
    t.final_change_pct = 54.0;
    t.final_pnl = 0.054;
    t.final_max_change_pct = 61.5;
    t.buy_response_raw = "{buy}";
    t.sell_response_raw = "{sell}";
    t.token_image_url = "https://img/2.png";
    t.comprehensive_score_at_buy = 40.5;
    t.comprehensive_score_at_sell = 42.0;
    t.macd_signal_at_buy = "neutral";
    t.macd_signal_at_sell = "bullish";
    t.sale_blocked = "The swap service's route needs more slippage than your setting allows.";
    t.sale_blocked_detail = "Refused to sign swap transaction: allows a slippage of 300 bps, more than the 100 set";
    return t;
}

// A trade as it is just after opening: nothing but the basics.
model::TradeRecord fresh_trade() {
    // Fields not named here keep the record's defaults. The tests for nulls, for the empty steps
    // list and for command replies depend on those defaults, so setting more fields here would
    // weaken them.
    model::TradeRecord t;
    t.id = "trade-2";
    t.mint = "Mint222";
    t.symbol = "DOGE";
    t.name = "Doge";
    t.amount_sol = 0.1;
    t.buy_price = 0.002;
    t.open_date = 1'700'000'000'000;
    t.status = model::TradeStatus::open;
    t.mode = model::TradeMode::simulation;
    t.current_price = 0.002;
    t.take_profit_mode = "sell_all";
    return t;
}

// Returns the keys in the order the object iterates them, which for OrderedJson is the order in
// which the writer added them.
std::vector<std::string> keys_of(const OrderedJson& j) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    return keys;
}

// The ten keys a trade argument must carry.
Json minimal_trade_json() {
    // openDate and maxChangePct are whole numbers on purpose: the defaults test expects to read
    // them back as 1 and 0.0. Tests copy this object and then remove or overwrite single keys.
    return Json{{"id", "t"},         {"mint", "m"},        {"symbol", "S"},   {"name", "N"},
                {"amountSOL", 0.1},  {"buyPrice", 0.002},  {"openDate", 1},   {"status", "open"},
                {"mode", "real"},    {"maxChangePct", 0}};
}

// Holds just the four keys a step cannot do without. The target and the percentage are integers,
// so each use also shows that a float field accepts them.
Json minimal_step_json() {
    return Json{{"id", "tp1"}, {"profit_pct_target", 15}, {"sell_percentage", 25}, {"status", "pending"}};
}

// ---------------------------------------------------------------- writing a trade

TEST(TradeRecordJson, WritesAll48KeysInDeclarationOrder) {
    // Checks the written order and the key list published by the code against the handwritten
    // list. Comparing only the first two with each other would miss a key renamed in both.
    const OrderedJson j = full_trade();
    EXPECT_EQ(keys_of(j), kRecordKeys);
    // The two calls must give iterators into one and the same sequence, so trade_record_keys() has
    // to return a reference or a view and not a fresh container each time.
    std::vector<std::string> from_code(model::trade_record_keys().begin(), model::trade_record_keys().end());
    EXPECT_EQ(from_code, kRecordKeys);
}

TEST(TradeRecordJson, SortedFormCarriesTheSameKeysAndValues) {
    const model::TradeRecord t = full_trade();
    const Json sorted = t;
    const OrderedJson ordered = t;
    // Parsing the ordered text into a Json drops the order, which leaves only keys and values to
    // compare. It also sends every number through text once.
    EXPECT_EQ(sorted, Json::parse(core::dump_json(ordered)));
    // Byte order: "buyPrice" sorts before "buy_fees_breakdown" ('P' < '_').
    EXPECT_TRUE(core::dump_json(sorted).starts_with(
        R"({"amountSOL":0.1,"auto":true,"autoSellForbidden":true,"buyPrice":0.002,"buy_fees_breakdown":)"))
        << core::dump_json(sorted);
}

TEST(TradeRecordJson, FieldValuesLandUnderTheirKeys) {
    const OrderedJson j = full_trade();
    EXPECT_EQ(j["amountSOL"], 0.1);
    EXPECT_EQ(j["buyPrice"], 0.002);
    EXPECT_EQ(j["sellPrice"], 0.0031);
    EXPECT_EQ(j["openDate"], 1'700'000'000'000);
    // The comparison above would also pass for a floating-point 1700000000000.0, because JSON
    // numbers compare by value. Only this check proves that the time is written as an integer.
    EXPECT_TRUE(j["openDate"].is_number_integer());
    EXPECT_EQ(j["closeDate"], 1'700'000'600'000);
    EXPECT_EQ(j["maxChangePct"], 61.5);
    EXPECT_EQ(j["auto"], true);
    EXPECT_EQ(j["autoSellForbidden"], true);
    EXPECT_EQ(j["isExpanded"], true);
    EXPECT_EQ(j["finalMaxChangePct"], 61.5);
    // The value equals a plain string, which shows that the breakdown was not parsed on its way
    // out.
    EXPECT_EQ(j["buy_fees_breakdown"], R"({"network":0.000005})");
    EXPECT_EQ(j["steps"].size(), 2u);
    EXPECT_EQ(j["steps"][0]["executed_at"], 1'700'000'123'456);
    EXPECT_EQ(j["steps"][1]["status"], "pending");
}

TEST(TradeRecordJson, FreshTradeWritesAbsentValuesAsNullAndNoSteps) {
    const OrderedJson j = fresh_trade();
    // These keys must be present and hold null. Leaving them out would be a different output, even
    // though the reader treats a missing optional key and a null alike.
    for (const char* key : {"sellPrice", "closeDate", "signature", "strategy", "image", "buy_fees_breakdown",
                            "sell_fees_breakdown", "macd_signal", "close_reason", "final_change_pct", "final_pnl",
                            "finalMaxChangePct", "buy_response_raw", "sell_response_raw", "token_image_url",
                            "comprehensive_score_at_buy", "comprehensive_score_at_sell", "macd_signal_at_buy",
                            "macd_signal_at_sell", "saleBlocked", "saleBlockedDetail", "saleConfirming",
                            "closeWaiting"}) {
        SCOPED_TRACE(key);
        // Must stop the test on failure, since operator[] on a const object has no defined result
        // for a missing key.
        ASSERT_TRUE(j.contains(key));
        EXPECT_TRUE(j[key].is_null());
    }
    // A list without entries is an empty array and not null, and plain fields such as the flags
    // and the score show their default values.
    EXPECT_EQ(j["steps"], OrderedJson::array());
    EXPECT_EQ(j["auto"], false);
    EXPECT_EQ(j["comprehensive_score"], 0.0);
}

TEST(TradeRecordJson, SnapshotsNeverAppear) {
    // The snapshots live on the record but stay out of both JSON forms. The search covers the
    // whole text, which works because no other key or value of this trade contains the word.
    model::TradeRecord t = full_trade();
    t.buy_snapshot = R"({"price":1})";
    t.sell_snapshot = R"({"debug":{}})";
    const std::string ordered = core::dump_json(OrderedJson(t));
    const std::string sorted = core::dump_json(Json(t));
    for (const std::string& text : {ordered, sorted}) {
        EXPECT_EQ(text.find("snapshot"), std::string::npos) << text;
    }
    // Setting the snapshots must not change a single byte of the output, so nothing else about
    // them may leak out under another name.
    EXPECT_EQ(ordered, core::dump_json(OrderedJson(full_trade())));
}

TEST(TradeRecordJson, NonFiniteFloatsBecomeNull) {
    struct Case {
        const char* key;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // damages a single field.
        void (*spoil)(model::TradeRecord&);
    };
    const Case cases[] = {
        {"changePct", [](model::TradeRecord& t) { t.change_pct = kNaN; }},
        {"amountSOL", [](model::TradeRecord& t) { t.amount_sol = kInf; }},
        {"pnl", [](model::TradeRecord& t) { t.pnl = -kInf; }},
        {"sellPrice", [](model::TradeRecord& t) { t.sell_price = kNaN; }},
        {"final_pnl", [](model::TradeRecord& t) { t.final_pnl = kInf; }},
        {"comprehensive_score", [](model::TradeRecord& t) { t.comprehensive_score = kNaN; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts from a new trade for each case, so that a null found below can only come from the
        // field just spoiled.
        model::TradeRecord t = full_trade();
        c.spoil(t);
        const OrderedJson ordered = t;
        const Json sorted = t;
        // A JSON number holding NaN is still a number in memory, so is_null() proves that the
        // conversion itself replaced it. The text search further down then confirms what is
        // finally written.
        EXPECT_TRUE(ordered[c.key].is_null());
        EXPECT_TRUE(sorted[c.key].is_null());
        EXPECT_NE(core::dump_json(ordered).find(std::string("\"") + c.key + "\":null"), std::string::npos);
    }
    model::TradeRecord t = full_trade();
    // The same rule has to hold inside nested steps, for an optional field and for a required one.
    t.steps[0].step_pnl_pct = kNaN;
    t.steps[0].profit_pct_target = kInf;
    const OrderedJson j = t;
    EXPECT_TRUE(j["steps"][0]["step_pnl_pct"].is_null());
    EXPECT_TRUE(j["steps"][0]["profit_pct_target"].is_null());
}

// ---------------------------------------------------------------- reading a trade

TEST(TradeRecordRead, RoundTripsEveryFieldButTheSnapshots) {
    model::TradeRecord t = full_trade();
    // Takes three routes back to a record: ordered text parsed first, the sorted value directly,
    // and the text reader. All three must give the same trade, so key order cannot matter when
    // reading.
    const auto from_ordered = model::TradeRecord::from_json(Json::parse(core::dump_json(OrderedJson(t))));
    const auto from_sorted = model::TradeRecord::from_json(Json(t));
    const auto from_text = model::TradeRecord::from_json_text(core::dump_json(OrderedJson(t)));
    ASSERT_TRUE(from_ordered.ok()) << from_ordered.error();
    ASSERT_TRUE(from_sorted.ok()) << from_sorted.error();
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(*from_ordered, t);
    EXPECT_EQ(*from_sorted, t);
    EXPECT_EQ(*from_text, t);

    t.buy_snapshot = "a";
    t.sell_snapshot = "b";
    // Here the trade does carry snapshots, yet the copy read back has none, because the writer
    // left them out.
    const auto reread = model::TradeRecord::from_json(Json(t));
    ASSERT_TRUE(reread.ok());
    EXPECT_FALSE(reread->buy_snapshot.has_value());
    EXPECT_FALSE(reread->sell_snapshot.has_value());
}

TEST(TradeRecordRead, SnapshotKeysInTheInputAreIgnored) {
    Json j = minimal_trade_json();
    // Unlike the test above, the keys are really present in the input. The reader must pass over
    // them, so a caller cannot fill the snapshots through JSON.
    j["buy_snapshot"] = "x";
    j["sell_snapshot"] = "y";
    const auto t = model::TradeRecord::from_json(j);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_FALSE(t->buy_snapshot.has_value());
    EXPECT_FALSE(t->sell_snapshot.has_value());
}

TEST(TradeRecordRead, EachMissingRequiredKeyIsNamed) {
    for (const char* key :
         {"id", "mint", "symbol", "name", "amountSOL", "buyPrice", "openDate", "status", "mode", "maxChangePct"}) {
        SCOPED_TRACE(key);
        Json j = minimal_trade_json();
        // Takes away one key at a time, so the message can only be about that key. The wording is
        // compared in full, including the backticks.
        j.erase(key);
        const auto t = model::TradeRecord::from_json(j);
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error(), std::string("missing field `") + key + "`");
    }
}

TEST(TradeRecordRead, TheFirstMissingKeyInFieldOrderIsNamed) {
    Json j = minimal_trade_json();
    // The keys are removed out of order. In the record amountSOL is fifth, mode eleventh and
    // maxChangePct thirteenth, so the fifth is the one reported, and the reader stops there.
    j.erase("maxChangePct");
    j.erase("amountSOL");
    j.erase("mode");
    EXPECT_EQ(model::TradeRecord::from_json(j).error(), "missing field `amountSOL`");
}

TEST(TradeRecordRead, AbsentOptionalKeysTakeTheRecordDefaults) {
    const auto t = model::TradeRecord::from_json(minimal_trade_json());
    ASSERT_TRUE(t.ok()) << t.error();
    // A missing key falls back to the default: zero, false, an empty text, an empty list or no
    // value, depending on the field.
    EXPECT_EQ(t->change_pct, 0.0);
    EXPECT_EQ(t->pnl, 0.0);
    EXPECT_EQ(t->current_price, 0.0);
    EXPECT_FALSE(t->is_expanded);
    EXPECT_FALSE(t->is_auto);
    EXPECT_TRUE(t->steps.empty());
    EXPECT_EQ(t->take_profit_mode, "");
    EXPECT_FALSE(t->sell_price.has_value());
    EXPECT_FALSE(t->close_date.has_value());
    EXPECT_FALSE(t->close_reason.has_value());
    EXPECT_EQ(t->max_change_pct, 0.0);
    EXPECT_EQ(t->open_date, 1);
}

TEST(TradeRecordRead, NullIsAcceptedForOptionalFieldsOnly) {
    Json j = minimal_trade_json();
    for (const char* key : {"sellPrice", "closeDate", "signature", "close_reason", "finalMaxChangePct", "macd_signal"}) {
        j[key] = nullptr;
    }
    EXPECT_TRUE(model::TradeRecord::from_json(j).ok());

    // changePct may be left out, as the test above shows, but may not be null. A default covers
    // absence only, and only fields that can be empty accept null.
    Json bad = minimal_trade_json();
    bad["changePct"] = nullptr;
    EXPECT_EQ(model::TradeRecord::from_json(bad).error(), "invalid type: null, expected f64");
}

TEST(TradeRecordRead, WrongValueKindsAreRefusedWithTheFieldsExpectation) {
    struct Case {
        const char* key;
        Json value;
        const char* error;
    };
    // The messages tell a wrong kind from a wrong value. 9223372036854775808 is one more than the
    // largest signed 64-bit integer, so it is an "invalid value" and not an "invalid type". An
    // integer 1 does not pass for true, and names of states are matched with their exact case. An
    // error inside a step comes out as it is, without the step's position.
    const Case cases[] = {
        {"openDate", 1.5, "invalid type: floating point `1.5`, expected i64"},
        {"openDate", 9223372036854775808ull, "invalid value: integer `9223372036854775808`, expected i64"},
        {"closeDate", "soon", R"(invalid type: string "soon", expected i64)"},
        {"amountSOL", "0.1", R"(invalid type: string "0.1", expected f64)"},
        {"auto", 1, "invalid type: integer `1`, expected a boolean"},
        {"isExpanded", nullptr, "invalid type: null, expected a boolean"},
        {"id", 7, "invalid type: integer `7`, expected a string"},
        {"take_profit_mode", nullptr, "invalid type: null, expected a string"},
        {"steps", Json::object(), "invalid type: map, expected a sequence"},
        {"steps", Json::array({Json{{"id", "tp1"}, {"profit_pct_target", 1}, {"sell_percentage", 1}}}),
         "missing field `status`"},
        // A status or a mode the agent does not know is never taken for another.
        {"status", "Closed", "unknown variant `Closed`, expected one of `open`, `partial`, `closed`, `stemps`"},
        {"status", 3, "invalid type: integer `3`, expected a string"},
        {"mode", "REAL", "unknown variant `REAL`, expected one of `simulation`, `real`"},
        {"mode", nullptr, "invalid type: null, expected a string"},
        {"steps",
         Json::array({Json{{"id", "tp1"}, {"profit_pct_target", 1}, {"sell_percentage", 1}, {"status", "done"}}}),
         "unknown variant `done`, expected one of `pending`, `executed`, `cancelled`"},
    };
    for (const auto& c : cases) {
        // The value is part of the trace because several cases share a key, such as the two for
        // openDate.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json j = minimal_trade_json();
        j[c.key] = c.value;
        const auto t = model::TradeRecord::from_json(j);
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error(), c.error);
    }
}

TEST(TradeRecordRead, FloatFieldsTakeIntegersAndIntegerFieldsTakeNoFloats) {
    Json j = minimal_trade_json();
    // The integer 2 becomes 2.0, while the reverse, 1.5 for a date, is refused in the table above.
    // The negative date shows that the reader checks the type but not the range.
    j["amountSOL"] = 2;
    j["closeDate"] = -5;
    const auto t = model::TradeRecord::from_json(j);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->amount_sol, 2.0);
    EXPECT_EQ(t->close_date, -5);
}

TEST(TradeRecordRead, KeysMatchExactlyAndOthersAreIgnored) {
    Json j = minimal_trade_json();
    j["note"] = Json{{"anything", true}};
    EXPECT_TRUE(model::TradeRecord::from_json(j).ok());

    Json wrong_case = minimal_trade_json();
    // amountSol counts as an unknown key and is skipped, so the complaint is about the missing
    // amountSOL and not about the misspelled one.
    wrong_case.erase("amountSOL");
    wrong_case["amountSol"] = 0.1;
    EXPECT_EQ(model::TradeRecord::from_json(wrong_case).error(), "missing field `amountSOL`");
}

TEST(TradeRecordRead, SomethingElseThanARecordIsAnInvalidType) {
    // An array is missing from these cases because it is a valid second form of a trade, tested
    // below.
    EXPECT_EQ(model::TradeRecord::from_json(Json("t")).error(), R"(invalid type: string "t", expected struct TradeRecord)");
    EXPECT_EQ(model::TradeRecord::from_json(Json()).error(), "invalid type: null, expected struct TradeRecord");
    EXPECT_EQ(model::TradeRecord::from_json(Json(3)).error(), "invalid type: integer `3`, expected struct TradeRecord");
}

// The values of a written trade in field order: the array form.
Json as_array(const model::TradeRecord& t) {
    const OrderedJson written = t;
    Json list = Json::array();
    // Each value is dumped and parsed again to move it from the ordered JSON type to the sorted
    // one. Only the top level loses its keys, so the steps inside stay objects.
    for (const auto& [key, value] : written.items()) list.push_back(Json::parse(value.dump()));
    return list;
}

TEST(TradeRecordRead, ArrayFormReadsTheValuesInFieldOrder) {
    const model::TradeRecord t = full_trade();
    const Json values = as_array(t);
    ASSERT_EQ(values.size(), 50u);
    const auto read = model::TradeRecord::from_json(values);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, t);

    Json shorter = values;
    // The value dropped belongs to closeWaiting, which an object may leave out. In an array the
    // position is the only name a value has, so all fifty must be there, nulls included.
    shorter.erase(shorter.size() - 1);
    EXPECT_EQ(model::TradeRecord::from_json(shorter).error(), "invalid length 49, expected struct TradeRecord with 50 elements");

    Json longer = values;
    longer.push_back(1);
    // One value too many gives two different messages. The value reader knows the full length and
    // reports 51, while the text reader stops after fifty values and finds something where the
    // closing bracket should be.
    EXPECT_EQ(model::TradeRecord::from_json(longer).error(), "invalid length 51, expected fewer elements in array");
    EXPECT_EQ(model::TradeRecord::from_json_text(longer.dump()).error(), "trailing characters");
}

TEST(TradeRecordRead, TextRefusesARepeatedFieldAtAnyRecordLevel) {
    std::string text = core::dump_json(OrderedJson(fresh_trade()));
    // Replaces the opening brace with one that is followed by an extra id. This has to be tested
    // on text, since a parsed Json object holds just one value per key and the repetition would
    // already be gone.
    const std::string repeated_id = R"({"id":"again",)" + text.substr(1);
    EXPECT_EQ(model::TradeRecord::from_json_text(repeated_id).error(), "duplicate field `id`");

    // Inside a step of the trade.
    Json j = minimal_trade_json();
    j["steps"] = Json::array({minimal_step_json()});
    std::string with_step = j.dump();
    // The trade's own status is "open", so this search can only hit the one in the step. The
    // second status goes in right before it.
    const auto at = with_step.find(R"("status":"pending")");
    ASSERT_NE(at, std::string::npos);
    with_step.insert(at, R"("status":"executed",)");
    EXPECT_EQ(model::TradeRecord::from_json_text(with_step).error(), "duplicate field `status`");

    // A repeated key that names no field is skipped like any unknown key.
    const std::string unknown_twice = R"({"x":1,"x":2,)" + text.substr(1);
    EXPECT_TRUE(model::TradeRecord::from_json_text(unknown_twice).ok());
}

// ---------------------------------------------------------------- steps

TEST(TradeStepJson, WritesAll11KeysInOrderWithNullsForAbsentValues) {
    // Absent values are written as null and not dropped, so all eleven keys appear. Whole floats
    // keep their fraction, as in 15.0.
    const OrderedJson j = pending_step("tp1", 15.0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, kStepKeys);
    EXPECT_EQ(core::dump_json(j),
              R"({"id":"tp1","profit_pct_target":15.0,"sell_percentage":25.0,"sell_price":null,)"
              R"("sell_amount_sol":null,"sell_token_amount":null,"executed_at":null,"signature":null,)"
              R"("status":"pending","step_pnl":null,"step_pnl_pct":null})");
}

TEST(TradeStepRead, RequiredKeysAreNamedInFieldOrder) {
    struct Case {
        std::vector<const char*> removed;
        const char* error;
    };
    // With several keys gone, the one that comes first in the step is named, whatever the order of
    // removal: without status, id and sell_percentage the message is about id.
    const Case cases[] = {
        {{"id"}, "missing field `id`"},
        {{"profit_pct_target"}, "missing field `profit_pct_target`"},
        {{"sell_percentage"}, "missing field `sell_percentage`"},
        {{"status"}, "missing field `status`"},
        {{"status", "id", "sell_percentage"}, "missing field `id`"},
        {{"status", "sell_percentage"}, "missing field `sell_percentage`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Json j = minimal_step_json();
        for (const char* key : c.removed) j.erase(key);
        EXPECT_EQ(model::TradeStep::from_json(j).error(), c.error);
    }
}

TEST(TradeStepRead, OptionalKeysMayBeMissingOrNull) {
    const auto bare = model::TradeStep::from_json(minimal_step_json());
    ASSERT_TRUE(bare.ok()) << bare.error();
    // The integers 15 and 25 have to arrive as 15.0 and 25.0, and the seven missing keys as empty
    // values, for the two steps to be equal.
    EXPECT_EQ(*bare, pending_step("tp1", 15.0));

    Json j = minimal_step_json();
    j["executed_at"] = nullptr;
    j["step_pnl"] = nullptr;
    j["note"] = "extra keys are skipped";
    const auto with_nulls = model::TradeStep::from_json(j);
    ASSERT_TRUE(with_nulls.ok()) << with_nulls.error();
    EXPECT_FALSE(with_nulls->executed_at.has_value());
}

TEST(TradeStepRead, ExecutionTimeMustBeAnInteger) {
    Json j = minimal_step_json();
    j["executed_at"] = 1.5;
    EXPECT_EQ(model::TradeStep::from_json(j).error(), "invalid type: floating point `1.5`, expected i64");
    j["executed_at"] = 1'700'000'000'000;
    EXPECT_EQ(model::TradeStep::from_json(j)->executed_at, 1'700'000'000'000);
}

TEST(TradeStepRead, ArrayFormNeedsExactlyElevenValues) {
    // The values follow the order of kStepKeys. The nulls at positions 4 and 10, counted from
    // zero, are sell_amount_sol and step_pnl_pct, both allowed to be empty.
    const Json eleven = Json::array({"tp1", 15, 25.0, 0.003, nullptr, 100.5, 1'700'000'000'000, "sig", "executed",
                                     0.01, nullptr});
    const auto step = model::TradeStep::from_json(eleven);
    ASSERT_TRUE(step.ok()) << step.error();
    EXPECT_EQ(step->id, "tp1");
    EXPECT_EQ(step->profit_pct_target, 15.0);
    EXPECT_EQ(step->sell_price, 0.003);
    EXPECT_FALSE(step->sell_amount_sol.has_value());
    EXPECT_EQ(step->sell_token_amount, 100.5);
    EXPECT_EQ(step->executed_at, 1'700'000'000'000);
    EXPECT_EQ(step->status, model::StepStatus::executed);
    EXPECT_FALSE(step->step_pnl_pct.has_value());

    Json ten = eleven;
    // Removes the final null. Although it carries no value, its place still counts, so ten entries
    // are refused.
    ten.erase(10);
    EXPECT_EQ(model::TradeStep::from_json(ten).error(), "invalid length 10, expected struct TradeStep with 11 elements");
    EXPECT_EQ(model::TradeStep::from_json(Json::array()).error(),
              "invalid length 0, expected struct TradeStep with 11 elements");

    Json twelve = eleven;
    twelve.push_back(nullptr);
    EXPECT_EQ(model::TradeStep::from_json(twelve).error(), "invalid length 12, expected fewer elements in array");
    EXPECT_EQ(model::TradeStep::from_json_text(twelve.dump()).error(), "trailing characters");

    Json wrong = eleven;
    // Position 6, counted from zero, is executed_at, so a text there is measured against the
    // integer type of that field.
    wrong[6] = "now";
    EXPECT_EQ(model::TradeStep::from_json(wrong).error(), R"(invalid type: string "now", expected i64)");
}

TEST(TradeStepRead, TextRefusesARepeatedField) {
    // The object has everything else it needs, so the repeated id alone causes the refusal.
    // Neither the first nor the last value wins.
    EXPECT_EQ(model::TradeStep::from_json_text(
                  R"({"id":"a","id":"b","profit_pct_target":1,"sell_percentage":1,"status":"pending"})")
                  .error(),
              "duplicate field `id`");
    EXPECT_EQ(model::TradeStep::from_json_text("5").error(), "invalid type: integer `5`, expected struct TradeStep");
}

// ---------------------------------------------------------------- the steps_json column

TEST(StepsColumn, WritesACompactArrayInFieldOrder) {
    EXPECT_EQ(model::steps_to_json_text({}), "[]");
    const std::string text = model::steps_to_json_text({executed_step()});
    // Compares the complete text, so spacing, key order and number format are all fixed: 15.0
    // keeps its fraction and the time has none.
    EXPECT_EQ(text,
              R"([{"id":"tp1","profit_pct_target":15.0,"sell_percentage":25.0,"sell_price":0.0031,)"
              R"("sell_amount_sol":0.029,"sell_token_amount":12345.5,"executed_at":1700000123456,)"
              R"("signature":"5sig","status":"executed","step_pnl":0.004,"step_pnl_pct":15.2}])");
}

TEST(StepsColumn, RoundTripsKeepingOrder) {
    // The steps are sorted neither by id (b, tp1, a) nor by target (35, 15, 75), so any sorting on
    // the way would break the comparison.
    const std::vector<model::TradeStep> steps = {pending_step("b", 35.0), executed_step(), pending_step("a", 75.0)};
    const auto read = model::steps_from_json_text(model::steps_to_json_text(steps));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, steps);
}

TEST(StepsColumn, StrictReaderAndLenientReaderAgreeOnWhatIsAList) {
    const std::string good = minimal_step_json().dump();
    const std::string no_status = R"({"id":"x","profit_pct_target":1,"sell_percentage":1})";
    struct Case {
        std::string text;
        int steps;            // steps read, or -1 when the strict reader refuses
        std::string error;    // the strict refusal, when it is fixed text
    };
    // Blank space around the list is allowed, but a second value after it is not. Steps in object
    // form and in array form may be mixed, two steps with the same id are both kept, and one bad
    // step refuses the entire list. An empty text is an error and not an empty list.
    const Case cases[] = {
        {"[]", 0, ""},
        {"  [" + good + "]\n", 1, ""},
        {"[" + good + "," + good + "]", 2, ""},
        {"[" + good + ",[\"tp2\",35,25,null,null,null,null,null,\"pending\",null,null]]", 2, ""},
        {"[" + good + "," + no_status + "]", -1, "missing field `status`"},
        {"null", -1, "invalid type: null, expected a sequence"},
        {"{}", -1, "invalid type: map, expected a sequence"},
        {"not json", -1, ""},
        {"", -1, ""},
        {"[" + good + "] []", -1, ""},
        {"[1]", -1, "invalid type: integer `1`, expected struct TradeStep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto strict = model::steps_from_json_text(c.text);
        if (c.steps < 0) {
            EXPECT_FALSE(strict.ok());
            // Cases without an expected message only require a refusal, so the wording of syntax
            // errors stays open. The second condition is needed because EXPECT_FALSE lets the test
            // run on, and a successful result has no error to compare.
            if (!c.error.empty() && !strict.ok()) {
                EXPECT_EQ(strict.error(), c.error);
            }
        } else {
            // A failure here leaves the whole test and not just this case, so later cases are not
            // tried.
            ASSERT_TRUE(strict.ok()) << strict.error();
            EXPECT_EQ(static_cast<int>(strict->size()), c.steps);
        }
    }
}

// ---------------------------------------------------------------- as command arguments and replies

static_assert(core::SelfReadingRecord<model::TradeRecord>);
// Checked while compiling: if either type stops meeting the concept, the build fails before any
// test can run.
static_assert(core::SelfReadingRecord<model::TradeStep>);

TEST(TradeRecordCommands, ArgumentsReadAndRepliesKeepDeclarationOrder) {
    const auto arg = core::read_arg<model::TradeRecord>(minimal_trade_json());
    ASSERT_TRUE(arg.ok()) << arg.error();
    EXPECT_EQ(arg->mint, "m");
    // An empty object fails on id because it is the first required field. The message reaches the
    // caller of read_arg unchanged.
    EXPECT_EQ(core::read_arg<model::TradeRecord>(Json::object()).error(), "missing field `id`");

    // A reply built on the sorted type would begin with amountSOL, so finding id, mint and symbol
    // at the front proves that the field order survives, also inside a list.
    const std::string reply = shell::binding::result_text(std::vector<model::TradeRecord>{fresh_trade()});
    EXPECT_TRUE(reply.starts_with(R"([{"id":"trade-2","mint":"Mint222","symbol":"DOGE",)")) << reply;
    // An optional without a trade still gives valid JSON, the word null, and not an empty text.
    EXPECT_EQ(shell::binding::result_text(std::optional<model::TradeRecord>()), "null");
    EXPECT_TRUE(shell::binding::result_text(model::TradeStats{}).starts_with(R"({"total":0,"openCount":0,)"));
}

// ---------------------------------------------------------------- statistics

TEST(TradeStatsJson, WritesNineKeysInOrderOrSorted) {
    // The values are assigned by position, so reordering the members of the struct would silently
    // give them other meanings. winRate is 66.5 although 2 of 3 would be about 66.67, which shows
    // that the writer passes values on and calculates nothing.
    const model::TradeStats stats{5, 2, 3, 2, 1, 66.5, 1.25, -0.5, 0.75};
    EXPECT_EQ(core::dump_json(OrderedJson(stats)),
              R"({"total":5,"openCount":2,"closedCount":3,"wins":2,"losses":1,"winRate":66.5,)"
              R"("realizedPnl":1.25,"openPnl":-0.5,"totalPnl":0.75})");
    // Sorting is by byte, so capitals come before small letters: winRate precedes wins because 'R'
    // is less than 's'.
    EXPECT_EQ(core::dump_json(Json(stats)),
              R"({"closedCount":3,"losses":1,"openCount":2,"openPnl":-0.5,"realizedPnl":1.25,"total":5,)"
              R"("totalPnl":0.75,"winRate":66.5,"wins":2})");
}

TEST(TradeStatsJson, WholeFloatsKeepTheirFractionAndNaNIsNull) {
    // The last four values are winRate, realizedPnl, openPnl and totalPnl. NaN and infinity must
    // both become null, while 0.0 and 2.0 keep their ".0", so a reader still sees them as floats.
    const model::TradeStats stats{0, 0, 0, 0, 0, kNaN, 0.0, 2.0, kInf};
    const std::string text = core::dump_json(OrderedJson(stats));
    EXPECT_NE(text.find(R"("winRate":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("realizedPnl":0.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("openPnl":2.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("totalPnl":null)"), std::string::npos) << text;
}

}  // namespace
}  // namespace vexarin::database
