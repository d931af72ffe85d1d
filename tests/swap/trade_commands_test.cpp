// The swap commands through the router: the real trades never take a key
// from the page nor move money without manual trading, the spread command's
// report and refusals.
#include "swap/trade_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/log.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/seeded_pool.hpp"
#include "real_trade_fixture.hpp"
#include "swap/manual_trading.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"

namespace vexarin::swap::test {
namespace {

using ::testing::HasSubstr;
using testing::OrderAnswer;
using nlohmann::json;

class TradeCommandsTest : public RealTradeTest {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        router_.set_executor(io_.get_executor());
    }

    core::Json call(const std::string& command, json args) {
        if (router_.size() == 0) register_trade_commands(router_, services());
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, refresh_clock_, std::move(request)));
    }

    shell::CommandRouter router_;
};

// The page's real buy and sale are manual trading's to carry out (its own
// tests drive them to the chain): until manual trading is plugged in they
// send nothing, and the keys a page may still send are wiped and never logged.
TEST_F(TradeCommandsTest, TheRealTradeCommandsSendNothingWithoutManualTrading) {
    model::GlobalTradingConfig global;
    global.trading_mode = "real";
    ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{global})));
    database_pool::test::put_trade(side(), "real-7", {{"mint", std::string(kTestMint)}, {"mode", std::string("real")},
                                                      {"remaining_token_amount", 3.0}});
    database_pool::test::forget_cached_answers(*pool_);
    const SwapWallet stranger = make_swap_wallet(9);
    core::LogCapture log;
    const json keys = {{"privateKey", stranger.keypair_base58}, {"publicKey", stranger.public_key}};
    json buy = {{"mint", kTestMint}, {"symbol", "FROG"}, {"name", "Frog"}, {"amountSol", 0.01},
                {"currentPrice", 1e-7}, {"skipSpreadCheck", true}};
    buy.update(keys);
    json sell = {{"mint", kTestMint}, {"symbol", "FROG"},     {"name", "Frog"},
                 {"amountTokens", 3}, {"currentPrice", 1e-7}, {"tradeId", "real-7"}};
    sell.update(keys);
    for (const auto& [command, args] : {std::pair{"execute_real_buy_trade", buy}, {"execute_real_sell_trade", sell}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, args), "error: " + std::string(MANUAL_TRADING_NOT_AVAILABLE));
        EXPECT_TRUE(router_.carries_secrets(command));
    }
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_FALSE(log.contains(stranger.keypair_base58));
}

TEST_F(TradeCommandsTest, TheSpreadCommandReportsOrRefuses) {
    service_.then_order(OrderAnswer::order({{"priceImpact", -4}, {"feeBps", 50}}));
    const core::Json report = call("test_token_spread_analysis", {{"mint", kTestMint}});
    ASSERT_TRUE(report.is_object()) << report;
    EXPECT_EQ(report["test_amount_sol"], 0.01);
    EXPECT_EQ(report["token_mint"], kTestMint);
    EXPECT_EQ(report["verdict"], "ACCEPTABLE_NORMAL_SPREAD");
    EXPECT_EQ(report["analysis"]["tokens_from_buy"], 35210455129u);
    EXPECT_EQ(service_.orders()[0].query_param("amount"), "10000000");

    service_.then_order(OrderAnswer::status(503, "maintenance"));
    EXPECT_EQ(call("test_token_spread_analysis", {{"mint", kTestMint}, {"testAmountSol", 0.5}}),
              "error: Spread analysis failed: Buy quote failed: maintenance");

    keys_->address_cached = false;
    EXPECT_EQ(call("test_token_spread_analysis", {{"mint", kTestMint}, {"testAmountSol", nullptr}}),
              "error: Wallet must be unlocked for spread check");
    EXPECT_EQ(service_.orders().size(), 2u);
}

// The spread test asks the swap service for a quote of the amount given: one
// below 0, or one that is no number, used to go out as a quote for 0 lamports.
// It is refused with the argument's name and nothing is asked.
TEST_F(TradeCommandsTest, TheSpreadCommandRefusesAnAmountBelowZeroOrNotFinite) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double amount;
        const char* shown;
    } cases[] = {{-1.0, "-1"}, {-0.01, "-0.01"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                 {kInf, "inf"}, {-kInf, "-inf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(call("test_token_spread_analysis", {{"mint", kTestMint}, {"testAmountSol", c.amount}}),
                  std::string("error: Invalid testAmountSol: ") + c.shown + " (it must be a number, 0 or more)");
    }
    EXPECT_TRUE(service_.orders().empty()) << "no quote asked for";
}

}  // namespace
}  // namespace vexarin::swap::test
