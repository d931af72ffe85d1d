// The back-testing records: what JSON each reader takes, with the exact text
// of each refusal, and the key order of the writers.

#include "backtest/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace vexarin::backtest::test {
namespace {

// Pins the JSON form of the back-testing settings, results and progress by pushing literal text
// through the readers and comparing what comes back. Text is parsed first, then handed to a
// record's from_json, which gives either the record or a refusal message; accepted records are
// checked by writing them out again or by comparing fields. The reader tests start from one valid
// document and spoil a copy of it, so a refusal can be put down to a single change. Messages are
// compared whole, so rewording one in a reader breaks these tests.
constexpr const char* kSixRequired =
    R"({"entry_score":60,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})";

// Folds both outcomes into one string so that a table row can expect either. The "error: " prefix
// is added here and is not part of the reader's message. An accepted record is written back in
// full, so fields that the input left out show up with their defaults.
template <typename R>
std::string read_text(const std::string& json) {
    auto parsed = core::parse_json(json);
    EXPECT_TRUE(parsed) << json;
    auto read = R::from_json(*parsed);
    if (!read) return "error: " + read.error();
    return core::dump_json(core::OrderedJson(*read));
}

// OrderedJson keeps keys in the order the writer inserts them; a plain core::Json would sort them
// and the comparison with read_text would fail.
std::string config_json(const StrategyConfig& c) { return core::dump_json(core::OrderedJson(c)); }

struct ReadCase {
    const char* name;
    std::string json;
    std::string expected;  // the record written back in declared order, or "error: …"
};

// The first element goes in without a comma and the other 22 with one, giving [1,1,...,1], one
// short of the 24 numbers that OptimizationParams needs.
std::string twenty_three_numbers() {
    std::string s = "[";
    for (int i = 0; i < 23; ++i) s += (i ? ",1" : "1");
    return s + "]";
}

TEST(StrategyConfigReader, ReadsObjectsAndArraysByTheirRules) {
    // bundle_threshold, bundle_timeframe_ms and the three flags are left untouched on purpose:
    // they must come out equal to what the reader fills in when the keys are absent.
    StrategyConfig defaults;
    defaults.entry_score = 60.0;
    defaults.take_profit_pct = 50.0;
    defaults.stop_loss_pct = 20.0;
    defaults.min_liquidity_usd = 5000.0;
    defaults.min_volume_24h = 10.0;
    defaults.min_buy_sell_ratio = 1.2;
    const std::string with_defaults = config_json(defaults);
    // Arrays are read by position, and the length in a refusal is the index of the first required
    // element that is absent. [60] lacks indexes 1 and 2, which have defaults, and stops at index
    // 3, take_profit_pct, hence "invalid length 3"; five elements stop at index 5,
    // min_liquidity_usd. A bad element met earlier wins, as in [60, 2.5]. The integer bounds are
    // tried one past the end: 4294967296 is 2^32 and 9223372036854775808 is 2^63.
    const ReadCase cases[] = {
        {"six required keys, the rest defaults", kSixRequired, with_defaults},
        {"unknown key skipped",
         R"({"entry_score":60,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2,"min_market_cap":9})",
         with_defaults},
        {"missing stop loss",
         R"({"entry_score":60,"take_profit_pct":50,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})",
         "error: missing field `stop_loss_pct`"},
        {"first missing in declared order",
         R"({"entry_score":60,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})",
         "error: missing field `take_profit_pct`"},
        {"a type error wins over a missing field", R"({"entry_score":"60"})",
         "error: invalid type: string \"60\", expected f64"},
        {"fractional threshold",
         R"({"entry_score":60,"bundle_threshold":2.5,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})",
         "error: invalid type: floating point `2.5`, expected u32"},
        {"negative threshold",
         R"({"entry_score":60,"bundle_threshold":-1,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})",
         "error: invalid value: integer `-1`, expected u32"},
        {"threshold above u32",
         R"({"entry_score":60,"bundle_threshold":4294967296,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})",
         "error: invalid value: integer `4294967296`, expected u32"},
        {"timeframe beyond i64",
         R"({"entry_score":60,"bundle_timeframe_ms":9223372036854775808,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"flag not a boolean",
         R"({"entry_score":60,"take_profit_pct":50,"stop_loss_pct":20,"min_liquidity_usd":5000,"min_volume_24h":10,"min_buy_sell_ratio":1.2,"ignore_stop_loss":1})",
         "error: invalid type: integer `1`, expected a boolean"},
        {"array of one", "[60]", "error: invalid length 3, expected struct StrategyConfig with 11 elements"},
        {"array of two", "[60, 7]", "error: invalid length 3, expected struct StrategyConfig with 11 elements"},
        {"array of two with a bad threshold", "[60, 2.5]", "error: invalid type: floating point `2.5`, expected u32"},
        {"array of five", "[60, 5, 5000, 50, 20]",
         "error: invalid length 5, expected struct StrategyConfig with 11 elements"},
        {"array of eight: flags default", "[60, 5, 5000, 50, 20, 5000, 10, 1.2]", with_defaults},
        {"array of twelve", "[60, 5, 5000, 50, 20, 5000, 10, 1.2, true, true, true, 1]",
         "error: invalid length 12, expected fewer elements in array"},
        {"not a record", "\"x\"", "error: invalid type: string \"x\", expected struct StrategyConfig"},
        {"null", "null", "error: invalid type: null, expected struct StrategyConfig"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : cases) {
        EXPECT_EQ(read_text<StrategyConfig>(c.json), c.expected) << c.name;
    }
}

TEST(StrategyConfigWriter, KeepsDeclaredOrderAsTextAndByteOrderAsValue) {
    StrategyConfig c;
    c.entry_score = 60.0;
    c.take_profit_pct = 50.0;
    c.stop_loss_pct = 20.0;
    c.min_liquidity_usd = 5000.0;
    c.min_volume_24h = 10.0;
    c.min_buy_sell_ratio = 1.2;
    // Whole doubles keep their ".0" while the integer fields have none, so the text also shows
    // which kind of number each field is. The 5 and 5000 are the defaults of the two bundle
    // fields, not set above.
    EXPECT_EQ(config_json(c),
              R"({"entry_score":60.0,"bundle_threshold":5,"bundle_timeframe_ms":5000,"take_profit_pct":50.0,)"
              R"("stop_loss_pct":20.0,"min_liquidity_usd":5000.0,"min_volume_24h":10.0,"min_buy_sell_ratio":1.2,)"
              R"("ignore_stop_loss":false,"ignore_take_profit":false,"ignore_trailing_stop":false})");
    // The same record through the sorting container: bundle_threshold now comes ahead of
    // entry_score. Code that needs the declared order must therefore build an OrderedJson from the
    // start.
    EXPECT_EQ(core::dump_json(core::Json(c)),
              R"({"bundle_threshold":5,"bundle_timeframe_ms":5000,"entry_score":60.0,"ignore_stop_loss":false,)"
              R"("ignore_take_profit":false,"ignore_trailing_stop":false,"min_buy_sell_ratio":1.2,)"
              R"("min_liquidity_usd":5000.0,"min_volume_24h":10.0,"stop_loss_pct":20.0,"take_profit_pct":50.0})");
}

TEST(OptimizationParamsReader, NeedsEveryKey) {
    const std::string full =
        R"({"entry_score_min":40,"entry_score_max":70,"entry_score_step":10,"bundle_threshold_min":5,)"
        R"("bundle_threshold_max":10,"bundle_threshold_step":5,"bundle_timeframe_ms_min":500,)"
        R"("bundle_timeframe_ms_max":2000,"bundle_timeframe_ms_step":500,"take_profit_min":20,"take_profit_max":100,)"
        R"("take_profit_step":20,"stop_loss_min":10,"stop_loss_max":20,"stop_loss_step":10,"min_liquidity_min":4000,)"
        R"("min_liquidity_max":8000,"min_liquidity_step":2000,"min_volume_24h_min":0,"min_volume_24h_max":10,)"
        R"("min_volume_24h_step":5,"min_buy_sell_ratio_min":1,"min_buy_sell_ratio_max":3,"min_buy_sell_ratio_step":1})";
    // Kept for the whole test: the cases below change copies of this value. The ASSERTs matter
    // because the lines after them dereference both results.
    auto parsed = core::parse_json(full);
    ASSERT_TRUE(parsed);
    auto read = OptimizationParams::from_json(*parsed);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bundle_timeframe_ms_max, 2000);
    // The text holds the integer 1; a floating-point field takes it and stores 1.0.
    EXPECT_EQ(read->min_buy_sell_ratio_step, 1.0);

    const ReadCase cases[] = {
        {"23 numbers", twenty_three_numbers(), "error: invalid length 23, expected struct OptimizationParams with 24 elements"},
        {"fractional threshold step", [&] {
             // A copy, because the lambda captures by reference and the key-by-key loop below
             // still needs the full document.
             auto j = *parsed;
             j["bundle_threshold_step"] = 0.5;
             return core::dump_json(j);
         }(),
         "error: invalid type: floating point `0.5`, expected u32"},
        {"a number", "5", "error: invalid type: integer `5`, expected struct OptimizationParams"},
    };
    for (const auto& c : cases) {
        auto j = core::parse_json(c.json);
        ASSERT_TRUE(j) << c.name;
        auto r = OptimizationParams::from_json(*j);
        ASSERT_FALSE(r) << c.name;
        // The reader is called directly here, so the prefix that ReadCase expects has to be put on
        // by hand.
        EXPECT_EQ("error: " + r.error(), c.expected) << c.name;
    }
    // Each key left out in turn: the message names it (it is the first missing).
    for (const auto& [key, value] : parsed->items()) {
        // A fresh copy for each key keeps exactly one missing at a time, and erasing from it
        // leaves the object being iterated alone.
        auto j = *parsed;
        j.erase(key);
        auto r = OptimizationParams::from_json(j);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error(), "missing field `" + key + "`");
    }
}

