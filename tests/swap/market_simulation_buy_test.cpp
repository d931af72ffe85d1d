// The simulation buy against the loopback market that a user runs the agent
// on offline: the spread gate, the quote, the swap build, the provider's
// simulation and the token's decimals all come from the market's fakes, and
// the buy comes out at the market's own price with the market's fee.
#include <gtest/gtest.h>

#include <string>

#include "fees/simulation_signing.hpp"
#include "real_trade_fixture.hpp"
#include "support/market_fakes.hpp"
#include "swap/simulation_buy.hpp"

namespace vexarin::swap::test {
namespace {

class MarketSimulationBuyTest : public RealTradeTest {
protected:
    SimulationBuyServices market_services() {
        SimulationBuyServices s;
        s.pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        // One aggregator address for the swap service and the quote API, as
        // JUPITER_API_URL gives both.
        s.ultra_client = [this] {
            net::HttpClientOptions options;
            options.total_timeout = std::chrono::seconds(5);
            return std::make_shared<const JupiterUltraClient>(market_.aggregator_url(),
                                                              std::make_shared<const net::HttpClient>(options));
        };
        s.quote_client = [this] {
            return std::make_shared<const QuoteClient>(market_.aggregator_url(), [](std::string_view) {});
        };
        s.fee_calculator = [this] {
            fees::FeeServices f;
            f.load_settings = [this] {
                return core::Result<fees::SettingsValues>(fees::SettingsValues{{"HELIUS_RPC_URL", market_.rpc_url()}});
            };
            f.tables = tables_.get();
            f.simulation_stats = &stats_;
            f.print = [](std::string_view) {};
            return fees::DynamicFeeCalculator(std::move(f));
        };
        return s;
    }

    core::Result<core::Json> buy(const std::string& mint, double amount_sol) {
        const SimulationBuyServices s = market_services();
        return drive(execute_simulation_buy_trade(s, {mint, "MKT", "Market token", amount_sol, 0.0}));
    }

    testing::MarketFakes market_{{.tokens = 4, .trades_per_second = 0, .seed = 17}};
    std::unique_ptr<fees::FeeTables> tables_ = std::make_unique<fees::FeeTables>(refresh_clock_);
    fees::SimulationFeeStats stats_;
};

TEST_F(MarketSimulationBuyTest, ABuyComesOutAtTheMarketsPriceWithTheMarketsFee) {
    const testing::FakeToken& token = market_.feed().tokens()[3];
    const double price = *market_.feed().price_of(token.mint);
    auto bought = buy(token.mint, 0.05);
    ASSERT_TRUE(bought) << bought.error();

    const std::uint64_t units = *testing::market::swap_out_amount(true, 50'000'000, price);
    const core::Json& values = (*bought)["calculated_values"];
    EXPECT_EQ((*bought)["jupiter_quote"]["out_amount"], std::to_string(units));
    EXPECT_DOUBLE_EQ(values["tokens_bought"].get<double>(), static_cast<double>(units) / 1e6);
    // The price paid is the market's, raised by the buy's own impact alone.
    const double impact = testing::market::price_impact_percent(0.05) / 100;
    EXPECT_NEAR(values["effective_price"].get<double>() / (price / (1 - impact)), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(values["helius_fee_sol"].get<double>(),
                     static_cast<double>(testing::market::kSignatureFeeLamports + testing::market::kPriorityFeeLamports) /
                         1e9);
    EXPECT_TRUE((*bought)["helius_simulation"]["err"].is_null()) << "the simulation itself succeeded";

    // Each peer was asked once, the spread by the simulation wallet.
    ASSERT_EQ(market_.swap_service().orders().size(), 1u);
    EXPECT_EQ(market_.swap_service().orders()[0].query_param("taker"), std::string(fees::SIMULATION_WALLET_PUBLIC_KEY));
    EXPECT_EQ(market_.quote_api().requests(testing::QuoteApiFake::Route::quote).size(), 1u);
    EXPECT_EQ(market_.quote_api().requests(testing::QuoteApiFake::Route::swap).size(), 1u);
    EXPECT_EQ(market_.rpc().calls("simulateTransaction").size(), 1u);
    EXPECT_EQ(market_.rpc().calls("getTokenSupply").size(), 1u);
}

// A mint the market does not list has no route: the spread gate stops the
// buy before anything is quoted.
TEST_F(MarketSimulationBuyTest, AMintTheMarketDoesNotListIsBlockedAtTheSpreadGate) {
    auto bought = buy("7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr", 0.05);
    ASSERT_FALSE(bought);
    EXPECT_NE(bought.error().find("SIMULATION BLOCKED: Spread check failed"), std::string::npos) << bought.error();
    EXPECT_NE(bought.error().find("Could not find any route"), std::string::npos) << bought.error();
    EXPECT_TRUE(market_.quote_api().requests(testing::QuoteApiFake::Route::quote).empty());
}

}  // namespace
}  // namespace vexarin::swap::test
