/*
 * Fixes the defaults and the JSON forms of the trading settings, the take-profit plan and the
 * strategy parameters. Values are written through a field-order writer and a sorted-key writer,
 * then read back from JSON values or from text, as objects or as positional arrays. Defaults are
 * compared as exact text, round trips as values, and refusals as complete error messages, so a
 * changed field, its position or the wording of an error shows up here. The helpers build fresh
 * payloads for each call, which lets a test alter one without affecting another.
 */
#include "model/trading_config.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vexarin::strategy {
namespace {

using core::Json;
using core::OrderedJson;

// The default global settings as the writer must spell them: every default,
// the field order, and whole floats with their ".0".
const std::string kDefaultGlobalText =
    R"({"buy_amount_sol":0.1,"max_trades_per_token":1,"max_concurrent_trades":3,"stop_loss_pct":20.0,)"
    R"("take_profit":{"mode":"partial_steps","sell_all_at_pct":50.0,"steps":[)"
    R"({"profit_pct":15.0,"sell_percentage":25.0},{"profit_pct":35.0,"sell_percentage":25.0},)"
    R"({"profit_pct":75.0,"sell_percentage":25.0},{"profit_pct":150.0,"sell_percentage":25.0}]},)"
    R"("trading_mode":"simulation","execution_mode":"local","trading_enabled":true,"max_age_minutes":1460.0,)"
    R"("max_total_sol_at_risk":5.0,"trailing_stop_enabled":true,"trailing_retrace_pct":20.0,)"
    R"("min_trailing_protection":5.0,"min_profit_for_trailing":20.0,"score_exit_threshold":25.0,)"
    R"("score_exit_enabled":true,"priority_fee_sol":5e-05,"network_fee_sol":5e-06,"slippage_percentage":1.0,)"
    R"("max_spread_percentage":10.0,"timeframe_mode":"timeframe","timeframe_seconds":5,"buy_once_only":false,)"
    R"("manual_trades_auto_sell_enabled":true})";

// The five keys a settings payload must carry.
Json required_keys() {
    // The settings outside these five may be left out and are then filled in by the reader. The
    // empty steps list is spelled `Json::array()` because empty braces would make a null.
    return Json{{"buy_amount_sol", 0.2},
                {"max_trades_per_token", 2},
                {"max_concurrent_trades", 4},
                {"stop_loss_pct", 15.0},
                {"take_profit", Json{{"mode", "sell_all"}, {"sell_all_at_pct", 80.0}, {"steps", Json::array()}}}};
}

// A configuration that differs from the default in every field.
model::GlobalTradingConfig changed_everywhere() {
    // Each of the 24 fields is overwritten with something other than its default, so a field lost
    // by a writer or reader cannot go unnoticed by falling back to the same value. A field added
    // to the record needs a line here too. The values chosen for age and slippage, 30 and 3, also
    // differ from the missing-key values 500 and 20.
    model::GlobalTradingConfig c;
    c.buy_amount_sol = 0.25;
    c.max_trades_per_token = 2;
    c.max_concurrent_trades = 7;
    c.stop_loss_pct = 12.5;
    c.take_profit = model::TakeProfitConfig{"sell_all", 80.0, {{10.0, 100.0}}};
    c.trading_mode = "real";
    c.execution_mode = "remote";
    c.trading_enabled = false;
    c.max_age_minutes = 30.0;
    c.max_total_sol_at_risk = 1.5;
    c.trailing_stop_enabled = false;
    c.trailing_retrace_pct = 33.0;
    c.min_trailing_protection = 2.0;
    c.min_profit_for_trailing = 40.0;
    c.score_exit_threshold = 12.0;
    c.score_exit_enabled = false;
    c.priority_fee_sol = 0.0001;
    c.network_fee_sol = 0.00001;
    c.slippage_percentage = 3.0;
    c.max_spread_percentage = 4.0;
    c.timeframe_mode = model::TimeframeMode::live;
    c.timeframe_seconds = 60;
    c.buy_once_only = true;
    c.manual_trades_auto_sell_enabled = false;
    return c;
}

// ---------------------------------------------------------------- defaults

TEST(TradingDefaults, GlobalSettingsWriteEveryDefaultInFieldOrder) {
    // Comparing text rather than parsed JSON is what makes field order and number spelling count:
    // 20.0 must not become 20, and the small fees come out in exponent form, such as 5e-05.
    EXPECT_EQ(core::dump_json(OrderedJson(model::GlobalTradingConfig{})), kDefaultGlobalText);
    EXPECT_EQ(model::default_trading_mode(), "simulation");
    EXPECT_EQ(model::default_execution_mode(), "local");
}

// A freshly built configuration and the values filled in for absent keys are two separate sets:
// 1460 against 500 for the age, 1 against 20 for slippage. Setting those two back and comparing
// the whole records proves that no third field differs.
TEST(TradingDefaults, ValuesForMissingKeysDifferInTwoPlaces) {
    const model::GlobalTradingConfig fresh;
    const model::GlobalTradingConfig missing = model::GlobalTradingConfig::when_missing();
    EXPECT_EQ(fresh.max_age_minutes, 1460.0);
    EXPECT_EQ(fresh.slippage_percentage, 1.0);
    EXPECT_EQ(missing.max_age_minutes, 500.0);
    EXPECT_EQ(missing.slippage_percentage, 20.0);
    model::GlobalTradingConfig same = missing;
    same.max_age_minutes = 1460.0;
    same.slippage_percentage = 1.0;
    EXPECT_EQ(same, fresh);
}

TEST(TradingDefaults, ConfigurationHoldsTheSixBuiltInStrategies) {
    const model::TradingConfiguration config;
    EXPECT_EQ(config.global, model::GlobalTradingConfig{});
    EXPECT_EQ(config.active_strategy, "bollinger");
    // Integers stay integers (10, 80) and floats keep their fraction.
    const std::string flags = R"("ignore_stop_loss":false,"ignore_take_profit":false,"ignore_trailing_stop":false)";
    // The entry threshold comes first by field order, but the keys inside custom_params are sorted
    // even under the field-order writer. That is why the shared flags are spliced in by name:
    // after `exit_momentum_threshold` in momentum, but before `max_hold_minutes` in scalping.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"scalping", R"({"entry_threshold":35.0,"custom_params":{)" + flags +
                         R"(,"max_hold_minutes":10,"min_activity_threshold":80,"quick_profit_target":8.0,)"
                         R"("rapid_exit_loss_threshold":5.0,"scalp_score_threshold":45.0}})"},
        {"momentum", R"({"entry_threshold":45.0,"custom_params":{"exit_momentum_threshold":5.0,)" + flags +
                         R"(,"momentum_threshold":50.0}})"},
        {"bollinger", R"({"entry_threshold":60.0,"custom_params":{)" + flags + R"(,"min_market_cap":8000.0}})"},
        {"rsi", R"({"entry_threshold":60.0,"custom_params":{)" + flags +
                    R"(,"min_market_cap":8000.0,"rsi_buy_threshold":30.0,"rsi_sell_threshold":70.0}})"},
        {"degen", R"({"entry_threshold":0.0,"custom_params":{)" + flags + "}}"},
        {"score", R"({"entry_threshold":0.0,"custom_params":{"exit_retrace_pct":10.0,)" + flags +
                      R"(,"mcap_min_usd":10000.0,"score_entry_threshold":60.0}})"},
    };
    // With equal sizes and each expected name found below, there can be no extra strategy. The
    // size check alone would miss a renamed one.
    ASSERT_EQ(config.strategies.size(), expected.size());
    for (const auto& [name, text] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(config.strategies.contains(name));
        EXPECT_EQ(core::dump_json(OrderedJson(config.strategies.at(name))), text);
    }
    EXPECT_EQ(model::default_strategies(), config.strategies);
}