// A small record whose figures agree with each other: one win and one loss make two trades and a
// win rate of 50. Fields not set here keep their defaults.
BacktestResult sample_result() {
    BacktestResult r;
    r.config.entry_score = 50.0;
    r.config.take_profit_pct = 40.0;
    r.config.stop_loss_pct = 10.0;
    r.config.min_liquidity_usd = 6000.0;
    r.config.min_volume_24h = 5.0;
    r.config.min_buy_sell_ratio = 1.5;
    r.total_trades = 2;
    r.winning_trades = 1;
    r.losing_trades = 1;
    r.win_rate = 50.0;
    r.total_pnl = 0.03;
    r.average_hold_time_ms = 1500;
    r.tokens_traded = {"MintA", "MintB"};
    return r;
}

TEST(BacktestResultReader, ReadsBackWhatItWritesInEitherConfigForm) {
    const BacktestResult r = sample_result();
    const std::string text = core::dump_json(core::OrderedJson(r));
    EXPECT_EQ(text.substr(0, 10), R"({"config":)");
    // With the first ten characters checked above, this fixes both ends of the record; the closing
    // brace in the pattern proves that tokens_traded is the last key.
    EXPECT_NE(text.find(R"("average_hold_time_ms":1500,"tokens_traded":["MintA","MintB"]})"), std::string::npos);
    auto parsed = core::parse_json(text);
    ASSERT_TRUE(parsed);
    auto back = BacktestResult::from_json(*parsed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);

    // The config as an 11-element array reads the same.
    auto as_array = *parsed;
    core::Json config = core::Json::array();
    // The names are spelled out in declared order because the array form is positional. Byte
    // order, which a core::Json object keeps, would put bundle_threshold where entry_score
    // belongs.
    for (const char* key : {"entry_score", "bundle_threshold", "bundle_timeframe_ms", "take_profit_pct",
                            "stop_loss_pct", "min_liquidity_usd", "min_volume_24h", "min_buy_sell_ratio",
                            "ignore_stop_loss", "ignore_take_profit", "ignore_trailing_stop"}) {
        config.push_back((*parsed)["config"][key]);
    }
    as_array["config"] = config;
    auto again = BacktestResult::from_json(as_array);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, r);

    // Each entry is one member as JSON text with the message it must cause. A negative count is an
    // integer of the wrong value, while 2.5 is the wrong type altogether.
    const std::pair<std::string, std::string> faults[] = {
        {R"("total_trades":-2)", "invalid value: integer `-2`, expected usize"},
        {R"("total_trades":2.5)", "invalid type: floating point `2.5`, expected usize"},
        {R"("win_rate":null)", "invalid type: null, expected f64"},
        {R"("tokens_traded":"MintA")", "invalid type: string \"MintA\", expected a sequence"},
        {R"("tokens_traded":[1])", "invalid type: integer `1`, expected a string"},
        {R"("average_hold_time_ms":1.5)", "invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& [member, expected] : faults) {
        auto j = *parsed;
        auto one = core::parse_json("{" + member + "}");
        ASSERT_TRUE(one);
        // Overwrites just that key in a copy of the valid record, so the fault is the only thing
        // left to refuse.
        j.update(*one);
        auto read = BacktestResult::from_json(j);
        ASSERT_FALSE(read) << member;
        EXPECT_EQ(read.error(), expected) << member;
    }
    // The inner eight-element config is acceptable, its flags taking defaults, so the refusal
    // comes from the outer array: three elements where the record has 16.
    auto short_array = core::parse_json("[[60,5,5000,50,20,5000,10,1.2], 1, 1]");
    ASSERT_TRUE(short_array);
    auto short_read = BacktestResult::from_json(*short_array);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error(), "invalid length 3, expected struct BacktestResult with 16 elements");
}

