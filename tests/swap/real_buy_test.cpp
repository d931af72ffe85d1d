// The real buy: its preconditions, the spread gate and what it records, the
// fee of the holdings tier, the swap and the balance refresh after it.
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "swap/real_buy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_operations.hpp"
#include "real_trade_fixture.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"

namespace vexarin::swap::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::OrderAnswer;
using nlohmann::json;
using Kind = BuyAttemptResult::Kind;

class RealBuyTest : public RealTradeTest {
protected:
    core::Result<core::Json> buy(double amount = 0.01, bool skip = false) {
        const RealTradeServices s = services();
        return drive(execute_real_buy_trade(s, {kTestMint, "FROG", "Frog", amount, 0.0000001, skip}));
    }

    void set_spread_limit(double limit) {
        model::GlobalTradingConfig config;
        config.max_spread_percentage = limit;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
    }

    std::optional<std::string> stored(const std::string& key) {
        auto value = run(database_pool::get_config(*pool_, key));
        return value ? *value : std::nullopt;
    }
};

TEST_F(RealBuyTest, ABuyPassesTheGateSwapsAtTheTierFeeAndRefreshesTheBalance) {
    service_.then_order(OrderAnswer::order({{"priceImpact", 1.5}, {"feeBps", 100}}));  // the spread quote: 5 %
    auto result = buy(0.01);
    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(core::dump_json(*result), StartsWith(R"({"details":{"execution":{)"));
    EXPECT_EQ((*result)["provider"], "Jupiter Ultra API v3");
    EXPECT_EQ((*result)["success"], true);
    EXPECT_EQ((*result)["signature"], service_.last_signature());
    EXPECT_EQ(result->size(), 4u);
    EXPECT_EQ((*result)["details"]["execution"]["totalInputAmount"], "10000000");
    EXPECT_EQ((*result)["details"]["order"]["feeBps"], 100);

    const auto orders = service_.orders();
    ASSERT_EQ(orders.size(), 2u);  // the quote-only check, then the order
    EXPECT_FALSE(orders[0].query_param("referralFee"));
    EXPECT_EQ(orders[1].query_param("referralFee"), "80");  // 10,000,000 tokens: 1 %
    EXPECT_EQ(orders[1].query_param("amount"), "10000000");
    EXPECT_EQ(service_.executes().size(), 1u);
    EXPECT_THAT(service_.execute_faults(), ::testing::IsEmpty());
    EXPECT_TRUE(attempts_->results.empty());  // a passed gate records nothing

    // The fee read, then the refresh's read; the refreshed balance is the real mode's.
    EXPECT_EQ(balance_reads_, (std::vector<std::string>{wallet_.public_key, wallet_.public_key}));
    EXPECT_EQ(stored("initial_balance_real"), "2.25");
    EXPECT_EQ(target_->recalculations, 1);
    EXPECT_EQ(target_->announcements, 1);
}

TEST_F(RealBuyTest, ASkippedGateAsksNoQuote) {
    auto result = buy(0.0000000015, true);
    ASSERT_TRUE(result) << result.error();
    const auto orders = service_.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].query_param("amount"), "1");
}

TEST_F(RealBuyTest, TheGateHoldsTheSpreadAgainstTheConfiguredLimit) {
    struct Case {
        const char* name;
        std::optional<double> limit;  // none: no configuration stored
        json quote;
        std::string error;  // "" passes
        std::optional<Kind> recorded;
    };
    const std::vector<Case> cases = {
        {"equal to the limit passes", 9.0, {{"priceImpact", 4}, {"feeBps", 50}}, "", std::nullopt},
        {"above the default limit", std::nullopt, {{"priceImpact", 5.5}, {"feeBps", 0}},
         "🚫 TRADE BLOCKED: Spread (11.00%) exceeds configured threshold (10.0%). You would lose 0.001100 SOL "
         "(11.00%) instantly. Token has poor liquidity or is on bonding curve.",
         Kind::spread_fail},
        {"above a configured limit", 4.5, {{"priceImpact", 1.5}, {"feeBps", 100}},
         "🚫 TRADE BLOCKED: Spread (5.00%) exceeds configured threshold (4.5%). You would lose 0.000500 SOL "
         "(5.00%) instantly. Token has poor liquidity or is on bonding curve.",
         Kind::spread_fail},
        {"no route", std::nullopt, {{"errorCode", 3}, {"errorMessage", "No routes found"}},
         "🚫 TRADE BLOCKED: Spread check failed (Jupiter buy quote error: No routes found). Will not trade without "
         "spread verification.",
         Kind::error},
        {"zero tokens", std::nullopt, {{"outAmount", "0"}},
         "🚫 TRADE BLOCKED: Spread check failed (Buy quote returned 0 tokens). Will not trade without spread "
         "verification.",
         Kind::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limit) {
            set_spread_limit(*c.limit);
        } else {
            side().exec("DELETE FROM global_trading_config");
            database_pool::test::forget_cached_answers(*pool_);
        }
        attempts_->results.clear();
        const std::size_t executes_before = service_.executes().size();
        service_.then_order(OrderAnswer::order(c.quote));
        auto result = buy(0.01);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
            EXPECT_EQ(service_.executes().size(), executes_before + 1);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_EQ(service_.executes().size(), executes_before);
        }
        ASSERT_EQ(attempts_->results.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(attempts_->results[0].kind, *c.recorded);
            EXPECT_EQ(attempts_->mints[0], kTestMint);
        }
    }
    EXPECT_THAT(service_.execute_faults(), ::testing::IsEmpty());
}

