// The pure parts of a buy: the estimated fees and token amount, the
// take-profit flag, the steps, the snapshot's debug value, the refusal codes
// of the swap service and the fee read from a swap's answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "trading/buy_record.hpp"
#include "trading/swap_outcome.hpp"

namespace vexarin::trading {
namespace {

using core::Json;

// The platform part is 0.5 % of the amount: 0.1 × 0.005 = 0.0005. Another 0.000015 makes the total
// 0.000515, and the net is what remains: 0.1 − 0.000515 = 0.099485, the figure the next test
// divides by a price.
TEST(EstimatedBuyFees, ATenthOfASol) {
    const EstimatedBuyFees f = estimated_buy_fees(0.1);
    EXPECT_DOUBLE_EQ(f.platform, 0.0005);
    EXPECT_DOUBLE_EQ(f.total, 0.000515);
    EXPECT_DOUBLE_EQ(f.net_amount, 0.099485);
}

TEST(EstimatedTokenAmount, ExactToNinePlacesAndZeroWithoutAPrice) {
    struct Case {
        double net, price, tokens;
    };
    // 0.099485 / 0.00002 gives 4974.25 outright, while 0.1 / 0.3 has to be cut to 0.333333333: the
    // unrounded quotient is too far off for EXPECT_DOUBLE_EQ. A zero, negative or NaN price yields
    // 0 and not an infinite, negative or NaN amount.
    for (const Case& c : std::vector<Case>{{0.099485, 0.00002, 4974.25},
                                           {0.1, 0.3, 0.333333333},
                                           {0.1, 0.0, 0.0},
                                           {0.1, -1.0, 0.0},
                                           {0.1, std::nan(""), 0.0}}) {
        SCOPED_TRACE(c.price);
        EXPECT_DOUBLE_EQ(estimated_token_amount(c.net, c.price), c.tokens);
    }
}

TEST(IgnoresTakeProfit, OnlyTrueOrTheTextTrueInAnyCase) {
    struct Case {
        Json params;
        bool ignored;
    };
    // Only the boolean and the whole word count: the number 1, "yes" and "truex" leave take-profit
    // in force. The last two rows hold no such key, and null is not even an object, so the lookup
    // has to accept both without throwing.
    const std::vector<Case> cases = {
        {{{"ignore_take_profit", true}}, true},   {{{"ignore_take_profit", "TRUE"}}, true},
        {{{"ignore_take_profit", "True"}}, true}, {{{"ignore_take_profit", false}}, false},
        {{{"ignore_take_profit", "yes"}}, false}, {{{"ignore_take_profit", 1}}, false},
        {{{"ignore_take_profit", "truex"}}, false}, {Json::object(), false},
        {Json(nullptr), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(ignores_take_profit(c.params), c.ignored);
    }
}

TEST(BuyStrategyParameters, TheActiveOneElseTheFirstElseNone) {
    model::TradingConfiguration config;
    // Emptied first, so that entries a default configuration may bring along cannot answer in
    // place of null.
    config.strategies.clear();
    EXPECT_EQ(buy_strategy_parameters(config), nullptr);
    config.strategies["degen"] = model::StrategyParameters{};
    config.active_strategy = "missing";
    // Addresses are compared: the result points into the configuration's own map and is valid only
    // as long as that entry is. The key already exists, so the brackets look it up and insert
    // nothing.
    EXPECT_EQ(buy_strategy_parameters(config), &config.strategies["degen"]);
    config.strategies["score"] = model::StrategyParameters{};
    // With two entries present, the active name has to decide, not the position in the map.
    config.active_strategy = "score";
    EXPECT_EQ(buy_strategy_parameters(config), &config.strategies["score"]);
}

TEST(PrepareBuyRecord, StepsOnlyForPartialStepsAndDefaultsForAnUnnamedToken) {
    model::LiveTokenData token;
    token.mint = "Mint111";
    token.current_price = 0.5;
    BuyRecordInput in{
        .token = token, .trading_mode = model::TradeMode::simulation, .active_strategy = "degen", .amount_sol = 0.1};
    // The steps stay filled in for every mode below, so an empty result comes from the mode and
    // not from missing input.
    in.take_profit.steps = {{10, 50}, {20, 50}};
    in.id = "trade_1";
    struct Case {
        const char* mode;
        std::size_t steps;
    };
    // The mode is compared with its exact case: "Partial_Steps" gives no steps, like a mode that
    // has none.
    for (const Case& c : std::vector<Case>{{"partial_steps", 2}, {"sell_all", 0}, {"disabled", 0}, {"Partial_Steps", 0}}) {
        SCOPED_TRACE(c.mode);
        in.take_profit_mode = c.mode;
        const model::TradeRecord t = prepare_buy_record(in);
        ASSERT_EQ(t.steps.size(), c.steps);
        if (c.steps) {
            // Step ids count from zero: the second step of trade_1 ends in 1.
            EXPECT_EQ(t.steps[1].id, "trade_1-step-1");
        }
        EXPECT_EQ(t.symbol, "UNK");
        EXPECT_EQ(t.name, "Unknown");
        EXPECT_EQ(t.status, model::TradeStatus::open);
        EXPECT_FALSE(t.signature);
    }
}

TEST(BuyDebugValue, TheTwoCandlesBeforeTheLastOrWhyNot) {
    model::LiveTokenData token;
    std::vector<model::OHLCVData> candles(3);
    for (std::size_t i = 0; i < 3; ++i) {
        // Timestamp and close both follow the index, so a wrong pick shows at once: candle 0
        // closes at 1.0, candle 1 at 2.0, candle 2 at 3.0.
        candles[i].timestamp = static_cast<std::int64_t>(i);
        candles[i].close = 1.0 + static_cast<double>(i);
    }
    candles[0].rsi_value = 40.0;
    indicators::IndicatorResults ind;
    // Indicator values are matched to candles by index from the front. The single OBV value
    // belongs to candle 0, and candle 1 gets null instead of a read past the end.
    ind.obv = {100.0};  // shorter than the candles
    ind.bollinger = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};

    const Json three = buy_debug_value(token, candles, ind);
    // With three candles, "candle_minus_3" is index 0 and "candle_minus_2" is index 1. The newest
    // one, index 2, is not looked at here.
    EXPECT_EQ(three["candle_minus_3"]["timestamp"], 0);
    EXPECT_EQ(three["candle_minus_3"]["rsi"], 40.0);
    EXPECT_EQ(three["candle_minus_3"]["obv"], 100.0);
    EXPECT_EQ(three["candle_minus_2"]["close"], 2.0);
    EXPECT_TRUE(three["candle_minus_2"]["rsi"].is_null());
    EXPECT_TRUE(three["candle_minus_2"]["obv"].is_null());
    EXPECT_EQ(three["candle_minus_2"]["bollinger"], (Json{{"lower", 4.0}, {"middle", 5.0}, {"upper", 6.0}}));

    // Two candles are one too few once indicators are given, but the call without indicators still
    // answers with the token's snapshot.
    candles.pop_back();
    EXPECT_EQ(buy_debug_value(token, candles, ind), (Json{{"error", "Not enough candles from strategy"}}));
    // Without indicators the strategy's own debug snapshot of the token.
    EXPECT_TRUE(buy_debug_value(token, candles, std::nullopt).contains("ohlcv"));
}

TEST(SwapRefusalCode, OnlyCodesOneAndTwoMeanTheWalletLacksSol) {
    EXPECT_TRUE(wallet_lacks_sol(1));
    EXPECT_TRUE(wallet_lacks_sol(2));
    EXPECT_FALSE(wallet_lacks_sol(12));
}

TEST(BuyFeeSol, FromTheSimulationOrTheExecutionsSolSide) {
    struct Case {
        const char* name;
        Json result;
        std::optional<double> fee;
    };
    // Amounts are texts in lamports, 1e9 to the SOL. Unused input: 10,000,000 − 9,900,000 =
    // 100,000 lamports, or 0.0001 SOL. When the input was used in full, the fee is 100 basis
    // points of the 100,000,000 put in: 1,000,000 lamports, or 0.001 SOL. The output amount counts
    // tokens and must stay out of it.
    const std::vector<Case> cases = {
        {"simulated fee", {{"calculated_values", {{"helius_fee_sol", 0.0000075}}}}, 0.0000075},
        {"input not used",
         {{"details", {{"execution", {{"totalInputAmount", "10000000"}, {"inputAmountResult", "9900000"}}}}}},
         0.0001},
        {"fee bps on the SOL put in, not on tokens",
         {{"details",
           {{"execution", {{"totalInputAmount", "100000000"}, {"inputAmountResult", "100000000"}, {"outputAmountResult", "35198003221"}}},
            {"order", {{"feeBps", 100}, {"inputMint", "So11111111111111111111111111111111111111112"}}}}}},
         0.001},
        {"execution at the top level", {{"execution", {{"totalInputAmount", "3000"}, {"inputAmountResult", "1000"}}}}, 0.000002},
        {"no execution", {{"details", {{"order", {{"feeBps", 100}}}}}}, std::nullopt},
        // An execution without readable amounts is taken to have cost the assumed swap fee.
        {"amounts that are not texts", {{"execution", {{"totalInputAmount", 3000}, {"inputAmountResult", 1000}}}}, 0.000005},
        {"not an object", Json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fee = buy_fee_sol(c.result);
        // Stops the test on a mismatch, so the expected fee is dereferenced below only when both
        // sides hold one.
        ASSERT_EQ(fee.has_value(), c.fee.has_value());
        if (fee) {
            EXPECT_DOUBLE_EQ(*fee, *c.fee);
        }
    }
}

}  // namespace
}  // namespace vexarin::trading
