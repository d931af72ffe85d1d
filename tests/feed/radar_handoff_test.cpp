// A stored feed trade on its way to the radar while the radar initialises:
// held in order, a full list holds the feed back until the radar has taken
// what waits, and an initialisation that ends without its hand-over leaves
// its trades to go first with the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "feed/message_fixture.hpp"
#include "feed/radar_handoff.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::feed::test {
namespace {

class RadarHandoffTest : public ::testing::Test {
protected:
    RadarHandoffTest() {
        services_.radar = [this] { return radar_; };
    }

    void poll() {
        io_.restart();
        io_.poll();
    }

    // Hands the trades over one after another, as a lane does.
    core::Task<void> hand_over(std::vector<std::string> signatures) {
        for (auto& signature : signatures) {
            model::RawTransaction trade;
            trade.mint = "MintHandoff";
            trade.signature = std::move(signature);
            auto handing = hand_trade_to_radar(services_, std::move(trade));
            co_await std::move(handing);
            ++handed_;
        }
    }

    std::vector<std::string> radar_saw() const {
        std::vector<std::string> out;
        for (const auto& t : radar_->seen) out.push_back(t.signature);
        return out;
    }
    static std::vector<std::string> signatures(const std::vector<model::RawTransaction>& trades) {
        std::vector<std::string> out;
        for (const auto& t : trades) out.push_back(t.signature);
        return out;
    }

    asio::io_context io_;
    std::atomic<bool> initializing_{true};
    runtime::HeldRadarTrades held_{initializing_, 2};
    std::shared_ptr<FakeRadar> radar_ = std::make_shared<FakeRadar>();
    FeedMessageServices services_ = [this] {
        FeedMessageServices s;
        s.held_radar_trades = &held_;
        return s;
    }();
    std::size_t handed_ = 0;
};

TEST_F(RadarHandoffTest, FullListHoldsTheFeedBackUntilTheRadarTakesWhatWaits) {
    asio::co_spawn(io_, hand_over({"T1", "T2", "T3", "T4"}), asio::detached);
    poll();
    EXPECT_EQ(handed_, 2u);  // the third waits for room
    EXPECT_TRUE(radar_->seen.empty());

    EXPECT_EQ(signatures(held_.take_or_end()), (std::vector<std::string>{"T1", "T2"}));
    poll();
    EXPECT_EQ(handed_, 4u);  // room again: T3 and T4 are held in their turn
    EXPECT_EQ(signatures(held_.take_or_end()), (std::vector<std::string>{"T3", "T4"}));
    EXPECT_TRUE(initializing_);
    EXPECT_TRUE(held_.take_or_end().empty());
    EXPECT_FALSE(initializing_);
    EXPECT_TRUE(radar_->seen.empty());  // the radar's own hand-over runs them, not the feed
}

TEST_F(RadarHandoffTest, InitialisationEndingWithoutItsHandOverLetsTheWaitingFeedGoOnInOrder) {
    asio::co_spawn(io_, hand_over({"T1", "T2", "T3"}), asio::detached);
    poll();
    ASSERT_EQ(handed_, 2u);

    held_.end();
    poll();
    EXPECT_EQ(handed_, 3u);
    EXPECT_EQ(radar_saw(), (std::vector<std::string>{"T1", "T2", "T3"}));
    EXPECT_EQ(held_.size(), 0u);
}

}  // namespace
}  // namespace vexarin::feed::test
