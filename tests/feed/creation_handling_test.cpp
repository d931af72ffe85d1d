// The creation road through the handler on a real pool: the filter's verdict,
// the stored creation trade, the radar and the start of the metadata task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "feed/message_fixture.hpp"
#include "support/test_data.hpp"

namespace vexarin::feed::test {
namespace {

// The row queries below filter by this text, so it must equal the signature in creation.json; if
// the two differ they find no row.
constexpr const char* kSignature =
    "2Ua6VCdCnbpTvFz7oWsfEd8gyN3xEJmR7zPBo2hxCbW1qfvYdmjGZsr3QtHnLpKeuTXA9D4wMoJyc5k8iBSN6PxR";
constexpr const char* kUri = "https://ipfs.io/ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// The feed's creation (developer DevQ7rTn…, 35'000'000 tokens bought, slot
// 228390112), under the mint a test names.
Json creation(std::string mint = "NewMint11111111111111111111111111111111pump") {
    Json message = Json::parse(testing::read_test_data("feed", "creation.json"));
    message["mint"] = std::move(mint);
    return message;
}

// The column name is pasted into the SQL as it stands, so callers pass plain column names.
std::string where_signature(const std::string& column) {
    return "SELECT " + column + " FROM raw_transactions WHERE signature = '" + kSignature + "'";
}

class CreationHandlingTest : public FeedHandlerTest {
protected:
    std::int64_t stored_trades() { return count("SELECT COUNT(*) FROM raw_transactions"); }
};

// The trade, the printed line and the radar are checked as soon as handle() returns, while the
// metadata task's fetch and its set entry are checked only after settle() has let the task finish.
TEST_F(CreationHandlingTest, StoresTheCreationTradeHandsItToTheRadarAndStartsTheTask) {
    metadata_->assets["NewMint11111111111111111111111111111111pump"] = asset("New Token", "NEW");
    ASSERT_TRUE(handle(creation()));

    EXPECT_EQ(stored_trades(), 1);
    EXPECT_EQ(text(where_signature("tx_type")), "create");
    EXPECT_EQ(text(where_signature("pool")), "pump");
    EXPECT_EQ(text(where_signature("trader_public_key")), "DevQ7rTn3mWkXa1b2C3d4E5f6G7h8J9kLmNpQrStUvWx");
    // Unix milliseconds, like every stored trade.
    EXPECT_EQ(count(where_signature("timestamp")), 1'700'000'000'000);
    EXPECT_EQ(count(where_signature("block")), 228390112);
    // The developer is shown by the first eight characters of the key, and the amount is written
    // as a whole number without separators.
    EXPECT_EQ(printed_,
              std::vector<std::string>{"✅ [CREATE-TX] Inserted create transaction for dev DevQ7rTn with 35000000 tokens"});
    ASSERT_EQ(radar_->seen.size(), 1u);
    EXPECT_EQ(radar_->seen[0].tx_type, "create");
    // A creation is no trade announcement.
    EXPECT_TRUE(page_->named("transaction-update").empty());

    settle();
    ASSERT_EQ(metadata_->fetches.size(), 1u);
    EXPECT_EQ(metadata_->fetches[0].uri, kUri);
    EXPECT_TRUE(in_metadata_set("NewMint11111111111111111111111111111111pump"));
}

// A refusal still counts as a handled message, so handle_text() answers true. Settling before the
// checks gives a wrongly started task time to show itself; zero lookups prove that not even the
// clone check's lookup began.
TEST_F(CreationHandlingTest, ARejectedTokenLeavesNoTrace) {
    ASSERT_TRUE(handle_text(testing::read_test_data("feed", "creation_freeze_authority.json")));
    settle();
    EXPECT_EQ(printed_, std::vector<std::string>{"🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: "
                                                 "\"Hk8JmN2pQrS3tUvW4xYz5A6b7C8d9E1fG2hJ3kL4mN5p\""});
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_EQ(metadata_->lookups, 0);
    EXPECT_TRUE(metadata_->fetches.empty());
}

// The mint is the one field both the trade and the task depend on: without it the message is
// accepted but neither a row, a printed line nor a lookup follows.
TEST_F(CreationHandlingTest, WithoutAMintNothingHappens) {
    Json message = creation();
    message.erase("mint");
    ASSERT_TRUE(handle(message));
    settle();
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_TRUE(printed_.empty());
    EXPECT_EQ(metadata_->lookups, 0);
}

// The trade and the task do not depend on each other: a missing timestamp costs the row and the
// radar call, yet the URI is still fetched once.
TEST_F(CreationHandlingTest, WithoutATimestampNoTradeButTheTaskStillStarts) {
    Json message = creation();
    message.erase("timestamp");
    ASSERT_TRUE(handle(message));
    settle();
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_EQ(metadata_->fetches.size(), 1u);
}

// An absent signature and an empty one are treated alike. Each creation gets a generated
// signature, so the second does not collide with the first and both rows stay.
TEST_F(CreationHandlingTest, CreationsWithoutSignatureEachKeepTheirTrade) {
    Json message = creation();
    message.erase("signature");
    ASSERT_TRUE(handle(message));
    message["signature"] = "";
    ASSERT_TRUE(handle(message));
    EXPECT_EQ(stored_trades(), 2);
    // The number in the pattern is not the message's timestamp, which is 1'700'000'000'000; the
    // wildcard leaves room for the part that tells the two rows apart.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature LIKE 'raw-1700000000500-%'"), 2);
}

// With the write worker stopped the insert fails. The printed line and the radar depend on a
// stored trade and so stay silent, but the metadata task goes ahead. The log names the mint by its
// first eight characters, here "Short111".
TEST_F(CreationHandlingTest, AFailedInsertIsLoggedAndTheTaskStillStarts) {
    pool_->stop_write_worker_for_testing();
    core::LogCapture capture;
    ASSERT_TRUE(handle(creation(feed_mint("Short"))));
    settle();
    EXPECT_TRUE(capture.contains("Failed to insert create transaction for Short111: Database pool disconnected"));
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_EQ(metadata_->fetches.size(), 1u);
}

// The radar is called exactly once and its failure reaches neither the handler's answer nor the
// log.
TEST_F(CreationHandlingTest, TheRadarsFailureIsIgnored) {
    radar_->answer = core::Status::failure("no cache");
    core::LogCapture capture;
    ASSERT_TRUE(handle(creation()));
    EXPECT_EQ(radar_->seen.size(), 1u);
    EXPECT_FALSE(capture.contains("no cache"));
}

TEST_F(CreationHandlingTest, EventKindAndAnyLetterCaseTakeTheCreationRoad) {
    Json by_event = creation(feed_mint("ByEvent"));
    // With txType gone, only the event field can lead this message down the creation road.
    by_event.erase("txType");
    by_event["event"] = "Create";
    Json upper = creation(feed_mint("Upper"));
    upper["txType"] = "CREATE";
    // The other message keeps the file's signature, so this one gets its own and the two creations
    // remain separate trades.
    upper["signature"] = "CreateSig2";
    ASSERT_TRUE(handle(by_event));
    ASSERT_TRUE(handle(upper));
    EXPECT_EQ(stored_trades(), 2);
    settle();
    EXPECT_EQ(metadata_->fetches.size(), 2u);
}

}  // namespace
}  // namespace vexarin::feed::test
