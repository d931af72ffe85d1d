#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_fixture.hpp"
#include "ai/golden.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "strategy/strategy_config_jobs.hpp"

namespace vexarin::ai::test {
namespace {

using database_pool::test::Columns;
using database_pool::test::put_trade;

// Closed trades on both sides of every category boundary, automatic and
// manual, with and without snapshots and fee breakdowns; trades outside the
// period; open and partial trades.
class AiAnalysisDataTest : public AiCommandTest {
protected:
    void SetUp() override {
        AiCommandTest::SetUp();
        if (HasFatalFailure()) return;
        auto closed = [&](const std::string& id, std::int64_t close_date, std::int64_t minutes, Columns more) {
            Columns c = {{"status", std::string("closed")},
                         {"open_date", close_date - minutes * kMinuteMs},
                         {"close_date", close_date}};
            c.insert(c.end(), more.begin(), more.end());
            put_trade(side(), id, c);
        };
        closed("c-auto-win", kNow - 2 * kDayMs, 3,
               {{"mint", std::string("MintWin")},
                {"auto", std::int64_t{1}},
                {"strategy", std::string("momentum")},
                {"amount_sol", 0.1},
                {"pnl", 0.06},
                {"buy_snapshot", std::string(R"({"score":91,"holders":120})")},
                {"sell_snapshot", std::string(R"({"reason":"take profit"})")},
                {"buy_fees_breakdown", std::string(R"({"total_fee_sol":0.00105})")},
                {"sell_fees_breakdown", std::string(R"({"total_fee_sol":0.0011})")},
                {"effective_buy_price", 0.0000021},
                {"effective_sell_price", 0.0000033},
                {"total_fees_sol", 0.00215},
                {"net_pnl", 0.05785}});
        closed("c-auto-loss", kNow - 10 * kDayMs, 5,
               {{"auto", std::int64_t{1}},
                {"strategy", std::string("scalping")},
                {"amount_sol", 0.05},
                {"pnl", -0.005},
                {"buy_snapshot", std::string("not json")}});
        closed("c-manual", kNow - 29 * kDayMs, 480, {{"amount_sol", 0.2}, {"pnl", 0.1}});
        closed("c-manual-degen", kNow - kDayMs, 30,
               {{"strategy", std::string("degen")}, {"amount_sol", 0.0}, {"pnl", 0.0}});
        closed("c-auto-big-loss", kNow - 3 * kDayMs, 120,
               {{"auto", std::int64_t{1}}, {"strategy", std::string("momentum")}, {"amount_sol", 0.4}, {"pnl", -0.2}});
        closed("c-old", kNow - 31 * kDayMs, 10, {{"auto", std::int64_t{1}}, {"strategy", std::string("ghost")}, {"pnl", 1.0}});
        put_trade(side(), "c-no-close-date", {{"status", std::string("closed")}, {"open_date", kNow - kDayMs}});
        put_trade(side(), "o-open", {{"open_date", kNow - kDayMs}});
        put_trade(side(), "p-partial", {{"status", std::string("partial")}, {"open_date", kNow - kDayMs}});

        model::StrategyParameters momentum;
        momentum.entry_threshold = 0.65;
        momentum.custom_params = {{"min_liquidity_usd", 12000}, {"min_buy_sell_ratio_1m", 1.5},
                                  {"take_profit_pct", 40}, {"ignore_stop_loss", false}, {"window", "5m"}};
        model::StrategyParameters scalping;
        scalping.entry_threshold = 70.0;
        scalping.custom_params = {{"min_buy_sell_ratio_1m", 3.0}, {"description", "fast in, fast out"}};
        ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"momentum", momentum})));
        ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"scalping", scalping})));
        model::GlobalTradingConfig global;
        global.max_concurrent_trades = 4;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{global})));
    }

    core::Json document(std::uint32_t days) {
        auto answer = call("get_ai_analysis_data", {{"daysBack", days}});
        EXPECT_TRUE(answer.is_string()) << answer;
        auto parsed = core::parse_json(answer.is_string() ? answer.get<std::string>() : "null");
        EXPECT_TRUE(parsed);
        return parsed ? *parsed : core::Json();
    }

    std::vector<std::string> ids(const core::Json& doc) {
        std::vector<std::string> out;
        for (const auto& t : doc.at("trades")) out.push_back(t.at("id"));
        return out;
    }
};