// JSON has no infinity or NaN, so both become null. The way back is not symmetrical: the reader
// test above expects null to be refused for win_rate.
TEST(BacktestResultWriter, WritesNonFiniteFiguresAsNull) {
    BacktestResult r = sample_result();
    r.profit_factor = std::numeric_limits<double>::infinity();
    r.sharpe_ratio = std::numeric_limits<double>::quiet_NaN();
    const std::string text = core::dump_json(core::OrderedJson(r));
    EXPECT_NE(text.find(R"("sharpe_ratio":null,"profit_factor":null)"), std::string::npos) << text;
}

TEST(OptimizationProgressWriter, WritesEveryKeyInOrderAndNullWithoutABest) {
    OptimizationProgress p;
    p.total_combinations = 8640;
    p.completed = 100;
    // Written as set, not worked out by the writer: 100 of 8640 would be about 1.16.
    p.progress_pct = 1.0;
    p.best_pnl = 0.5;
    EXPECT_EQ(core::dump_json(core::OrderedJson(p)),
              R"({"total_combinations":8640,"completed":100,"progress_pct":1.0,"best_config":null,"best_pnl":0.5,)"
              R"("best_win_rate":0.0,"elapsed_seconds":0.0,"estimated_remaining_seconds":0.0})");
    // Once a best exists, the null gives way to the nested config, itself in declared order with
    // entry_score first.
    p.best_config = sample_result().config;
    EXPECT_NE(core::dump_json(core::OrderedJson(p)).find(R"("best_config":{"entry_score":50.0,)"), std::string::npos);
}

}  // namespace
}  // namespace vexarin::backtest::test
