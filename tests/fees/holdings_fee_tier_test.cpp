// The holdings fee tier: the tier edges, the holding read from a balance
// answer, the token grouping, and the front end's command.
#include "fees/holdings_fee_tier.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "fees/fee_commands.hpp"

namespace vexarin::fees {
namespace {

using nlohmann::json;

// The rate starts at 100 basis points and drops by 10 at every 5,000,000 tokens until it stays at
// 50 from 25,000,000 on. The table takes the last holding below and the first holding at each
// edge, so an edge moved by one token fails.
TEST(HoldingsFeeTierTest, EachTierStartsAtItsHolding) {
    struct Case {
        std::uint64_t holdings;
        std::uint64_t fee_bps;
    };
    const std::vector<Case> cases = {
        {0, 100},          {4'999'999, 100},  {5'000'000, 90},         {9'999'999, 90},
        {10'000'000, 80},  {14'999'999, 80},  {15'000'000, 70},        {19'999'999, 70},
        {20'000'000, 60},  {24'999'999, 60},  {25'000'000, 50},        {2'000'000'000, 50},
        {UINT64_MAX, 50},
    };
    for (const Case& c : cases) {
        const HoldingsFeeInfo info = fee_info(c.holdings);
        EXPECT_EQ(info.fee_bps, c.fee_bps) << c.holdings;
        EXPECT_EQ(info.fee_percentage, static_cast<double>(c.fee_bps) / 100.0) << c.holdings;
        EXPECT_EQ(info.holdings, c.holdings);
    }
    EXPECT_EQ(fee_info(0).holding_percentage, 0.0);
    // The percentage is a share of 1,000,000,000 tokens: 25,000,000 are 2.5 %. It is not capped,
    // so twice that base gives 200.
    EXPECT_EQ(fee_info(25'000'000).holding_percentage, 2.5);
    EXPECT_EQ(fee_info(2'000'000'000).holding_percentage, 200.0);
    // The logging variant must choose the same tier as the plain function.
    EXPECT_EQ(get_fee_info_with_logs(10'000'000, "sell").fee_bps, 80u);
}

// Commas are counted from the right, so the first group may have one to three digits and exactly
// three digits get no comma.
TEST(HoldingsFeeTierTest, TokensAreGroupedByThousands) {
    EXPECT_EQ(format_tokens(0), "0");
    EXPECT_EQ(format_tokens(100), "100");
    EXPECT_EQ(format_tokens(999), "999");
    EXPECT_EQ(format_tokens(1000), "1,000");
    EXPECT_EQ(format_tokens(1234567), "1,234,567");
    EXPECT_EQ(format_tokens(25000000), "25,000,000");
    EXPECT_EQ(format_tokens(UINT64_MAX), "18,446,744,073,709,551,615");
}

// The JSON library stores the plain int 12 as a signed integer, so a non-negative signed value
// must count as well. Floats do not, even when whole like 12.0, and neither do text, negatives or
// a missing field; they give 0, which means the highest fee.
TEST(HoldingsFeeTierTest, OnlyAnUnsignedIntegerHoldingCounts) {
    EXPECT_EQ(holding_of_balance(json{{"vexarin_tokens", 12}}), 12u);
    EXPECT_EQ(holding_of_balance(json{{"vexarin_tokens", 1.5}}), 0u);
    EXPECT_EQ(holding_of_balance(json{{"vexarin_tokens", 12.0}}), 0u);
    EXPECT_EQ(holding_of_balance(json{{"vexarin_tokens", -3}}), 0u);
    EXPECT_EQ(holding_of_balance(json{{"vexarin_tokens", "12"}}), 0u);
    EXPECT_EQ(holding_of_balance(json{{"sol_balance", 1}}), 0u);
    // An answer that is not an object has no fields to look up and must also give 0.
    EXPECT_EQ(holding_of_balance(json::array()), 0u);
}

class FeeCommandTest : public ::testing::Test {
protected:
    core::Result<core::Json> ask(std::string key) {
        asio::io_context io;
        auto outcome = core::test::spawn(io, get_current_vexarin_fee(reader_, std::move(key)));
        // Runs the command to its end on a context of its own, so the outcome is filled before the
        // next line takes it.
        io.run();
        return std::move(*outcome->value);
    }

    int reads_ = 0;
    std::string read_key_;
    core::Result<core::Json> answer_ = core::Json{{"sol_balance", 1.5}, {"vexarin_tokens", 15'000'000}};
    // Reads answer_ through this at each call, so a test can change the answer between two
    // questions. It also records the key and counts the reads.
    wallet::BalanceReader reader_ = [this](std::string key) -> core::Task<core::Result<core::Json>> {
        ++reads_;
        read_key_ = key;
        co_return answer_;
    };
};

TEST_F(FeeCommandTest, AnswersTheTierOfTheWalletsHolding) {
    auto reply = ask(" Key ");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(core::dump_json(*reply),
              R"({"fee_bps":70,"fee_percentage":0.7,"holding_percentage":1.5,"user_tokens":15000000})");
    EXPECT_EQ(read_key_, " Key ");  // untrimmed

    // A fractional holding is no error: it counts as 0 tokens and gets the full 100 basis points.
    answer_ = core::Json{{"sol_balance", 1.5}, {"vexarin_tokens", 1.5}};
    auto fractional = ask("Key");
    ASSERT_TRUE(fractional);
    EXPECT_EQ((*fractional)["fee_bps"], 100);

    // The reader's error must reach the caller word for word.
    answer_ = core::Error{"All RPC endpoints failed. Last error: HTTP 503"};
    auto failed = ask("Key");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "All RPC endpoints failed. Last error: HTTP 503");
}

// A key of nothing but spaces is refused before the reader is called, hence 0 reads. A key with
// spaces around it passes on as it is.
TEST_F(FeeCommandTest, ABlankKeyAsksNothing) {
    auto reply = ask("   ");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Public key cannot be empty");
    EXPECT_EQ(reads_, 0);
}

}  // namespace
}  // namespace vexarin::fees