TEST_F(RealBuyTest, ARateLimitedQuoteBlocksTheBuyAndPausesTheTracker) {
    service_.then_order(OrderAnswer::status(429, R"({"error":"Rate limit exceeded"})"));
    auto result = buy();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "🚫 TRADE BLOCKED: Jupiter API rate limited (429). System will pause for 2 minutes.");
    ASSERT_EQ(attempts_->results.size(), 1u);
    EXPECT_EQ(attempts_->results[0].kind, Kind::rate_limited);
    EXPECT_EQ(service_.orders().size(), 1u);

    // A spread above the limit records the spread itself.
    service_.then_order(OrderAnswer::order({{"priceImpact", 10}, {"feeBps", 0}}));
    ASSERT_FALSE(buy());
    ASSERT_EQ(attempts_->results.size(), 2u);
    EXPECT_EQ(attempts_->results[1].kind, Kind::spread_fail);
    EXPECT_DOUBLE_EQ(attempts_->results[1].spread_percent, 20.0);
}

TEST_F(RealBuyTest, PreconditionsFailInTheirOrderBeforeAnyRequest) {
    struct Case {
        const char* name;
        bool pool;
        bool private_key;
        bool public_key;
        double amount;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no pool, locked, no amount", false, false, false, 0.0, "Database pool not available"},
        {"locked, no amount", true, false, false, 0.0, "Private key required - wallet must be unlocked"},
        {"public key only", true, false, true, 1.0, "Private key required - wallet must be unlocked"},
        {"private key only", true, true, false, 1.0, "Public key required - wallet must be unlocked"},
        {"zero", true, true, true, 0.0, "Amount must be positive"},
        {"negative", true, true, true, -1.0, "Amount must be positive"},
        {"not a number", true, true, true, std::nan(""), "Amount must be positive"},
        // Truncated to lamports it is 0: a swap of nothing that would still pay its fee.
        {"below one lamport", true, true, true, 5e-10,
         "Amount 0.0000000005 SOL is below 1 lamport, the least a swap trades: nothing ordered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool_available_ = c.pool;
        keys_->secret_cached = c.private_key;
        keys_->address_cached = c.public_key;
        auto result = buy(c.amount);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_TRUE(balance_reads_.empty());
}

// Saving takes the wallet key as base58 of 64 or 32 bytes or as a JSON array
// of either: a buy signs with every form, as the wallet's own address.
TEST_F(RealBuyTest, EveryKeyFormSavingTakesSigns) {
    const std::string pair = wallet_.keypair_base58;
    const auto bytes = solana::decode_base58_key(pair);
    ASSERT_TRUE(bytes);
    const auto json_of = [](std::span<const std::uint8_t> b) {
        std::string text = "[";
        for (std::size_t i = 0; i < b.size(); ++i) text += (i ? ", " : "") + std::to_string(b[i]);
        return text + "]";
    };
    const std::span<const std::uint8_t> all = bytes->bytes();
    const std::string forms[] = {pair, solana::encode_base58(all.first(32)), " " + json_of(all) + "\n",
                                 json_of(all.first(32))};
    for (const std::string& form : forms) {
        SCOPED_TRACE(form.substr(0, 6));
        keys_->secret = form;
        service_.then_order(OrderAnswer::order({{"priceImpact", 1.5}, {"feeBps", 100}}));
        auto result = buy(0.01);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["signature"], service_.last_signature());
        EXPECT_THAT(service_.execute_faults(), ::testing::IsEmpty());
    }
    EXPECT_EQ(service_.executes().size(), 4u);
}

TEST_F(RealBuyTest, AnUnreadableHoldingChargesTheBaseFee) {
    balance_ = core::Error{"No RPC endpoints configured. Please add Helius or QuickNode RPC URL in settings."};
    auto result = buy(0.01, true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(service_.orders()[0].query_param("referralFee"), "100");
    // The refresh after the swap failed too, which changes nothing of the answer.
    EXPECT_EQ(stored("initial_balance_real"), "0.0");
    EXPECT_EQ(target_->announcements, 0);
}

TEST_F(RealBuyTest, ASwapThatFailsAnswersItsTextAndRefreshesNothing) {
    struct Case {
        OrderAnswer order;
        std::string error;
    };
    const std::vector<Case> cases = {
        {OrderAnswer::order({{"errorCode", 1}, {"errorMessage", "Insufficient SOL"}}), "JUPITER_ERROR_1: Insufficient SOL"},
        {OrderAnswer::status(429, "slow down"), "Order request failed: HTTP 429 Too Many Requests - slow down"},
        {OrderAnswer::order({{"transaction", nullptr}}), "Jupiter Ultra API error: No transaction returned from order"},
        {OrderAnswer::foreign_fee_payer(), "Jupiter Ultra API error: Refused to sign swap transaction: "},
    };
    for (const Case& c : cases) {
        service_.then_order(c.order);
        auto result = buy(0.01, true);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), StartsWith(c.error));
    }
    EXPECT_TRUE(service_.executes().empty());
    EXPECT_TRUE(attempts_->results.empty());
    EXPECT_EQ(target_->announcements, 0);
}

}  // namespace
}  // namespace vexarin::swap::test
