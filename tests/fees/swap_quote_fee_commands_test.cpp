// The swap-quote fee commands through the router: a buy priced by a
// simulated swap (and saying so, and when), the estimates from the stored
// fee settings when the simulation fails, a sell priced at the token's stored
// price, the preview's fallback to the plain calculator, and the error texts,
// against the loopback provider and the scripted aggregator on a temporary
// database.
#include "fees/swap_quote_fee_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/token_metadata_store.hpp"
#include "fee_command_bench.hpp"
#include "model/token_records.hpp"

namespace vexarin::fees::test {
namespace {

using core::Json;
using ::vexarin::testing::RpcAnswer;

constexpr std::int64_t kNow = 1'765'800'000'000;
constexpr TradingFees kStored{0.0002, 0.00002, 7.0};

class SwapQuoteFeeCommandsTest : public FeeCommandBench {
protected:
    SwapQuoteFeeCommandsTest() {
        helius.answer("getTokenSupply", RpcAnswer::result({{"value", {{"amount", "1"}, {"decimals", 6}}}}));
        quotes->swap = SimulationSwap{base64_of(sample_transaction(1)), std::nullopt, 300000, false};
        SwapQuoteFeeServices services;
        services.settings_pool = pool_lookup();
        services.app_pool = [this]() -> core::Task<std::optional<std::shared_ptr<database_pool::DatabasePool>>> {
            ++app_lookups_;
            bool present = app_present_;
            if (!app_answers_.empty()) {
                present = app_answers_.front();
                app_answers_.erase(app_answers_.begin());
            }
            if (!present) co_return std::nullopt;
            co_return pool_;
        };
        services.calculator = [this] { return calculator(); };
        services.price = [this](const std::string&) { return live_price_; };
        services.now_millis = [] { return kNow; };
        register_swap_quote_fee_commands(router_, std::move(services));
    }

    void simulation_reports_fee(std::uint64_t lamports, std::uint64_t priority_lamports) {
        helius.answer("simulateTransaction", RpcAnswer::result({{"value", {{"err", nullptr},
                                                                           {"fee", lamports},
                                                                           {"prioritizationFee", priority_lamports},
                                                                           {"logs", {"Program log: ok"}}}}}));
    }
    void quote_fails() { quotes->quote = core::Error{"Jupiter API error 503 Service Unavailable: busy"}; }

    void store_token(const std::string& mint) {
        auto db = database::Database::open(home_.path() / "vexarin.db");
        ASSERT_TRUE(db) << db.error();
        model::TokenMetadata token;
        token.mint = mint;
        token.name = "Token";
        token.symbol = "TOK";
        token.fetched_at = kNow;
        auto stored = database::insert_token_metadata(*db, token);
        ASSERT_TRUE(stored) << stored.error();
    }

    static Json args(bool buy, double amount = 1.0) {
        return {{"mint", kTokenMint}, {"amountSol", amount}, {"isBuy", buy}};
    }

