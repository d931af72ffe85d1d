// The process's record of the swaps it signed: what is known as sent, the
// bound, the trade a sale names, and the sales under way; and that the real
// sell fills it: the signature it sent, with its trade, and the trade marked
// as selling while the swap runs.
#include "database_pool/pool.hpp"
#include "feed/metadata_jobs.hpp"
#include "swap/sent_signatures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database_pool/token_write_operations.hpp"
#include "real_trade_fixture.hpp"
#include "solana/transaction.hpp"
#include "swap/real_sell.hpp"

namespace vexarin::swap::test {
namespace {

using testing::ExecuteAnswer;

TEST(SentSignaturesTest, OnlyWhatWasNotedIsKnownWithItsSideMintAndTrade) {
    note_sent_swap("sig-buy", SwapSide::buy, "MintA");
    note_sent_swap("sig-sell", SwapSide::sell, "MintB", "real-7");
    EXPECT_FALSE(sent_swap("sig-other"));
    EXPECT_FALSE(sent_swap("sig-bu")) << "no prefix matches";

    auto buy = sent_swap("sig-buy");
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->side, SwapSide::buy);
    EXPECT_EQ(buy->mint, "MintA");
    EXPECT_EQ(buy->trade_id, "");

    auto sale = sent_swap("sig-sell");
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->side, SwapSide::sell);
    EXPECT_EQ(sale->mint, "MintB");
    EXPECT_EQ(sale->trade_id, "real-7");

    // Noting the signature again (a retried send) changes nothing.
    note_sent_swap("sig-sell", SwapSide::buy, "MintC", "real-8");
    EXPECT_EQ(sent_swap("sig-sell")->trade_id, "real-7");
    EXPECT_EQ(sent_swap("sig-sell")->side, SwapSide::sell);
}

TEST(SentSignaturesTest, TheNewestAreKeptUpToTheBound) {
    for (std::size_t i = 0; i <= SENT_SIGNATURES_KEPT; ++i) {
        note_sent_swap("sig-" + std::to_string(i), SwapSide::buy, "MintA");
    }
    EXPECT_FALSE(sent_swap("sig-0")) << "the oldest gave way";
    EXPECT_TRUE(sent_swap("sig-1"));
    EXPECT_TRUE(sent_swap("sig-" + std::to_string(SENT_SIGNATURES_KEPT)));
}

TEST(SentSignaturesTest, ASaleIsUnderWayWhileAnyOfItsGuardsLives) {
    EXPECT_FALSE(sell_under_way("real-1"));
    {
        SellUnderWay outer("real-1");
        EXPECT_TRUE(sell_under_way("real-1"));
        EXPECT_FALSE(sell_under_way("real-2"));
        {
            SellUnderWay inner("real-1");
            SellUnderWay moved(std::move(inner));
        }
        EXPECT_TRUE(sell_under_way("real-1")) << "the outer guard still holds it";
        SellUnderWay nothing("");
        EXPECT_FALSE(sell_under_way(""));
    }
    EXPECT_FALSE(sell_under_way("real-1"));
}

class RealSellRecordsTest : public RealTradeTest {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        model::TokenMetadata metadata;
        metadata.mint = kTestMint;
        metadata.uri = "https://ipfs.io/ipfs/frog";
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
    }

    // The signature on the transaction the sell handed to the service.
    std::string sent_signature() {
        const auto executes = service_.executes();
        EXPECT_EQ(executes.size(), 1u);
        if (executes.empty()) return {};
        const auto body = executes[0].json();
        auto tx = solana::decode_transaction_base64(body["signedTransaction"].get<std::string>());
        EXPECT_TRUE(tx);
        return tx ? tx->signatures.at(0).to_base58() : std::string();
    }
};

TEST_F(RealSellRecordsTest, TheSaleIsNotedWithItsTradeAndTheTradeIsSellingWhileTheSwapRuns) {
    // Seen from the service while the execute request is on its way.
    std::optional<bool> selling_during_execute;
    service_.answer_execute(ExecuteAnswer{[&](const testing::HttpRequest& request) {
        selling_during_execute = sell_under_way("real-42");
        return ExecuteAnswer::success().make(request);
    }});
    const RealTradeServices s = services();
    auto sold = drive(execute_real_sell_trade(s, {kTestMint, "FROG", "Frog", 2.5, 0.0, "real-42"}));
    ASSERT_TRUE(sold) << sold.error();

    EXPECT_EQ(selling_during_execute, true);
    EXPECT_FALSE(sell_under_way("real-42")) << "the sale has ended";
    const auto sent = sent_swap(sent_signature());
    ASSERT_TRUE(sent) << "the signature the wallet put on the sale is known as sent";
    EXPECT_EQ(sent->side, SwapSide::sell);
    EXPECT_EQ(sent->mint, kTestMint);
    EXPECT_EQ(sent->trade_id, "real-42");
}

TEST_F(RealSellRecordsTest, ASaleWhoseExecutionWasRefusedIsStillKnownAsSent) {
    // The refusal may come after the transaction went out: its echo must
    // still be recognised.
    service_.answer_execute(ExecuteAnswer::status(500, "upstream gone"));
    const RealTradeServices s = services();
    auto sold = drive(execute_real_sell_trade(s, {kTestMint, "FROG", "Frog", 2.5, 0.0, "real-43"}));
    ASSERT_FALSE(sold);
    const auto sent = sent_swap(sent_signature());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->trade_id, "real-43");
    EXPECT_FALSE(sell_under_way("real-43"));
}

}  // namespace
}  // namespace vexarin::swap::test