TEST(TradingDefaults, CopiesAreDeep) {
    model::TradingConfiguration original;
    model::TradingConfiguration copy = original;
    // The copy is changed at two depths, in the step list and inside a strategy's JSON value. The
    // original must still have its 4 steps and its threshold of 30, so no storage is shared
    // between them.
    copy.global.take_profit.steps.push_back({300.0, 5.0});
    copy.strategies.at("rsi").custom_params["rsi_buy_threshold"] = 10.0;
    EXPECT_EQ(original.global.take_profit.steps.size(), 4u);
    EXPECT_EQ(original.strategies.at("rsi").custom_params["rsi_buy_threshold"], 30.0);
    EXPECT_NE(copy, original);
}

// ---------------------------------------------------------------- take-profit plan

TEST(TakeProfitJson, ColumnTextIsCompactInFieldOrderWithWholeFloatsAsX0) {
    EXPECT_EQ(model::take_profit_json_text(model::TakeProfitConfig{}),
              R"({"mode":"partial_steps","sell_all_at_pct":50.0,"steps":[{"profit_pct":15.0,"sell_percentage":25.0},)"
              R"({"profit_pct":35.0,"sell_percentage":25.0},{"profit_pct":75.0,"sell_percentage":25.0},)"
              R"({"profit_pct":150.0,"sell_percentage":25.0}]})");
    EXPECT_EQ(model::take_profit_json_text(model::TakeProfitConfig{"sell_all", 100.0, {}}),
              R"({"mode":"sell_all","sell_all_at_pct":100.0,"steps":[]})");
    // The writer passes the mode text through without checking it, keeps the sign of negative zero
    // and writes a very large value with an exponent.
    EXPECT_EQ(model::take_profit_json_text(model::TakeProfitConfig{"x", 0.5, {{10.0, 33.3}, {-0.0, 1e300}}}),
              R"({"mode":"x","sell_all_at_pct":0.5,"steps":[{"profit_pct":10.0,"sell_percentage":33.3},)"
              R"({"profit_pct":-0.0,"sell_percentage":1e+300}]})");
    // JSON has no spelling for NaN, so it is written as null and the number is not recoverable
    // from the stored text.
    EXPECT_EQ(model::take_profit_json_text(model::TakeProfitConfig{"x", std::numeric_limits<double>::quiet_NaN(), {}}),
              R"({"mode":"x","sell_all_at_pct":null,"steps":[]})");
}