    std::optional<double> live_price_;  // the token cache's price
    bool app_present_ = true;
    std::vector<bool> app_answers_;  // answers of the next lookups, before app_present_
    int app_lookups_ = 0;
};

void expect_fields(const Json& got, const Json& want) {
    for (const auto& [key, value] : want.items()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(got.contains(key)) << got;
        if (value.is_number_float()) {
            EXPECT_DOUBLE_EQ(got.at(key).get<double>(), value.get<double>());
        } else {
            EXPECT_EQ(got.at(key), value);
        }
    }
}

TEST_F(SwapQuoteFeeCommandsTest, ASimulatedBuySaysItsFeesWereMeasuredAndWhen) {
    simulation_reports_fee(205000, 200000);
    const auto answer = reply("calculate_trade_fees_with_jupiter", args(true));
    ASSERT_TRUE(answer.ok) << answer.text;
    expect_fields(testing::reply_json(answer), {{"input_amount_sol", 1.0},
                                                {"gross_amount_sol", 1.0},
                                                {"vexarin_platform_fee_sol", 0.005},
                                                {"priority_fee_sol", 0.0002},
                                                {"network_fee_sol", 0.000005},
                                                {"total_fees_sol", 0.005205},
                                                {"net_amount_sol", 0.994795},
                                                {"fee_source", "simulation"},
                                                {"measured_at", kNow}});
    EXPECT_NE(answer.text.find(R"("effective_price":)"), std::string::npos);
    EXPECT_NE(answer.text.find(R"(,"fee_source":"simulation","measured_at":1765800000000})"), std::string::npos)
        << answer.text;
    ASSERT_EQ(quotes->asked.size(), 1u);
    EXPECT_EQ(quotes->asked[0].side, "buy");
    EXPECT_EQ(quotes->asked[0].slippage_bps, 100u);  // 1 %, whatever the settings say
}

TEST_F(SwapQuoteFeeCommandsTest, AFailedBuySimulationGivesTheSettingsEstimate) {
    store_fee_settings(kStored);
    struct Case {
        const char* name;
        std::function<void()> script;
        Json want;
    };
    // Whatever slippage the settings hold, the estimate takes 1 % of the net.
    const double net = 1.0 - (0.005 + 0.0002 + 0.00002);
    const Json estimate = {{"input_amount_sol", 1.0},
                           {"gross_amount_sol", 1.0},
                           {"vexarin_platform_fee_sol", 0.005},
                           {"priority_fee_sol", 0.0002},
                           {"network_fee_sol", 0.00002},
                           {"slippage_impact_sol", net / 100.0},
                           {"total_fees_sol", 0.00522},
                           {"net_amount_sol", net},
                           {"effective_price", 0.0},
                           {"fee_source", "settings"},
                           {"measured_at", nullptr}};
    const std::vector<Case> cases = {
        {"the quote fails", [this] { quote_fails(); }, estimate},
        {"the simulation wallet has no account for the token",
         [this] {
             quotes->quote = SimulationQuote{Json{{"route", "fixture"}}, "1000000000", "1500000", "1.5"};
             helius.answer("simulateTransaction",
                           RpcAnswer::result({{"value", {{"err", {{"InstructionError", {3, "AccountNotFound"}}}}}}}));
         },
         estimate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        for (const char* command : {"calculate_trade_fees_with_jupiter", "preview_trade_fees"}) {
            SCOPED_TRACE(command);
            expect_fields(call(command, args(true)), c.want);
        }
    }
    // A buy never looks for the token; each case reached the aggregator.
    EXPECT_EQ(app_lookups_, 0);
    EXPECT_EQ(quotes->asked.size(), 4u);
    EXPECT_EQ(quotes->builds.size(), 2u);  // only the second case's quotes were built into swaps
}

TEST_F(SwapQuoteFeeCommandsTest, TheTokensDecimalsChangeNothing) {
    simulation_reports_fee(205000, 200000);
    const std::string plain = reply("calculate_trade_fees_with_jupiter", args(true)).text;
    for (int decimals : {0, 6, 9, 255}) {
        SCOPED_TRACE(decimals);
        Json with = args(true);
        with["tokenDecimals"] = decimals;
        EXPECT_EQ(reply("calculate_trade_fees_with_jupiter", with).text, plain);
    }
    Json too_many = args(true);
    too_many["tokenDecimals"] = 256;
    const auto refused = reply("calculate_trade_fees_with_jupiter", too_many);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text.rfind(shell::invalid_args_text("calculate_trade_fees_with_jupiter", "tokenDecimals", ""), 0),
              0u)
        << refused.text;
}

TEST_F(SwapQuoteFeeCommandsTest, ASellWithoutItsTokenIsRefusedBeforeAnyQuote) {
    struct Case {
        const char* name;
        bool app;
        const char* error;
    };
    const Case cases[] = {
        {"no application object", false, "error: Application not initialized"},
        {"a token the store does not hold", true, "error: Token not found in database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_present_ = c.app;
        for (const char* command : {"calculate_trade_fees_with_jupiter", "preview_trade_fees"}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(call(command, args(false)), c.error);
        }
    }
    EXPECT_TRUE(quotes->asked.empty());
}

// The stored record's price is 0 for a token the feed follows: the sale is
// priced at the live price the token cache holds.
TEST_F(SwapQuoteFeeCommandsTest, ASellIsPricedAtTheCachesLivePrice) {
    store_fee_settings(kStored);
    store_token(kTokenMint);
    quote_fails();
    live_price_ = 0.0004;
    const auto answer = reply("calculate_trade_fees_with_jupiter", args(false, 2.0));
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json got = testing::reply_json(answer);
    EXPECT_GT(got.at("gross_amount_sol").get<double>(), 1.9);
    EXPECT_GT(got.at("effective_price").get<double>(), 0.0);
    // 2 SOL worth at 0.0004: 5,000 tokens of 6 decimals.
    ASSERT_EQ(quotes->asked.size(), 1u);
    EXPECT_EQ(quotes->asked[0].side, "sell");
    EXPECT_EQ(quotes->asked[0].token_amount, 5'000'000'000u);

    // Without any price there is nothing to sell: a clear error, no quote.
    live_price_.reset();
    for (const char* command : {"calculate_trade_fees_with_jupiter", "preview_trade_fees"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, args(false, 2.0)), "error: " + std::string(TOKEN_PRICE_NOT_AVAILABLE));
    }
    EXPECT_EQ(quotes->asked.size(), 1u);
}

TEST_F(SwapQuoteFeeCommandsTest, ThePreviewFallsBackToTheCalculatorAtTheCurrentPrice) {
    store_fee_settings(kStored);
    store_token(kTokenMint);
    live_price_ = 0.0004;
    // The priced sell finds no application; by the fallback's own look it is there.
    app_answers_ = {false, true};
    const auto answer = reply("preview_trade_fees", args(false, 2.0));
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json got = testing::reply_json(answer);
    expect_fields(got, {{"input_amount_sol", 0.0}, {"fee_source", "settings"}, {"measured_at", nullptr}});
    EXPECT_GT(got.at("gross_amount_sol").get<double>(), 1.9);
    EXPECT_GT(got.at("effective_price").get<double>(), 0.0);
    EXPECT_EQ(app_lookups_, 2);
    EXPECT_TRUE(quotes->asked.empty());
}

TEST_F(SwapQuoteFeeCommandsTest, ArgumentsAreCheckedByTheRouter) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"calculate_trade_fees_with_jupiter", {{"amountSol", 1}, {"isBuy", true}}, "mint"},
        {"calculate_trade_fees_with_jupiter", {{"mint", kTokenMint}, {"amountSol", "1"}, {"isBuy", true}}, "amountSol"},
        {"calculate_trade_fees_with_jupiter",
         {{"mint", kTokenMint}, {"amountSol", 1}, {"isBuy", true}, {"tokenDecimals", -1}},
         "tokenDecimals"},
        {"preview_trade_fees", {{"mint", kTokenMint}, {"amountSol", 1}}, "isBuy"},
        {"preview_trade_fees", {{"mint", 5}, {"amountSol", 1}, {"isBuy", false}}, "mint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + core::dump_json(c.args));
        const auto answer = reply(c.command, c.args);
        EXPECT_FALSE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text.rfind(shell::invalid_args_text(c.command, c.key, ""), 0), 0u) << answer.text;
    }
    EXPECT_TRUE(quotes->asked.empty());
}

}  // namespace
}  // namespace vexarin::fees::test
