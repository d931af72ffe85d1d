// The spread check through the loopback service: the quote it asks for, the
// round-trip arithmetic and its verdicts, and every way a quote fails.
#include "swap/spread_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async_test_util.hpp"
#include "net/http_client.hpp"
#include "support/swap_service_fake.hpp"
#include "swap_wallet.hpp"

namespace vexarin::swap {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::OrderAnswer;
using testing::SwapServiceFake;
using nlohmann::json;
using test::kTestMint;

// Runs the check against a local service. Tests set the fields below first and then call check(),
// which builds a new client from them each time.
class SpreadCheckTest : public ::testing::Test {
protected:
    // Runs one check from start to end on a context of its own, so no work or timer is left over
    // for the next check in the same test.
    core::Result<SpreadAnalysis> check(double amount = 0.01, std::string mint = kTestMint) {
        asio::io_context io;
        net::HttpClientOptions options;
        options.total_timeout = timeout_;
        const JupiterUltraClient client(service_.base_url(), std::make_shared<const net::HttpClient>(options),
                                        referral_);
        // Only starts the check. The outcome is filled in while the context runs, so it must not
        // be read before io.run() returns.
        auto outcome = core::test::spawn(
            io, check_token_spread(client, std::move(mint), amount, wallet_.public_key, slippage_bps_));
        io.run();
        // An exception from the coroutine is thrown again here, so the test framework reports it;
        // otherwise the value would be read although there is none.
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    SwapServiceFake service_;
    test::SwapWallet wallet_ = test::make_swap_wallet(4);
    // Ample for a local answer. The test of a slow quote shortens it, since that one has to wait
    // it out.
    std::chrono::milliseconds timeout_ = 5s;
    std::string referral_;
    // In basis points: 100 is 1 percent.
    std::uint32_t slippage_bps_ = 100;
};

// The quote stands for the buy that follows it: it asks for the buy's
// slippage, the setting, and not for the service's own estimate.
TEST_F(SpreadCheckTest, TheQuoteIsAskedForTheTestAmountAtTheSlippageSettingWithoutReferral) {
    // Also on a client whose swaps carry a referral account: a quote that is
    // never executed sends none.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {{std::string(), 100},
                                                                      {test::make_swap_wallet(5).public_key, 1000}};
    for (const auto& [referral, slippage] : cases) {
        SCOPED_TRACE(referral);
        // Both settings take effect because check() builds its client after this point.
        referral_ = referral;
        slippage_bps_ = slippage;
        auto spread = check(0.01);
        ASSERT_TRUE(spread) << spread.error();
        const auto orders = service_.orders();
        ASSERT_FALSE(orders.empty());
        // The whole query is compared, so an added referral parameter would fail. The amount is in
        // lamports: 0.01 SOL times 1,000,000,000 is 10000000. The commas between the excluded
        // routers are sent as %2C.
        EXPECT_EQ(orders.back().query, "inputMint=So11111111111111111111111111111111111111112&outputMint=" +
                                           std::string(kTestMint) + "&amount=10000000&taker=" + wallet_.public_key +
                                           "&slippageBps=" + std::to_string(slippage) + "&excludeRouters=jupiterz%2Cdflow%2Cokx");
    }
    // One quote for each of the two checks, and no swap executed.
    EXPECT_EQ(service_.orders().size(), 2u);
    EXPECT_TRUE(service_.executes().empty());
}

TEST_F(SpreadCheckTest, TheRoundTripIsTheBuySideTwice) {
    struct Case {
        json quote;
        double spread;
        double back;  // SOL, for 0.01
        const char* verdict;
        // Stricter than the verdict: at a spread of 10 the verdict is still the normal one, but
        // the trade is no longer acceptable.
        bool acceptable;
        double buy_impact;
    };
    // The rows sit at the edges of the verdicts: 10 is still normal, 30 still elevated and 31
    // extreme. A spread above 100 is not capped, so 120 gives back a negative amount, 0.01 × (1 -
    // 1.2) = -0.002.
    const std::vector<Case> cases = {
        {{{"priceImpact", 1.5}, {"feeBps", 100}}, 5.0, 0.0095, "EXCELLENT_LOW_SPREAD", true, 1.5},
        {{{"priceImpact", -4}, {"feeBps", 50}}, 9.0, 0.0091, "ACCEPTABLE_NORMAL_SPREAD", true, -4.0},
        {{{"priceImpact", 4}, {"feeBps", 100}}, 10.0, 0.009, "ACCEPTABLE_NORMAL_SPREAD", false, 4.0},
        {{{"priceImpact", 14}, {"feeBps", 100}}, 30.0, 0.007, "HIGH_RISK_ELEVATED_SPREAD", false, 14.0},
        {{{"priceImpact", 15.5}, {"feeBps", 0}}, 31.0, 0.0069, "EXTREME_DANGER_BONDING_CURVE", false, 15.5},
        {{{"priceImpact", 60}, {"feeBps", 0}}, 120.0, -0.002, "EXTREME_DANGER_BONDING_CURVE", false, 60.0},
        // Not numbers of their kind: they count as 0.
        {{{"priceImpact", "1.5"}, {"feeBps", 50.0}}, 0.0, 0.01, "EXCELLENT_LOW_SPREAD", true, 0.0},
        {{{"priceImpact", nullptr}, {"feeBps", -3}}, 0.0, 0.01, "EXCELLENT_LOW_SPREAD", true, 0.0},
        // errorCode 0 or below is no refusal.
        {{{"priceImpact", 1}, {"feeBps", 0}, {"errorCode", 0}}, 2.0, 0.0098, "EXCELLENT_LOW_SPREAD", true, 1.0},
        {{{"priceImpact", 1}, {"feeBps", 0}, {"errorCode", -1}}, 2.0, 0.0098, "EXCELLENT_LOW_SPREAD", true, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quote.dump());
        service_.then_order(OrderAnswer::order(c.quote));
        auto spread = check(0.01);
        ASSERT_TRUE(spread) << spread.error();
        EXPECT_NEAR(spread->spread_percent, c.spread, 1e-9);
        EXPECT_NEAR(spread->estimated_sol_from_sell, c.back, 1e-12);
        // With a spread of 120 the loss is 0.012 SOL, more than the amount tested.
        EXPECT_NEAR(spread->loss_sol, 0.01 - c.back, 1e-12);
        EXPECT_EQ(spread->test_amount_sol, 0.01);
        // No row sets outAmount, so this is the amount the service's order carries by default.
        EXPECT_EQ(spread->tokens_from_buy, 35210455129u);
        EXPECT_EQ(spread->buy_price_impact, c.buy_impact);
        // The buy side keeps the sign the service gave, while the sell estimate drops it: -4
        // becomes 4.
        EXPECT_EQ(spread->sell_price_impact_estimated, std::abs(c.buy_impact));
        EXPECT_EQ(spread->is_acceptable, c.acceptable);
        EXPECT_EQ(spread_verdict(spread->spread_percent), c.verdict);
    }
}

// Where several faults meet, the service's own refusal wins: the "no route" row also carries an
// outAmount of "0" but reports the route. outAmount must be text holding a whole number above
// zero; a JSON number is treated like a missing one.
TEST_F(SpreadCheckTest, EveryFailedQuoteNamesItsCause) {
    struct Case {
        const char* name;
        OrderAnswer answer;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"rate limited", OrderAnswer::status(429, R"({"error":"Rate limit exceeded"})"),
         R"(Buy quote failed: {"error":"Rate limit exceeded"})"},
        {"no route", OrderAnswer::order({{"errorCode", 3}, {"errorMessage", "No routes found"}, {"outAmount", "0"}}),
         "Jupiter buy quote error: No routes found"},
        {"refused without message", OrderAnswer::order({{"errorCode", 3}}), "Jupiter buy quote error: Unknown error"},
        {"outAmount as a number", OrderAnswer::order({{"outAmount", 5}}), "No outAmount in buy quote"},
        {"outAmount missing", OrderAnswer::order({{"outAmount", nullptr}}), "No outAmount in buy quote"},
        {"outAmount not an integer", OrderAnswer::order({{"outAmount", "12.5"}}), "invalid digit"},
        {"zero tokens", OrderAnswer::order({{"outAmount", "0"}}), "Buy quote returned 0 tokens"},
        {"malformed", OrderAnswer::body("{\"outAmount\":"), "syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.then_order(c.answer);
        auto spread = check();
        ASSERT_FALSE(spread);
        // Only a part of the text is compared, which leaves room for words around the cause.
        EXPECT_THAT(spread.error(), HasSubstr(c.error));
    }
}

TEST_F(SpreadCheckTest, ASlowQuoteEndsAtTheRequestLimitAndABadMintAsksNothing) {
    // Keeps the test short, since this limit is waited out in real time.
    timeout_ = 200ms;
    service_.then_order(OrderAnswer::slow());
    auto slow = check();
    ASSERT_FALSE(slow);
    EXPECT_THAT(slow.error(), HasSubstr("timed out"));
    // The question mark would start or extend a query if the mint were put into the address
    // unchecked.
    auto bad_mint = check(0.01, "mint?x=1");
    ASSERT_FALSE(bad_mint);
    EXPECT_THAT(bad_mint.error(), HasSubstr("Invalid mint address"));
    // Only the slow quote reached the service; the bad mint was refused before a request was made.
    EXPECT_EQ(service_.orders().size(), 1u);
}

// The text is compared and not the parsed object, because parsing would lose the order of the
// keys. A spread of 9 also settles the verdict and the recommendation, and whole numbers in
// floating fields are written as -4.0 or 9.0.
TEST(SpreadReportTest, TheReportListsItsKeysSorted) {
    SpreadAnalysis a;
    a.spread_percent = 9.0;
    a.loss_sol = 0.0009;
    a.test_amount_sol = 0.01;
    a.tokens_from_buy = 42;
    a.estimated_sol_from_sell = 0.0091;
    a.buy_price_impact = -4;
    a.sell_price_impact_estimated = 4;
    a.is_acceptable = true;
    EXPECT_EQ(core::dump_json(spread_report(a, "M")),
              R"({"analysis":{"buy_price_impact":-4.0,"estimated_sol_from_sell":0.0091,"is_acceptable":true,)"
              R"("loss_sol":0.0009,"sell_price_impact_estimated":4.0,"spread_percent":9.0,"tokens_from_buy":42},)"
              R"("recommendation":"ACCEPTABLE - Safe to trade with normal risk management","success":true,)"
              R"("test_amount_sol":0.01,"token_mint":"M","verdict":"ACCEPTABLE_NORMAL_SPREAD"})");
}

}  // namespace
}  // namespace vexarin::swap