TEST(TakeProfitJson, SortedFormHasTheSameContent) {
    const model::TakeProfitConfig plan;
    // Object equality ignores key order, so this checks content alone. It also treats 1 and 1.0 as
    // equal, which is why number spelling is left to the text comparisons.
    EXPECT_EQ(Json(plan), Json::parse(model::take_profit_json_text(plan)));
    EXPECT_EQ(core::dump_json(Json(model::TakeProfitStep{1.0, 2.0})), R"({"profit_pct":1.0,"sell_percentage":2.0})");
}

TEST(TakeProfitJson, ReadsBackWhatItWrites) {
    // The reader accepts an arbitrary mode text, and the steps {3, 4}, {1, 2} return in the order
    // given, not sorted by profit.
    for (const model::TakeProfitConfig& plan :
         {model::TakeProfitConfig{}, model::TakeProfitConfig{"sell_all", 50.0, {}}, model::TakeProfitConfig{"any text", 1.0, {{3, 4}, {1, 2}}}}) {
        const auto read = model::TakeProfitConfig::from_json_text(model::take_profit_json_text(plan));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(*read, plan);
    }
}

TEST(TakeProfitJson, ReaderRefusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Absent fields are reported in field order, so an empty object names `mode` although all
    // three are missing. An array is read as positions, so its errors speak of length instead: a
    // step of one value is too short, while a step of three ends in "trailing characters".
    // Repeated keys can be reported, in the plan and inside a step, because the reader works on
    // the text; a parsed JSON object would have kept just one of them.
    const Case cases[] = {
        {"{}", "missing field `mode`"},
        {R"({"mode":"sell_all","steps":[]})", "missing field `sell_all_at_pct`"},
        {R"({"mode":"sell_all","sell_all_at_pct":50})", "missing field `steps`"},
        {R"({"mode":1,"sell_all_at_pct":50,"steps":[]})", "invalid type: integer `1`, expected a string"},
        {R"({"mode":"a","sell_all_at_pct":"50","steps":[]})", R"(invalid type: string "50", expected f64)"},
        {R"({"mode":"a","sell_all_at_pct":5,"steps":[{"profit_pct":1}]})", "missing field `sell_percentage`"},
        {R"({"mode":"a","sell_all_at_pct":5,"steps":[[1]]})",
         "invalid length 1, expected struct TakeProfitStep with 2 elements"},
        {R"({"mode":"a","sell_all_at_pct":5,"steps":[[1,2,3]]})", "trailing characters"},
        {R"({"mode":"a","mode":"b","sell_all_at_pct":5,"steps":[]})", "duplicate field `mode`"},
        {R"({"mode":"a","sell_all_at_pct":5,"steps":[{"profit_pct":1,"sell_percentage":2,"profit_pct":3}]})",
         "duplicate field `profit_pct`"},
        {R"(["a",5])", "invalid length 2, expected struct TakeProfitConfig with 3 elements"},
        {"[]", "invalid length 0, expected struct TakeProfitConfig with 3 elements"},
        {"7", "invalid type: integer `7`, expected struct TakeProfitConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = model::TakeProfitConfig::from_json_text(c.text);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
    // Malformed JSON must fail, but its message is deliberately left unchecked, unlike the
    // refusals above.
    EXPECT_FALSE(model::TakeProfitConfig::from_json_text("not json").ok());
}

TEST(TakeProfitJson, ArrayFormsAndStepOrder) {
    // Positional and keyed forms may be mixed within one document. The second step lists its keys
    // in reverse and still yields profit 15 and sale 25, and the 75 step stays ahead of the 15
    // step because the reader does not sort.
    const auto read = model::TakeProfitConfig::from_json_text(R"(["partial_steps",50,[[75,25],{"sell_percentage":25,"profit_pct":15}]])");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, (model::TakeProfitConfig{"partial_steps", 50.0, {{75.0, 25.0}, {15.0, 25.0}}}));
}

// ---------------------------------------------------------------- global settings

TEST(GlobalSettingsRead, RoundTripsThroughBothWritersAndBothForms) {
    for (const model::GlobalTradingConfig& config : {model::GlobalTradingConfig{}, changed_everywhere()}) {
        const OrderedJson ordered = config;
        const Json sorted = config;
        Json values = Json::array();
        // Dumping and parsing each value turns it from the field-order JSON type into the sorted
        // one, while the array keeps the record's field order. That order is the positional form's
        // contract, so moving a field changes the meaning of stored arrays.
        for (const auto& [key, value] : ordered.items()) values.push_back(Json::parse(value.dump()));
        // A field missing from the writer would shift the later positions, so the count is checked
        // before the array is used.
        ASSERT_EQ(values.size(), 24u);

        // The same configuration arrives as a sorted object, as an object reparsed from the
        // field-order text and as a positional array; all three must give equal records.
        for (const Json& doc : {sorted, Json::parse(core::dump_json(ordered)), values}) {
            const auto read = model::GlobalTradingConfig::from_json(doc);
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(*read, config);
        }
        const auto from_text = model::GlobalTradingConfig::from_json_text(core::dump_json(ordered));
        ASSERT_TRUE(from_text.ok()) << from_text.error();
        EXPECT_EQ(*from_text, config);
    }
}

TEST(GlobalSettingsRead, SortedWriterOrdersKeysByByte) {
    // Sorting moves `buy_once_only` up to second place, where the field-order text has
    // `max_trades_per_token`. The second check ignores order and confirms that nothing else
    // changed.
    const std::string text = core::dump_json(Json(model::GlobalTradingConfig{}));
    EXPECT_TRUE(text.starts_with(R"({"buy_amount_sol":0.1,"buy_once_only":false,"execution_mode":"local",)")) << text;
    EXPECT_EQ(Json::parse(text), Json::parse(kDefaultGlobalText));
}

TEST(GlobalSettingsRead, OnlyTheRequiredKeysGiveTheMissingKeyValues) {
    const auto read = model::GlobalTradingConfig::from_json(required_keys());
    ASSERT_TRUE(read.ok()) << read.error();
    model::GlobalTradingConfig expected = model::GlobalTradingConfig::when_missing();
    expected.buy_amount_sol = 0.2;
    expected.max_trades_per_token = 2;
    expected.max_concurrent_trades = 4;
    expected.stop_loss_pct = 15.0;
    expected.take_profit = model::TakeProfitConfig{"sell_all", 80.0, {}};
    EXPECT_EQ(*read, expected);
    // These literals repeat what the comparison above covers, so a wrong value inside
    // `when_missing` itself is still caught for the settings listed.
    EXPECT_EQ(read->max_age_minutes, 500.0);
    EXPECT_EQ(read->slippage_percentage, 20.0);
    EXPECT_EQ(read->trading_mode, "simulation");
    EXPECT_EQ(read->execution_mode, "local");
    EXPECT_EQ(read->timeframe_mode, model::TimeframeMode::timeframe);
    EXPECT_EQ(read->timeframe_seconds, 5u);
    EXPECT_TRUE(read->trading_enabled);
    EXPECT_FALSE(read->buy_once_only);
    EXPECT_TRUE(read->manual_trades_auto_sell_enabled);

    // The required settings are the first five fields, so an array may stop after them and the
    // remainder gets the missing-key values. An array of four is refused, as the refusal table
    // shows.
    Json five = Json::array();
    for (const char* key :
         {"buy_amount_sol", "max_trades_per_token", "max_concurrent_trades", "stop_loss_pct", "take_profit"}) {
        five.push_back(required_keys()[key]);
    }
    const auto from_array = model::GlobalTradingConfig::from_json(five);
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(*from_array, expected);
}

TEST(GlobalSettingsRead, AMisspeltKeyIsIgnoredAndItsSettingKeepsTheMissingValue) {
    Json j = required_keys();
    j["slipage_percentage"] = 2.0;
    const auto read = model::GlobalTradingConfig::from_json(j);
    ASSERT_TRUE(read.ok()) << read.error();
    // The 2.0 under the misspelt key is dropped without an error, and slippage becomes the
    // missing-key value 20, not the 1 of a fresh configuration.
    EXPECT_EQ(read->slippage_percentage, 20.0);
}

TEST(GlobalSettingsRead, Refusals) {
    struct Case {
        const char* key;  // nullptr: the whole document below replaces the payload
        Json value;
        const char* error;
    };
    // Whole-number settings refuse 1.0 even though it has no fraction, and they refuse negatives
    // with "invalid value" rather than "invalid type". An explicit null is not the same as an
    // absent key: `trading_mode` has a fallback when left out but refuses null. For the timeframe
    // mode, the object form needs a single known key whose value is null.
    const Case cases[] = {
        {nullptr, Json::object(), "missing field `buy_amount_sol`"},
        {nullptr, Json("x"), R"(invalid type: string "x", expected struct GlobalTradingConfig)"},
        {nullptr, Json::array({0.1, 1, 1, 20.0}), "invalid length 4, expected struct GlobalTradingConfig with 24 elements"},
        {"max_concurrent_trades", -1, "invalid value: integer `-1`, expected usize"},
        {"max_trades_per_token", 1.0, "invalid type: floating point `1.0`, expected usize"},
        {"timeframe_seconds", 5.0, "invalid type: floating point `5.0`, expected u64"},
        {"timeframe_seconds", -5, "invalid value: integer `-5`, expected u64"},
        {"buy_amount_sol", "0.1", R"(invalid type: string "0.1", expected f64)"},
        {"trading_enabled", "yes", R"(invalid type: string "yes", expected a boolean)"},
        {"trading_mode", 1, "invalid type: integer `1`, expected a string"},
        {"trading_mode", nullptr, "invalid type: null, expected a string"},
        {"timeframe_mode", "Live", "unknown variant `Live`, expected `live` or `timeframe`"},
        {"timeframe_mode", 1, "invalid type: integer `1`, expected string or map"},
        {"timeframe_mode", Json{{"hourly", nullptr}}, "unknown variant `hourly`, expected `live` or `timeframe`"},
        {"timeframe_mode", Json{{"live", 1}}, "invalid type: integer `1`, expected unit"},
        {"timeframe_mode", Json::object(), "invalid value: map, expected map with a single key"},
        {"take_profit", "sell_all", R"(invalid type: string "sell_all", expected struct TakeProfitConfig)"},
        {"take_profit", Json::object(), "missing field `mode`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A row with a key spoils one setting in an otherwise valid payload, so the reported error
        // can come from that setting alone.
        Json doc = c.value;
        if (c.key != nullptr) {
            doc = required_keys();
            doc[c.key] = c.value;
        }
        const auto read = model::GlobalTradingConfig::from_json(doc);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(GlobalSettingsRead, ArraysLongerThanTheRecordFail) {
    const OrderedJson written = model::GlobalTradingConfig{};
    Json values = Json::array();
    for (const auto& [key, value] : written.items()) values.push_back(Json::parse(value.dump()));
    // One value beyond the 24 fields makes both readers refuse the array, but with different
    // wording: the one taking parsed JSON reports the full length of 25, the one taking text
    // reports trailing characters. Code that matches on the message must allow for both.
    values.push_back(true);
    EXPECT_EQ(model::GlobalTradingConfig::from_json(values).error(), "invalid length 25, expected fewer elements in array");
    EXPECT_EQ(model::GlobalTradingConfig::from_json_text(values.dump()).error(), "trailing characters");
}

TEST(GlobalSettingsRead, IntegersReadAsFloats) {
    Json j = required_keys();
    // The allowance runs one way: an integer is accepted where a float is expected, so 60 becomes
    // 60.0, but a float is refused for an integer setting.
    j["buy_amount_sol"] = 1;
    j["max_age_minutes"] = 60;
    const auto read = model::GlobalTradingConfig::from_json(j);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->buy_amount_sol, 1.0);
    EXPECT_EQ(read->max_age_minutes, 60.0);
}

TEST(GlobalSettingsRead, TextRefusesARepeatedSetting) {
    std::string text = required_keys().dump();
    // The extra setting goes in right after the opening brace, ahead of the regular one. It has to
    // be added to the text, since assigning the key on a JSON object would replace the value
    // instead of repeating it.
    text.insert(1, R"("stop_loss_pct":1,)");
    EXPECT_EQ(model::GlobalTradingConfig::from_json_text(text).error(), "duplicate field `stop_loss_pct`");
}

TEST(TimeframeModeJson, TextFormsAndTheSingleKeyObject) {
    EXPECT_EQ(Json(model::TimeframeMode::live), "live");
    EXPECT_EQ(OrderedJson(model::TimeframeMode::timeframe), "timeframe");
    EXPECT_EQ(*model::read_timeframe_mode(Json("live")), model::TimeframeMode::live);
    EXPECT_EQ(*model::read_timeframe_mode(Json("timeframe")), model::TimeframeMode::timeframe);
    // Null stands for "no payload" in the object form, so this means the same as the plain text.
    // Two keys are refused below even though each would be valid alone.
    EXPECT_EQ(*model::read_timeframe_mode(Json{{"live", nullptr}}), model::TimeframeMode::live);
    EXPECT_EQ(*model::read_timeframe_mode(Json{{"timeframe", nullptr}}), model::TimeframeMode::timeframe);
    EXPECT_FALSE(model::read_timeframe_mode(Json{{"live", nullptr}, {"timeframe", nullptr}}).ok());
}

// ---------------------------------------------------------------- strategy parameters

TEST(StrategyParametersJson, WritesBothFieldsAndCustomParamsAsStored) {
    // The keys are given as z then a but come out as a then z under both writers, because
    // custom_params is itself a sorted JSON value. The integer 1 and the float 2.0 keep their
    // kinds; the writers differ just in which of the two fields comes first.
    const model::StrategyParameters p{60.0, Json{{"z", 1}, {"a", 2.0}}};
    EXPECT_EQ(core::dump_json(OrderedJson(p)), R"({"entry_threshold":60.0,"custom_params":{"a":2.0,"z":1}})");
    EXPECT_EQ(core::dump_json(Json(p)), R"({"custom_params":{"a":2.0,"z":1},"entry_threshold":60.0})");
}

TEST(StrategyParametersJson, ReadsAndRefuses) {
    const auto plain = model::StrategyParameters::from_json(Json{{"entry_threshold", 60}, {"custom_params", {{"k", true}}}});
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, (model::StrategyParameters{60.0, Json{{"k", true}}}));

    // A null is a legitimate value for custom_params and is stored as null, whereas leaving the
    // key out is an error, as checked below. Readers of the parameters therefore cannot assume an
    // object; the next case stores an array.
    const auto null_params = model::StrategyParameters::from_json(Json{{"entry_threshold", 1.5}, {"custom_params", nullptr}});
    ASSERT_TRUE(null_params.ok()) << null_params.error();
    EXPECT_TRUE(null_params->custom_params.is_null());

    const auto from_array = model::StrategyParameters::from_json(Json::array({45.0, Json::array({1, 2})}));
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(from_array->custom_params, Json::array({1, 2}));

    EXPECT_EQ(model::StrategyParameters::from_json(Json{{"entry_threshold", 60.0}}).error(), "missing field `custom_params`");
    EXPECT_EQ(model::StrategyParameters::from_json(Json{{"custom_params", 1}}).error(), "missing field `entry_threshold`");
    EXPECT_EQ(model::StrategyParameters::from_json(Json::array({1.0})).error(),
              "invalid length 1, expected struct StrategyParameters with 2 elements");
    EXPECT_EQ(model::StrategyParameters::from_json(Json(true)).error(),
              "invalid type: boolean `true`, expected struct StrategyParameters");
}

TEST(StrategyParametersJson, FreeFormParamsMayRepeatKeysInText) {
    // Only the record's own fields are checked for repeats; the free-form
    // value keeps the last of a repeated key, as any JSON value does.
    const auto read = model::StrategyParameters::from_json_text(R"({"entry_threshold":1,"custom_params":{"a":1,"a":2}})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->custom_params, (Json{{"a", 2}}));
    // The same repetition is refused one level up, where the key is a field of the record.
    EXPECT_EQ(model::StrategyParameters::from_json_text(R"({"entry_threshold":1,"entry_threshold":2,"custom_params":{}})").error(),
              "duplicate field `entry_threshold`");
}

TEST(StrategyParametersJson, DefaultsRoundTrip) {
    for (const auto& [name, params] : model::default_strategies()) {
        SCOPED_TRACE(name);
        // Equality would accept 10 read back as 10.0, so this proves the values survive, while the
        // exact texts of the built-in strategies are what guard integer against float.
        const auto read = model::StrategyParameters::from_json_text(core::dump_json(OrderedJson(params)));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(*read, params);
    }
}

}  // namespace
}  // namespace vexarin::strategy
