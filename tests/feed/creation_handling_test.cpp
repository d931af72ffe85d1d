// The creation road through the handler on a real pool: the filter's verdict,
// the stored creation trade, the radar and the start of the metadata task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "feed/message_fixture.hpp"

namespace vexarin::feed::test {
namespace {

Json creation(std::string mint = "NewMint111111111111111111111111111111pump") {
    return Json{{"txType", "create"},
                {"mint", std::move(mint)},
                {"signature", "CreateSig1"},
                {"traderPublicKey", "DevAddress999"},
                {"initialBuy", 35'000'000},
                {"price", 0.000000028},
                {"supply", 1'000'000'000},
                {"timestamp", 1'700'000'000},
                {"vTokensInBondingCurve", 1'073'000'000},
                {"vSolInBondingCurve", 30},
                {"slot", 4242},
                {"uri", "ipfs://QmNewToken"}};
}

class CreationHandlingTest : public FeedHandlerTest {
protected:
    std::int64_t stored_trades() { return count("SELECT COUNT(*) FROM raw_transactions"); }
};

TEST_F(CreationHandlingTest, StoresTheCreationTradeHandsItToTheRadarAndStartsTheTask) {
    metadata_->assets["NewMint111111111111111111111111111111pump"] = asset("New Token", "NEW");
    ASSERT_TRUE(handle(creation()));

    EXPECT_EQ(stored_trades(), 1);
    EXPECT_EQ(text("SELECT tx_type FROM raw_transactions WHERE signature = 'CreateSig1'"), "create");
    EXPECT_EQ(text("SELECT pool FROM raw_transactions WHERE signature = 'CreateSig1'"), "pump");
    EXPECT_EQ(text("SELECT trader_public_key FROM raw_transactions WHERE signature = 'CreateSig1'"),
              "DevAddress999");
    // Unix milliseconds, like every stored trade.
    EXPECT_EQ(count("SELECT timestamp FROM raw_transactions WHERE signature = 'CreateSig1'"), 1'700'000'000'000);
    EXPECT_EQ(count("SELECT block FROM raw_transactions WHERE signature = 'CreateSig1'"), 4242);
    EXPECT_EQ(printed_,
              std::vector<std::string>{"✅ [CREATE-TX] Inserted create transaction for dev DevAddre with 35000000 tokens"});
    ASSERT_EQ(radar_->seen.size(), 1u);
    EXPECT_EQ(radar_->seen[0].tx_type, "create");
    // A creation is no trade announcement.
    EXPECT_TRUE(page_->named("transaction-update").empty());

    settle();
    ASSERT_EQ(metadata_->fetches.size(), 1u);
    EXPECT_EQ(metadata_->fetches[0].uri, "ipfs://QmNewToken");
    EXPECT_TRUE(in_metadata_set("NewMint111111111111111111111111111111pump"));
}

TEST_F(CreationHandlingTest, ARejectedTokenLeavesNoTrace) {
    Json message = creation();
    message["freezeAuthority"] = "FreezeKey";
    ASSERT_TRUE(handle(message));
    settle();
    EXPECT_EQ(printed_,
              std::vector<std::string>{"🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: \"FreezeKey\""});
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_EQ(metadata_->lookups, 0);
    EXPECT_TRUE(metadata_->fetches.empty());
}

TEST_F(CreationHandlingTest, WithoutAMintNothingHappens) {
    Json message = creation();
    message.erase("mint");
    ASSERT_TRUE(handle(message));
    settle();
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_TRUE(printed_.empty());
    EXPECT_EQ(metadata_->lookups, 0);
}

TEST_F(CreationHandlingTest, WithoutATimestampNoTradeButTheTaskStillStarts) {
    Json message = creation();
    message.erase("timestamp");
    ASSERT_TRUE(handle(message));
    settle();
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_EQ(metadata_->fetches.size(), 1u);
}

TEST_F(CreationHandlingTest, CreationsWithoutSignatureEachKeepTheirTrade) {
    Json message = creation();
    message.erase("signature");
    ASSERT_TRUE(handle(message));
    message["signature"] = "";
    ASSERT_TRUE(handle(message));
    EXPECT_EQ(stored_trades(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature LIKE 'raw-1700000000500-%'"), 2);
}

TEST_F(CreationHandlingTest, AFailedInsertIsLoggedAndTheTaskStillStarts) {
    pool_->stop_write_worker_for_testing();
    core::LogCapture capture;
    ASSERT_TRUE(handle(creation("Short")));
    settle();
    EXPECT_TRUE(capture.contains("Failed to insert create transaction for Short: Database pool disconnected"));
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_EQ(metadata_->fetches.size(), 1u);
}

TEST_F(CreationHandlingTest, TheRadarsFailureIsIgnored) {
    radar_->answer = core::Status::failure("no cache");
    core::LogCapture capture;
    ASSERT_TRUE(handle(creation()));
    EXPECT_EQ(radar_->seen.size(), 1u);
    EXPECT_FALSE(capture.contains("no cache"));
}

TEST_F(CreationHandlingTest, EventKindAndAnyLetterCaseTakeTheCreationRoad) {
    Json by_event = creation("ByEvent");
    by_event.erase("txType");
    by_event["event"] = "Create";
    Json upper = creation("Upper");
    upper["txType"] = "CREATE";
    upper["signature"] = "CreateSig2";
    ASSERT_TRUE(handle(by_event));
    ASSERT_TRUE(handle(upper));
    EXPECT_EQ(stored_trades(), 2);
    settle();
    EXPECT_EQ(metadata_->fetches.size(), 2u);
}

}  // namespace
}  // namespace vexarin::feed::test
