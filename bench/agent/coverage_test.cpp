// How the agent benchmark decides which update covers which trade, and the
// latency, stall and share figures it draws from that.
#include "coverage.hpp"

#include <gtest/gtest.h>

namespace vexarin::bench {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0{};
Clock::time_point at(int ms) { return t0 + std::chrono::milliseconds(ms); }

TEST(AgentBenchCoverage, AnUpdateCoversItsTokensTradesUpToItsNewestStamp) {
    const std::vector<SentTrade> sent{
        {0, 100, at(0)},  // covered at 5 by token 0's update
        {1, 100, at(1)},  // token 1's stamps are its own: covered at 6
        {0, 101, at(2)},  // not by the update at 5 (stamp 100), by the one at 10
        {0, 102, at(3)},  // and this one with it
    };
    const std::vector<SeenUpdate> seen{
        {0, 100, at(5)},
        {1, 99, at(5)},   // older than token 1's trade: covers nothing
        {1, 100, at(6)},
        {0, 100, at(7)},  // the same state again: nothing new
        {0, 102, at(10)},
    };
    const Coverage c = cover(sent, seen, 2, at(20));
    ASSERT_EQ(c.covered, 4u);
    EXPECT_EQ(c.covered_at[0], at(5));
    EXPECT_EQ(c.covered_at[1], at(6));
    EXPECT_EQ(c.covered_at[2], at(10));
    EXPECT_EQ(c.covered_at[3], at(10));
    EXPECT_EQ(c.sorted_latency_ms, (std::vector<double>{5, 5, 7, 8}));
    EXPECT_EQ(latency_percentile(c, 50), 5.0);
    EXPECT_EQ(latency_percentile(c, 100), 8.0);
    // Waiting from 0; news at 5, at 6, then none until 10.
    EXPECT_EQ(c.longest_stall_ms, 5.0);
    EXPECT_EQ(c.longest_stall_from, at(0));
    EXPECT_EQ(covered_share_by(c, at(6)), 0.5);
    EXPECT_EQ(covered_share_by(c, at(10)), 1.0);
}

TEST(AgentBenchCoverage, TradesNeverCoveredCountAsBeyondEveryPercentileAndStallToTheEnd) {
    const std::vector<SentTrade> sent{{0, 100, at(0)}, {0, 101, at(10)}, {1, 50, at(20)}, {1, 51, at(30)}};
    const std::vector<SeenUpdate> seen{{0, 101, at(12)}, {7, 999, at(13)}};  // token 7 is not the market's
    const Coverage c = cover(sent, seen, 2, at(1000));
    EXPECT_EQ(c.covered, 2u);
    EXPECT_EQ(latency_percentile(c, 50), 12.0);
    EXPECT_FALSE(latency_percentile(c, 99).has_value()) << "the slowest trades were never covered";
    // Nothing waited after 12 until the send at 20, which then waited to the end.
    EXPECT_EQ(c.longest_stall_ms, 980.0);
    EXPECT_EQ(c.longest_stall_from, at(20));
    EXPECT_EQ(covered_share_by(c, at(1000)), 0.5);
}

TEST(AgentBenchCoverage, PlainPercentilesTakeTheNearestRank) {
    EXPECT_EQ(percentile({}, 99), 0.0);
    EXPECT_EQ(percentile({3, 1, 2, 4}, 50), 2.0);
    EXPECT_EQ(percentile({3, 1, 2, 4}, 99), 4.0);
    EXPECT_EQ(percentile({3, 1, 2, 4}, 0), 1.0);
}

}  // namespace
}  // namespace vexarin::bench
