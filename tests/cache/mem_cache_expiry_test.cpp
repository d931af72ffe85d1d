// The sell engine's memo of a trade's largest change, in virtual time: an
// entry lives 3,600 s after its last write, a rewrite restarts that, and at
// 1,000 entries the expired ones go first, then the least recently written.
#include "cache/expiring_value_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vexarin::cache::test {
namespace {

using namespace std::chrono_literals;

class ExpiringValueCacheTest : public ::testing::Test {
protected:
    core::VirtualClock clock_;
    ExpiringValueCache cache_{1'000, 3'600s, clock_};
};

TEST_F(ExpiringValueCacheTest, LivesExactlyOneHourAfterTheLastWrite) {
    struct Step {
        std::chrono::seconds advance;
        const char* action;  // "set", "get"
        double value;
        bool present;
    };
    const Step steps[] = {
        {0s, "set", 5.0, true},       // written at 0
        {3'599s, "get", 5.0, true},   // one second before expiry
        {0s, "set", 7.0, true},       // rewritten at 3,599: lives until 7,199
        {3'599s, "get", 7.0, true},   // 7,198
        {1s, "get", 0.0, false},      // 7,199: gone
        {0s, "set", 1.5, true},       // a new life
        {3'600s, "get", 0.0, false},  // exactly one hour later: gone
    };
    int i = 0;
    for (const Step& s : steps) {
        ++i;
        clock_.advance(s.advance);
        if (std::string(s.action) == "set") {
            cache_.set("max_change_t", s.value);
            continue;
        }
        auto v = cache_.get("max_change_t");
        ASSERT_EQ(v.has_value(), s.present) << "step " << i;
        if (s.present) {
            EXPECT_EQ(*v, s.value) << "step " << i;
        }
    }
}

TEST_F(ExpiringValueCacheTest, ReadsDoNotExtendTheLifetime) {
    cache_.set("k", 1.0);
    for (int i = 0; i < 59; ++i) {
        clock_.advance(60s);
        ASSERT_TRUE(cache_.get("k")) << i;
    }
    clock_.advance(60s);
    EXPECT_FALSE(cache_.get("k"));
}

TEST_F(ExpiringValueCacheTest, HoldsAtMostOneThousandAndDropsTheOldestWriteFirst) {
    for (int i = 0; i < 1'000; ++i) cache_.set("k" + std::to_string(i), i);
    cache_.set("k0", 0.5);  // rewritten: now the newest
    cache_.set("k1000", 1000.0);
    EXPECT_EQ(cache_.size(), 1'000u);
    EXPECT_FALSE(cache_.get("k1")) << "the least recently written goes first";
    EXPECT_EQ(cache_.get("k0"), 0.5);
    EXPECT_EQ(cache_.get("k2"), 2.0);
    EXPECT_EQ(cache_.get("k1000"), 1000.0);
}

TEST_F(ExpiringValueCacheTest, ExpiredEntriesMakeRoomBeforeLiveOnes) {
    for (int i = 0; i < 500; ++i) cache_.set("old" + std::to_string(i), i);
    clock_.advance(1'800s);
    for (int i = 0; i < 500; ++i) cache_.set("new" + std::to_string(i), i);
    clock_.advance(1'800s);  // the old ones expire now, the new ones live on
    cache_.set("fresh", 1.0);
    EXPECT_EQ(cache_.size(), 501u) << "every expired entry is dropped when writing";
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(cache_.get("new" + std::to_string(i))) << i;
    EXPECT_TRUE(cache_.get("fresh"));
}

TEST(ExpiringValueCacheEdgeTest, ZeroCapacityHoldsNothing) {
    core::VirtualClock clock;
    ExpiringValueCache cache(0, 3'600s, clock);
    cache.set("k", 1.0);
    EXPECT_FALSE(cache.get("k"));
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace vexarin::cache::test
