// The fee calculators: the token count a SOL amount buys, in the exact
// decimal with its rounding; the buy and sell breakdowns, the break-even
// price and the minimum buy amount as tables on the default settings; and
// the three commands through the router, on the stored settings, with the
// router's argument errors.
#include "fees/fee_calculators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fee_command_bench.hpp"
#include "fees/fee_calculator_commands.hpp"
#include "fees/token_count.hpp"

namespace vexarin::fees::test {
namespace {

using core::Json;

// Checks fee arithmetic from the inside out: first the decimal rounding and the token count, then
// the breakdown, break-even and minimum-buy functions called directly, and last the same
// calculations asked for by command name. Most tests walk a table of cases, and the expected
// figures are written as literals or as the same floating-point steps, so a changed order of
// operations can show. The command tests share a bench whose router reads the fee settings through
// a pool lookup; a test stores settings, or switches the pool off, before it sends the command
// that should see them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The order is priority fee, network fee, slippage in percent. The two fixed fees add up to
// 0.000055 SOL, the constant that recurs in the tables below.
constexpr TradingFees kDefaults{0.00005, 0.000005, 1.0};

// Parses a literal for the tables. A text that does not parse fails the test but still yields a
// default decimal, so the remaining cases run.
core::PreciseDecimal decimal(const char* text) {
    auto value = core::PreciseDecimal::from_text(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : core::PreciseDecimal{};
}

TEST(TokenCountTest, RoundsToNinePlacesWithTiesToEven) {
    struct Case {
        const char* value;
        const char* rounded;
    };
    const Case cases[] = {
        {"1.2345678905", "1.234567890"},    // a tie keeps the even digit
        {"1.2345678915", "1.234567892"},    // a tie raises the odd one
        {"1.23456789050001", "1.234567891"},  // above the tie
        {"-1.2345678915", "-1.234567892"},
        {"0.0000000005", "0.000000000"},
        {"0.9999999995", "1.000000000"},    // the carry runs through every digit
        {"7", "7"},                         // fewer places: unchanged
        {"0.123", "0.123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const core::PreciseDecimal rounded = round_to_places(decimal(c.value), TOKEN_COUNT_PLACES);
        // Comparing text rather than value also pins the number of places: a rounded result keeps
        // its trailing zeros, as in 1.234567890, while 7 gains none.
        EXPECT_EQ(rounded.to_string(), c.rounded);
    }
}

// Division happens in decimal and is then rounded to nine places, so 2 / 3 gives 0.666666667. The
// fallback rows show that amount and price are treated differently when they have no decimal form:
// the amount becomes 0 and the price becomes 1.
TEST(TokenCountTest, TheQuotientOfAmountAndPrice) {
    struct Case {
        double sol;
        double price;
        double tokens;
    };
    const Case cases[] = {
        {1.0, 0.001, 1000.0},
        {1.0, 3.0, 0.333333333},
        {2.0, 3.0, 0.666666667},
        {0.0000000025, 1.0, 0.000000002},  // a tie in the exact decimal, not in binary
        {0.0000000035, 1.0, 0.000000004},
        {0.1, 0.0000001, 1'000'000.0},     // 0.1 is 0.1, not its binary neighbour
        {1.0, 0.0, 0.0},                   // no price: nothing to count
        {1.0, -0.0, 0.0},
        {kNaN, 0.001, 0.0},                // an amount without a decimal form counts as 0
        {kInf, 0.001, 0.0},
        {2.5, kNaN, 2.5},                  // a price without one counts as 1
        {2.5, kInf, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sol << " SOL at " << c.price);
        auto tokens = tokens_for_sol(c.sol, c.price);
        ASSERT_TRUE(tokens) << tokens.error();
        // Exact equality is deliberate here: the nine-place decimal must convert to the very
        // double that the literal in the table denotes.
        EXPECT_EQ(*tokens, c.tokens);
    }

    auto huge = tokens_for_sol(1e20, 1e-10);  // 10^30 tokens: beyond the decimal range
    // An overflowing count is reported as an error, unlike a zero price or a NaN amount, which
    // quietly give 0.
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), TOKEN_COUNT_OUT_OF_RANGE);
}

// Compares two breakdowns field by field. Computed fields may differ by a few units in the last
// place, which is what EXPECT_DOUBLE_EQ allows; the input amount must match exactly, and every
// case below expects it to be 0 because the traded amount appears as the gross amount.
void expect_breakdown(const TradeFeesBreakdown& got, const TradeFeesBreakdown& want) {
    EXPECT_EQ(got.input_amount_sol, want.input_amount_sol);
    EXPECT_DOUBLE_EQ(got.gross_amount_sol, want.gross_amount_sol);
    EXPECT_DOUBLE_EQ(got.vexarin_platform_fee_sol, want.vexarin_platform_fee_sol);
    EXPECT_DOUBLE_EQ(got.priority_fee_sol, want.priority_fee_sol);
    EXPECT_DOUBLE_EQ(got.network_fee_sol, want.network_fee_sol);
    EXPECT_DOUBLE_EQ(got.slippage_impact_sol, want.slippage_impact_sol);
    EXPECT_DOUBLE_EQ(got.total_fees_sol, want.total_fees_sol);
    EXPECT_DOUBLE_EQ(got.net_amount_sol, want.net_amount_sol);
    EXPECT_DOUBLE_EQ(got.effective_price, want.effective_price);
    // One platform fee in every total.
    EXPECT_DOUBLE_EQ(got.total_fees_sol, got.vexarin_platform_fee_sol + got.priority_fee_sol + got.network_fee_sol);
}

// A buy takes 0.5 percent of the amount plus the fixed fees: for 1 SOL, 0.005 + 0.000055 =
// 0.005055, leaving 0.994945. Slippage is then a share of that net, 1 percent being 0.00994945,
// and is not part of the total. A sell lowers the price by the slippage first, so 1000 tokens at
// 0.001 gross 0.99 SOL and the platform fee is 0.5 percent of that, 0.00495.
TEST(FeeCalculatorsTest, TradeFeesOfABuyAndASell) {
    struct Case {
        const char* name;
        double amount;
        double price;
        bool buy;
        std::optional<double> slippage;
        TradeFeesBreakdown want;  // input, gross, platform, priority, network, slippage, total, net, effective
    };
    const double third = 0.333333333;  // 1 SOL at 3 SOL per token, rounded to nine places
    // The price is reduced before it is multiplied by the count, giving 2.97 * 0.333333333. The
    // grouping matters to the last digits, because the slippage figure is a small difference
    // between two nearly equal numbers.
    const double third_kept = (3.0 * 0.99) * third;
    // The effective price of a buy is the price times (1 + fees / amount), here 0.001 * 1.005055;
    // that of a sell is the net divided by the tokens sold. It is 0 when the price is 0 or, for a
    // buy, when the fees exceed the amount: 0.00001 SOL against fees of 0.00005505 nets
    // -0.00004505.
    const Case cases[] = {
        {"buy of 1 SOL at 0.001", 1.0, 0.001, true, std::nullopt,
         {0.0, 1.0, 0.005, 0.00005, 0.000005, 0.00994945, 0.005055, 0.994945, 0.001005055}},
        {"buy naming its slippage", 1.0, 0.001, true, 5.0,
         {0.0, 1.0, 0.005, 0.00005, 0.000005, 0.04974725, 0.005055, 0.994945, 0.001005055}},
        {"buy naming more slippage than any setting allows", 1.0, 0.001, true, 80.0,
         {0.0, 1.0, 0.005, 0.00005, 0.000005, 0.795956, 0.005055, 0.994945, 0.001005055}},
        {"buy at price 0", 1.0, 0.0, true, std::nullopt,
         {0.0, 1.0, 0.005, 0.00005, 0.000005, 0.00994945, 0.005055, 0.994945, 0.0}},
        {"buy whose fees exceed it", 0.00001, 0.001, true, std::nullopt,
         {0.0, 0.00001, 0.00000005, 0.00005, 0.000005, -0.0000004505, 0.00005505, -0.00004505, 0.0}},
        // The value lost to slippage is 1 − 0.99 as floats subtract it.
        {"sell of 1 SOL worth at 0.001", 1.0, 0.001, false, std::nullopt,
         {0.0, 0.99, 0.00495, 0.00005, 0.000005, 1.0 - 0.99, 0.005005, 0.984995, 0.000984995}},
        {"sell ignores the slippage it names", 1.0, 0.001, false, 30.0,
         {0.0, 0.99, 0.00495, 0.00005, 0.000005, 1.0 - 0.99, 0.005005, 0.984995, 0.000984995}},
        {"sell of a rounded token count", 1.0, 3.0, false, std::nullopt,
         {0.0, third_kept, third_kept * 0.005, 0.00005, 0.000005, 3.0 * third - third_kept,
          third_kept * 0.005 + 0.000055, third_kept - (third_kept * 0.005 + 0.000055),
          (third_kept - (third_kept * 0.005 + 0.000055)) / third}},
        {"sell at price 0", 1.0, 0.0, false, std::nullopt,
         {0.0, 0.0, 0.0, 0.00005, 0.000005, 0.0, 0.000055, -0.000055, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional slippage overrides the setting for a buy only. The 80 percent row shows
        // that it is used as given, without a cap: 0.8 * 0.994945 = 0.795956.
        auto got = calculator_trade_fees(kDefaults, c.amount, c.price, c.buy, c.slippage);
        ASSERT_TRUE(got) << got.error();
        expect_breakdown(*got, c.want);
    }

    // A sell has to know how many tokens it sells, so the overflow of the token count comes back
    // as the error of the whole breakdown.
    auto out_of_range = calculator_trade_fees(kDefaults, 1e20, 1e-10, false, std::nullopt);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error(), TOKEN_COUNT_OUT_OF_RANGE);
    // A buy counts no tokens: the same figures price it.
    EXPECT_TRUE(calculator_trade_fees(kDefaults, 1e20, 1e-10, true, std::nullopt));
}

// The search starts at the effective buy price and raises it by 1 percent at a time until selling
// returns what was spent. Expected values therefore carry one factor of 1.01 for each raise and
// are not the exact root.
TEST(FeeCalculatorsTest, BreakevenSearchesUpwardsFromTheEffectiveBuyPrice) {
    struct Case {
        const char* name;
        TradingFees settings;
        double buy_price;
        double amount;
        double want;
    };
    // For 1 SOL the fees are 0.005055 SOL, so the search starts 0.5055 percent above the price
    // paid.
    const double effective = 0.001 * 1.005055;
    // Priority fees a hundred times the amount: with the platform fee counted
    // once on the sale, two raises break even; counted twice, a third would be needed.
    const TradingFees costly{0.1, 0.000005, 1.0};
    // Fees of 0.10001 on 0.001 SOL give 100.01 + 1, so the start is 0.10101 for the one token
    // bought. After two raises the sale grosses about 0.10201 once slippage is off; less 0.5
    // percent and 0.100005 that leaves about 0.00149, above the 0.001 spent. Taking the platform
    // fee twice would leave about 0.00098, just short.
    const double costly_effective = 0.001 * ((0.001 * 0.005 + 0.1 + 0.000005) / 0.001 + 1.0);
    const Case cases[] = {
        {"1 SOL at 0.001", kDefaults, 0.001, 1.0, effective * 1.01 * 1.01},
        {"fees far above the amount", costly, 0.001, 0.001, costly_effective * 1.01 * 1.01},
        {"no fees at all", TradingFees{0.0, 0.0, 1.0}, 0.002, 3.0, 0.002 * 1.005 * 1.01 * 1.01},
        {"buy price 0", kDefaults, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(breakeven_price(c.settings, c.buy_price, c.amount), c.want);
    }
    // Nothing spent under non-zero fees: no price can be formed.
    EXPECT_FALSE(std::isfinite(breakeven_price(kDefaults, 0.001, 0.0)));
}

// The minimum is the fixed fees plus the desired amount times (1 + 0.005 + slippage / 100). With
// 2.5 percent slippage and 2 SOL desired that is 0.00011 + 2 * 1.03 = 2.06011. Wanting nothing
// still costs the fixed fees.
TEST(FeeCalculatorsTest, MinimumBuyLeavesTheDesiredAmountAfterFees) {
    struct Case {
        TradingFees settings;
        double desired;
        double want;
    };
    const Case cases[] = {
        {kDefaults, 0.0, 0.000055},
        {kDefaults, 1.0, 0.000055 + 1.015},
        {TradingFees{0.0001, 0.00001, 2.5}, 2.0, 0.00011 + 2.0 * 1.03},
        {TradingFees{0.0, 0.0, 0.0}, 4.0, 4.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desired);
        EXPECT_DOUBLE_EQ(minimum_buy_amount(c.settings, c.desired), c.want);
    }
}

// Adds the calculator commands to the bench's router. The lookup reads the bench's pool switch
// each time it is called, so a test can take the pool away after the commands are registered.
class FeeCalculatorCommandsTest : public FeeCommandBench {
protected:
    FeeCalculatorCommandsTest() { register_fee_calculator_commands(router_, pool_lookup()); }
};

TEST_F(FeeCalculatorCommandsTest, TradeFeesAnswerTheBreakdownAndSayTheFeesAreSettings) {
    // The amount is sent as the integer 1 on purpose: a whole JSON number must be accepted where a
    // fraction is expected.
    const auto buy = reply("calculate_trade_fees", {{"amountSol", 1}, {"tokenPrice", 0.001}, {"isBuy", true}});
    ASSERT_TRUE(buy.ok) << buy.text;
    const Json want_buy = {{"input_amount_sol", 0.0},
                           {"gross_amount_sol", 1.0},
                           {"vexarin_platform_fee_sol", 0.005},
                           {"priority_fee_sol", 0.00005},
                           {"network_fee_sol", 0.000005},
                           {"slippage_impact_sol", 0.00994945},
                           {"total_fees_sol", 0.005055},
                           {"net_amount_sol", 0.994945},
                           {"effective_price", 0.001005055},
                           {"fee_source", "settings"},
                           {"measured_at", nullptr}};
    const Json got = testing::reply_json(buy);
    // Equal sizes together with the loop below rule out extra members; a missing one would make
    // at() throw.
    ASSERT_EQ(got.size(), want_buy.size()) << buy.text;
    for (const auto& [key, value] : want_buy.items()) {
        SCOPED_TRACE(key);
        // Only the floating-point members get a tolerance. The fee source and the null measuring
        // time must match exactly.
        if (value.is_number_float()) {
            EXPECT_DOUBLE_EQ(got.at(key).get<double>(), value.get<double>());
        } else {
            EXPECT_EQ(got.at(key), value);
        }
    }
    // The record's own key order, then where its fees came from.
    EXPECT_EQ(buy.text.rfind(R"({"input_amount_sol":0.0,"gross_amount_sol":1.0,"vexarin_platform_fee_sol":0.005,)", 0),
              0u)
        << buy.text;
    // Closing the pattern with the brace pins these two members to the end of the reply, which
    // parsed JSON could not show.
    EXPECT_NE(buy.text.find(R"(,"fee_source":"settings","measured_at":null})"), std::string::npos) << buy.text;

    // A null slippage is no slippage given; a sell counts the platform fee once.
    const Json sell = call("calculate_trade_fees",
                           {{"amountSol", 1.0}, {"tokenPrice", 0.001}, {"isBuy", false}, {"estimatedSlippage", nullptr}});
    EXPECT_DOUBLE_EQ(sell.at("total_fees_sol").get<double>(), 0.005005);
    EXPECT_DOUBLE_EQ(sell.at("net_amount_sol").get<double>(), 0.984995);
}

// Each stored value differs from its default, so a calculator that ignored the settings would give
// other numbers. Fees on 1 SOL come to 0.005 + 0.0001 + 0.00001 = 0.00511.
TEST_F(FeeCalculatorCommandsTest, TheStoredSettingsPriceEveryCalculator) {
    store_fee_settings(TradingFees{0.0001, 0.00001, 2.5});
    const Json buy = call("calculate_trade_fees", {{"amountSol", 1.0}, {"tokenPrice", 0.001}, {"isBuy", true}});
    EXPECT_DOUBLE_EQ(buy.at("priority_fee_sol").get<double>(), 0.0001);
    EXPECT_DOUBLE_EQ(buy.at("network_fee_sol").get<double>(), 0.00001);
    EXPECT_DOUBLE_EQ(buy.at("slippage_impact_sol").get<double>(), 0.025 * (1.0 - 0.00511));
    EXPECT_DOUBLE_EQ(call("calculate_minimum_buy_amount", {{"desiredNetSol", 2.0}}).get<double>(), 0.00011 + 2.06);
    const double effective = 0.001 * (0.00511 + 1.0);
    EXPECT_DOUBLE_EQ(call("calculate_breakeven_price", {{"buyPrice", 0.001}, {"buyAmountSol", 1.0}}).get<double>(),
                     effective * 1.01 * 1.01);

    // Without a pool the defaults price them.
    with_pool_ = false;
    EXPECT_DOUBLE_EQ(call("calculate_minimum_buy_amount", {{"desiredNetSol", 0}}).get<double>(), 0.000055);
}

TEST_F(FeeCalculatorCommandsTest, NumbersThatCannotBeFormedAreNullAndOutOfRangeIsAnError) {
    // These compare the raw text, because JSON has no infinity and the reply must say null, while
    // a price of 0 is a real answer and keeps its form as a double.
    EXPECT_EQ(reply("calculate_breakeven_price", {{"buyPrice", 0.001}, {"buyAmountSol", 0}}).text, "null");
    EXPECT_EQ(reply("calculate_breakeven_price", {{"buyPrice", 0}, {"buyAmountSol", 1}}).text, "0.0");
    // A buy of nothing has no effective price rather than a division by zero.
    const Json nothing = call("calculate_trade_fees", {{"amountSol", 0}, {"tokenPrice", 0.001}, {"isBuy", true}});
    // The fixed fees are still charged on an amount of 0, so the net is negative and the effective
    // price falls back to 0.
    EXPECT_EQ(nothing.at("effective_price"), Json(0.0));
    EXPECT_EQ(call("calculate_trade_fees", {{"amountSol", 1e20}, {"tokenPrice", 1e-10}, {"isBuy", false}}),
              "error: " + std::string(TOKEN_COUNT_OUT_OF_RANGE));
}

// Zero is valid, as the test above shows, so the limit lies just below it. The amount is tried for
// both directions, and the slippage only where a buy would use it.
TEST_F(FeeCalculatorCommandsTest, NegativeAmountsPricesAndSlippageAreRefusedRatherThanPricedAsNegativeFees) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"calculate_trade_fees", {{"amountSol", -1}, {"tokenPrice", 0.001}, {"isBuy", true}},
         "Invalid amountSol: -1 (it must be a number, 0 or more)"},
        {"calculate_trade_fees", {{"amountSol", -1}, {"tokenPrice", 0.001}, {"isBuy", false}},
         "Invalid amountSol: -1 (it must be a number, 0 or more)"},
        {"calculate_trade_fees", {{"amountSol", 1}, {"tokenPrice", -0.001}, {"isBuy", false}},
         "Invalid tokenPrice: -0.001 (it must be a number, 0 or more)"},
        {"calculate_trade_fees", {{"amountSol", 1}, {"tokenPrice", 0.001}, {"isBuy", true}, {"estimatedSlippage", -50}},
         "Invalid estimatedSlippage: -50 (it must be a number, 0 or more)"},
        {"calculate_breakeven_price", {{"buyPrice", -0.001}, {"buyAmountSol", 1}},
         "Invalid buyPrice: -0.001 (it must be a number, 0 or more)"},
        {"calculate_breakeven_price", {{"buyPrice", 0.001}, {"buyAmountSol", -1}},
         "Invalid buyAmountSol: -1 (it must be a number, 0 or more)"},
        {"calculate_minimum_buy_amount", {{"desiredNetSol", -2}},
         "Invalid desiredNetSol: -2 (it must be a number, 0 or more)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + core::dump_json(c.args));
        // The whole message is compared, including the refused value as the caller wrote it: -1
        // stays -1 and does not become -1.0.
        EXPECT_EQ(call(c.command, c.args), "error: " + std::string(c.error));
    }
}

// The rows cover a missing key, a value of the wrong type and a null for a required key. Nothing
// is converted: the string "1" is no amount and the number 1 is no boolean. Null is accepted only
// for the optional slippage, as the breakdown test shows.
TEST_F(FeeCalculatorCommandsTest, ArgumentsAreCheckedByTheRouter) {
    struct Case {
        const char* command;
        Json args;
        const char* key;  // the key the refusal names
    };
    const std::vector<Case> cases = {
        {"calculate_trade_fees", {{"tokenPrice", 0.001}, {"isBuy", true}}, "amountSol"},
        {"calculate_trade_fees", {{"amountSol", 1}, {"tokenPrice", 0.001}}, "isBuy"},
        {"calculate_trade_fees", {{"amountSol", "1"}, {"tokenPrice", 0.001}, {"isBuy", true}}, "amountSol"},
        {"calculate_trade_fees", {{"amountSol", 1}, {"tokenPrice", 0.001}, {"isBuy", 1}}, "isBuy"},
        {"calculate_trade_fees",
         {{"amountSol", 1}, {"tokenPrice", 0.001}, {"isBuy", true}, {"estimatedSlippage", "1"}},
         "estimatedSlippage"},
        {"calculate_breakeven_price", {{"buyPrice", 0.001}}, "buyAmountSol"},
        {"calculate_minimum_buy_amount", Json::object(), "desiredNetSol"},
        {"calculate_minimum_buy_amount", {{"desiredNetSol", nullptr}}, "desiredNetSol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + core::dump_json(c.args));
        const auto answer = reply(c.command, c.args);
        EXPECT_FALSE(answer.ok) << answer.text;
        // An empty detail yields the common beginning of the refusal, with command and key;
        // matching it as a prefix leaves the wording of the cause open.
        EXPECT_EQ(answer.text.rfind(shell::invalid_args_text(c.command, c.key, ""), 0), 0u) << answer.text;
    }
}

}  // namespace
}  // namespace vexarin::fees::test
