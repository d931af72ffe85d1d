// The KNOWN_TOKENS preload of start on the seeded store (seeded_pool.hpp):
// the metadata mints and the mints of every trade when the set is empty,
// nothing when it already holds mints, the other request still served when
// one fails, and no second preload on a reconnect.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <memory>
#include <optional>

#include "database_pool/seeded_pool.hpp"
#include "feed/feed_connection_fixture.hpp"

namespace vexarin::feed::test {
namespace {

class FeedPreloadTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        if (HasFatalFailure()) return;
        work_.emplace(io_.get_executor());
        feed_.set_pump([this] { io_.run_one_for(5ms); });
    }

    void TearDown() override {
        work_.reset();
        client_.reset();  // its suspended tasks go with io_, but the pool must be released here
        SeededPoolTest::TearDown();
    }

    // Starts the client and returns once the feed has its subscription:
    // the preload is over by then.
    void start_and_wait_for_the_subscription() {
        FeedClientOptions options;
        options.clock = &feed_clock_;
        client_ =
            std::make_unique<FeedClient>(feed_.url(), pool_, std::make_shared<RecordingSink>(feed_clock_), options);
        core::test::spawn(io_, client_->start());
        ASSERT_TRUE(feed_.wait_for_connections(1));
        ASSERT_TRUE(feed_.expect_subscribed(0));
    }

    core::VirtualClock feed_clock_;  // the pool's health monitor sleeps on clock_
    testing::LoopbackFeed feed_;
    std::unique_ptr<FeedClient> client_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
};

TEST_F(FeedPreloadTest, AnEmptySetTakesTheMetadataMintsAndTheMintOfEveryTrade) {
    start_and_wait_for_the_subscription();
    // MintZ has metadata only, MintC trades only.
    EXPECT_EQ(mint_set(known_tokens_cache()), (MintSet{"MintA", "MintB", "MintC", "MintZ"}));
    EXPECT_TRUE(mint_set(metadata_tokens_cache()).empty()) << "the preload fills KNOWN_TOKENS only";
}

TEST_F(FeedPreloadTest, ASetThatHoldsMintsIsNotPreloaded) {
    fill(known_tokens_cache(), {"Followed1"});
    start_and_wait_for_the_subscription();
    EXPECT_EQ(mint_set(known_tokens_cache()), MintSet{"Followed1"});
}

TEST_F(FeedPreloadTest, AFailedMetadataRequestLeavesTheTradeMints) {
    side().exec("DROP TABLE tokens_metadata");
    start_and_wait_for_the_subscription();
    EXPECT_EQ(mint_set(known_tokens_cache()), (MintSet{"MintA", "MintB", "MintC"}));
}

TEST_F(FeedPreloadTest, AReconnectDoesNotPreloadAgain) {
    start_and_wait_for_the_subscription();
    fill(known_tokens_cache(), {});
    feed_clock_.advance(10s);  // long enough for an immediate reconnect
    feed_.close_normally(0);
    ASSERT_TRUE(feed_.wait_for_connections(2));
    ASSERT_TRUE(feed_.expect_subscribed(1));
    EXPECT_TRUE(mint_set(known_tokens_cache()).empty());
}

}  // namespace
}  // namespace vexarin::feed::test