TEST_F(AiAnalysisDataTest, TheDocumentOfThirtyDaysMatchesItsGolden) {
    const auto answer = reply("get_ai_analysis_data", {{"daysBack", 30}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto text = core::parse_json(answer.text);
    ASSERT_TRUE(text && text->is_string());
    const std::string doc = text->get<std::string>();
    // Compact, keys in byte order, floats always with a fraction.
    const auto parsed = core::parse_json(doc);
    ASSERT_TRUE(parsed) << doc;
    EXPECT_EQ(core::dump_json(*parsed), doc);
    expect_golden("analysis_30_days.json", parsed->dump(2) + "\n");
}

TEST_F(AiAnalysisDataTest, ThePeriodFilterJudgesTheCloseTime) {
    // Within 1..365 days: the close time decides; a closed trade without one drops out.
    EXPECT_EQ(ids(document(30)), (std::vector<std::string>{"c-manual-degen", "c-auto-win", "c-auto-big-loss",
                                                           "c-auto-loss", "c-manual"}))
        << "the store's order (newest opened first), open and partial trades never analysed";
    // 0 and above 365: every closed trade ever stored, and the value given is reported.
    for (std::uint32_t days : {0u, 366u}) {
        SCOPED_TRACE(days);
        const auto doc = document(days);
        EXPECT_EQ(doc.at("trades").size(), 7u);
        EXPECT_EQ(doc.at("analysis_metadata").at("timeframe_days"), days);
        // ghost is named by a trade but has no stored settings: left out.
        EXPECT_EQ(doc.at("analysis_metadata").at("strategy_distribution").at("strategy_names"),
                  (core::Json{"momentum", "scalping"}));
    }
    EXPECT_EQ(call("get_ai_analysis_data", {{"daysBack", -1}}).get<std::string>().rfind("error: ", 0), 0u);
}

TEST_F(AiAnalysisDataTest, WithoutThePoolItAnswersAppNotInitialized) {
    with_pool_ = false;
    EXPECT_EQ(call("get_ai_analysis_data", {{"daysBack", 30}}), "error: App not initialized");
}

// The document builder alone: no trades, no stored settings, and the token
// filters that strategies supply.
TEST(AiAnalysisDocumentTest, EmptyInputsAndFiltersFromStrategies) {
    AnalysisInputs in;
    auto doc = analysis_document(in, 7, kNow);
    EXPECT_EQ(doc.at("trades"), core::Json::array());
    EXPECT_EQ(doc.at("global_config"), core::Json::object());
    const auto& meta = doc.at("analysis_metadata");
    EXPECT_EQ(meta.at("trade_statistics").at("avg_duration_minutes").dump(), "0.0");
    EXPECT_EQ(meta.at("data_completeness"),
              (core::Json{{"has_strategies", false}, {"has_global_config", false}, {"has_trade_snapshots", false},
                          {"has_sell_snapshots", false}, {"has_fee_breakdowns", false}}));

    model::StrategyParameters a, b, c;
    a.custom_params = {{"min_liquidity_usd", "12000"}};  // text: not a number, skipped
    b.custom_params = {{"min_liquidity_usd", 9000}, {"min_buy_sell_ratio_1m", 2}};
    c.custom_params = {{"min_buy_sell_ratio_1m", 5.5}};
    in.strategies = {{"a", a}, {"b", b}, {"c", c}};
    doc = analysis_document(in, 7, kNow);
    EXPECT_EQ(doc.at("global_config").dump(), R"({"min_buy_sell_ratio_1m":2.0,"min_liquidity_usd":9000.0})");
    EXPECT_EQ(doc.at("analysis_metadata").at("data_completeness").at("has_global_config"), true);

    // custom_params that is not an object: no custom_parameters, nothing copied.
    model::StrategyParameters odd;
    odd.custom_params = core::Json::array({1, 2});
    in.strategies = {{"odd", odd}};
    doc = analysis_document(in, 7, kNow);
    EXPECT_FALSE(doc.at("strategies").at(0).contains("custom_parameters"));
    EXPECT_EQ(doc.at("strategies").at(0).size(), 3u);
}

}  // namespace
}  // namespace vexarin::ai::test

