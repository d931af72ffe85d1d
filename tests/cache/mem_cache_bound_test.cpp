// The capacity bound: which entry goes when the map is full, the count
// staying equal to the entries really held (also under concurrent writers),
// and the process-wide cache taking 150,000 mints while holding at most
// 100,000 and keeping every mint listed.
#include "cache/bounded_token_map.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"

namespace vexarin::cache::test {
namespace {

std::string key(std::size_t i) { return fmt::format("Mint{:06}", i); }

// Reads every key of the range and counts those that are held.
std::size_t held(const BoundedTokenMap& map, std::size_t first, std::size_t last) {
    std::size_t n = 0;
    for (std::size_t i = first; i < last; ++i) n += map.get(key(i)).has_value();
    return n;
}

// Eviction in one shard: a step is "+k" (write k) or "-k" (erase k); after
// the steps, exactly `kept` are held.
struct EvictionCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> kept;
};

void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class EvictionOrderTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(EvictionOrderTest, DropsTheLeastRecentlyWrittenEntry) {
    BoundedTokenMap map(3, 1);
    for (const auto& step : GetParam().steps) {
        const std::string k = step.substr(1);
        if (step[0] == '+') {
            map.put(k, token_with_score(k, 1.0));
        } else {
            map.erase(k);
        }
        ASSERT_LE(map.size(), 3u) << step;
    }
    std::vector<std::string> kept;
    for (const char* k : {"a", "b", "c", "d", "e", "f"}) {
        if (map.get(k)) kept.push_back(k);
    }
    EXPECT_EQ(kept, GetParam().kept);
    EXPECT_EQ(map.size(), kept.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvictionOrderTest,
    ::testing::Values(EvictionCase{"fill", {"+a", "+b", "+c"}, {"a", "b", "c"}},
                      EvictionCase{"oldest goes", {"+a", "+b", "+c", "+d"}, {"b", "c", "d"}},
                      EvictionCase{"rewrite refreshes", {"+a", "+b", "+c", "+a", "+d"}, {"a", "c", "d"}},
                      EvictionCase{"rewrite when full evicts nothing", {"+a", "+b", "+c", "+c", "+b"}, {"a", "b", "c"}},
                      EvictionCase{"erase makes room", {"+a", "+b", "+c", "-b", "+d"}, {"a", "c", "d"}},
                      EvictionCase{"long run", {"+a", "+b", "+c", "+d", "+e", "+f"}, {"d", "e", "f"}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

TEST(BoundedTokenMapTest, ManyShardsSmallCapacityStaysExact) {
    // Most new keys land in an empty shard: the room is made in another one.
    struct Case {
        std::size_t capacity;
        std::size_t shards;
    };
    for (const Case c : {Case{1, 64}, Case{2, 64}, Case{10, 4}, Case{100, 7}}) {
        BoundedTokenMap map(c.capacity, c.shards);
        for (std::size_t i = 0; i < 1000; ++i) {
            map.put(key(i), token_with_score(key(i), 0.0));
            ASSERT_LE(map.size(), c.capacity) << c.capacity << "/" << c.shards << " at " << i;
        }
        EXPECT_EQ(map.size(), c.capacity);
        EXPECT_EQ(held(map, 0, 1000), c.capacity) << c.capacity << "/" << c.shards;
        EXPECT_TRUE(map.get(key(999))) << "the newest write is never the one evicted";
        EXPECT_EQ(map.evictions(), 1000 - c.capacity);
    }
}

TEST(BoundedTokenMapTest, EraseAndClearKeepTheCountTrue) {
    BoundedTokenMap map(100, 8);
    for (std::size_t i = 0; i < 50; ++i) map.put(key(i), token_with_score(key(i), 0.0));
    EXPECT_TRUE(map.erase(key(3)));
    EXPECT_FALSE(map.erase(key(3)));
    EXPECT_FALSE(map.erase(key(500)));
    EXPECT_EQ(map.size(), 49u);
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(held(map, 0, 50), 0u);
    for (std::size_t i = 0; i < 150; ++i) map.put(key(i), token_with_score(key(i), 0.0));
    EXPECT_EQ(map.size(), 100u);
    EXPECT_EQ(held(map, 0, 150), 100u);
}

TEST(BoundedTokenMapTest, ConcurrentWritersAndReadersKeepTheBoundAndTheCount) {
    constexpr std::size_t kCapacity = 1000;
    constexpr std::size_t kWriters = 4;
    constexpr std::size_t kPerWriter = 5000;
    BoundedTokenMap map(kCapacity, 8);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < kWriters; ++w) {
        threads.emplace_back([&map, w] {
            for (std::size_t i = 0; i < kPerWriter; ++i) {
                const std::string k = key(w * kPerWriter + i);
                map.put(k, token_with_score(k, static_cast<double>(i)));
                if (i % 7 == 0) map.erase(key(w * kPerWriter + i / 2));
                if (i % 5 == 0) map.put(k, token_with_score(k, 1.0));  // a rewrite
            }
        });
    }
    threads.emplace_back([&map] {
        for (std::size_t i = 0; i < kWriters * kPerWriter; ++i) {
            auto t = map.get(key(i));
            if (t) {
                EXPECT_EQ(t->mint, key(i));
            }
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_LE(map.size(), kCapacity);
    EXPECT_EQ(held(map, 0, kWriters * kPerWriter), map.size()) << "the count drifted from the entries";
}

// ---------------------------------------------------------------- the process-wide cache

TEST(MemCacheBoundTest, OneHundredFiftyThousandMintsStayWithinTheBoundAndStayListed) {
    CleanCache clean;
    constexpr std::size_t kMints = 150'000;
    for (std::size_t i = 0; i < kMints; ++i) insert_cached_token_mem(key(i), token_with_score(key(i), 1.0));

    const core::Json stats = get_cache_stats_mem();
    ASSERT_LT(token_cache_capacity(), kMints);
    EXPECT_EQ(stats["entry_count"], token_cache_capacity());
    EXPECT_EQ(stats["weighted_size"], token_cache_capacity());
    EXPECT_EQ(listed_mint_count(), kMints) << "evictions must not touch the list of mints";

    std::size_t cached = 0;
    for (std::size_t i = 0; i < kMints; ++i) cached += get_cached_token_mem(key(i)).has_value();
    EXPECT_EQ(cached, token_cache_capacity());
    EXPECT_TRUE(get_cached_token_mem(key(kMints - 1)));
}

TEST(MemCacheBoundTest, TheBoundIsWhatAQuarterOfTheMemoryHoldsOfBusyTokens) {
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    struct Case {
        std::uint64_t memory;
        std::size_t bound;
    };
    for (const Case c : {Case{16 * GiB, 41'943}, Case{8 * GiB, 20'971}, Case{32 * GiB, 83'886},
                         Case{64 * GiB, kTokenCacheCapacity},
                         Case{1024 * GiB, kTokenCacheCapacity}, Case{GiB / 4, kTokenCacheMinimum}, Case{0, kTokenCacheMinimum}}) {
        EXPECT_EQ(token_cache_capacity_for(c.memory), c.bound) << c.memory;
    }
    EXPECT_GE(token_cache_capacity(), kTokenCacheMinimum);
    EXPECT_LE(token_cache_capacity(), kTokenCacheCapacity);
}

}  // namespace
}  // namespace vexarin::cache::test