namespace vexarin::ai::test {
namespace {

TEST_F(AiAnalysisDataTest, TheDetailedPromptOfThatDocumentMatchesItsGolden) {
    expect_golden("prompt_detailed.txt", create_ai_prompt(document(30)));
}

// A trade line for each of 25 trades would bury the request: ten lines,
// while the totals and the per-strategy lines count all 25.
TEST(AiPromptTest, TwentyFiveTradesShowTenLinesAndCountAll) {
    core::Json trades = core::Json::array();
    for (int i = 0; i < 25; ++i) {
        core::Json t = {{"is_winner", i % 3 == 0},
                        {"pnl", i % 3 == 0 ? 0.012 * i : -0.004},
                        {"pnl_percentage", i % 3 == 0 ? 12.5 : -4.0},
                        {"duration_minutes", 2.5 * i},
                        {"manual_exit", i % 5 == 0},
                        {"stop_loss_triggered", false},
                        {"take_profit_triggered", false}};
        if (i % 4 == 0) t["strategy"] = "momentum";
        else if (i % 4 == 1) t["strategy"] = "scalping";
        else if (i % 4 == 2) t["strategy"] = 7;  // not text: "manual" in its line, "unknown" in the tally
        trades.push_back(t);
    }
    core::Json data = {{"trades", trades},
                       {"strategies", core::Json::array({{{"name", "momentum"},
                                                          {"entry_threshold", 0.65},
                                                          {"take_profit_pct", 35},
                                                          {"custom_params",
                                                           {{"flag", true},
                                                            {"min_liquidity_usd", 15000},
                                                            {"list", core::Json::array({1})},
                                                            {"window", "5m"}}}},
                                                         {{"entry_threshold", "high"}}})},
                       {"global_config", {{"max_age_minutes", 45}, {"trailing_stop_enabled", true}}},
                       {"analysis_metadata", {{"timeframe_days", 7}}}};
    expect_golden("prompt_25_trades.txt", create_ai_prompt(data));
}

TEST(AiPromptTest, ASummaryShapedPayloadGetsTheShortTemplate) {
    core::Json data = {{"timeframe_days", 14},
                       {"overview",
                        {{"total_trades", 42},
                         {"overall_win_rate", 0.4567},
                         {"total_realized_pnl", 1.23456},
                         {"max_drawdown", 12.34},
                         {"profit_factor", 1.456}}},
                       {"strategies", core::Json::array({{{"current_settings", {{"entry_threshold", 0.7}}}}})}};
    expect_golden("prompt_short.txt", create_ai_prompt(data));
}

TEST(AiPromptTest, InputThatIsNotAnObjectGetsTheShortTemplateWithDefaults) {
    const std::string expected = create_ai_prompt(core::Json(nullptr));
    expect_golden("prompt_not_an_object.txt", expected);
    EXPECT_EQ(create_ai_prompt(core::Json::array({1, 2})), expected);
    EXPECT_EQ(create_ai_prompt(core::Json("text")), expected);
    EXPECT_EQ(create_ai_prompt(core::Json{{"overview", nullptr}}), expected) << "no trades member: short template";
}

TEST(AiPromptTest, TradesThatAreNotAnArrayCountAsNone) {
    const std::string prompt = create_ai_prompt(core::Json{{"trades", nullptr}});
    EXPECT_NE(prompt.find("- Total Trades: 0\n- Win Rate: 0.0%\n"), std::string::npos);
    EXPECT_NE(prompt.find("## INDIVIDUAL TRADE ANALYSIS\nNo trades available\n"), std::string::npos);
    EXPECT_NE(prompt.find("## PERFORMANCE BY STRATEGY\nNo strategy performance data available\n"), std::string::npos);
    // No global configuration: null, and the checklist's defaults.
    EXPECT_NE(prompt.find("## CURRENT GLOBAL CONFIGURATION\nnull\n"), std::string::npos);
    for (const char* line : {"✅ priority_fee_sol (current value: 0)", "✅ slippage_percentage (current value: 5)",
                             "✅ max_concurrent_trades (current value: 5)", "✅ buy_amount_sol (current value: 0.1)",
                             "✅ max_age_minutes (current value: 120)", "✅ min_liquidity_usd (current value: 10000)",
                             "✅ min_buy_sell_ratio_1m (current value: 1)"}) {
        EXPECT_NE(prompt.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vexarin::ai::test
