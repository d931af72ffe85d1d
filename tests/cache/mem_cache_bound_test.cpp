// The bounds: which entry goes when the map is full, the count staying equal
// to the entries really held (also under concurrent writers), and the
// process-wide cache taking 150,000 mints while holding at most 100,000 and
// keeping every mint listed; the byte bound on small budgets (the least
// recently written go until the measured bytes fit, never the entry just
// written, never below the fewest entries), its total staying true under
// concurrent writers, and what the process-wide cache measures per token.
#include "cache/bounded_token_map.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "cache/token_memory.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/memory_limit.hpp"
#include "database/trade_windows.hpp"
#include "model/live_token_bytes.hpp"

namespace vexarin::cache::test {
namespace {

// Drives BoundedTokenMap through its public calls and compares what get() finds with what size(),
// bytes() and evictions() report, so a counter that drifts from the entries shows up. Scripted
// steps on a single shard pin down the eviction order; numbered keys spread over several shards
// and threads mostly check totals, because there the survivors depend on hashing and timing. The
// last group works on the process-wide cache, whose state is shared between tests, so the tests
// that insert into it begin with a CleanCache.
std::string key(std::size_t i) { return fmt::format("Mint{:06}", i); }

// Reads every key of the range and counts those that are held.
std::size_t held(const BoundedTokenMap& map, std::size_t first, std::size_t last) {
    std::size_t n = 0;
    // Counts through get() instead of asking size(), so the result is independent of the map's own
    // counter and can be held against it.
    for (std::size_t i = first; i < last; ++i) n += map.get(key(i)).has_value();
    return n;
}

// Eviction in one shard: a step is "+k" (write k) or "-k" (erase k); after
// the steps, exactly `kept` are held.
struct EvictionCase {
    // Also becomes the generated test's name, so it must be unique within the suite and use only
    // letters, digits and spaces.
    const char* name;
    std::vector<std::string> steps;
    // Must be in alphabetical order: the test collects survivors from a to f and compares the
    // vectors element by element.
    std::vector<std::string> kept;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EvictionCase; without it a failure would print the raw bytes of the case.
void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class EvictionOrderTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(EvictionOrderTest, DropsTheLeastRecentlyWrittenEntry) {
    // Room for three entries in one shard, so a single write order covers all keys. The expected
    // survivors of every case are worked out for this capacity.
    BoundedTokenMap map(3, 1);
    for (const auto& step : GetParam().steps) {
        const std::string k = step.substr(1);
        if (step[0] == '+') {
            map.put(k, token_with_score(k, 1.0));
        } else {
            map.erase(k);
        }
        // Checked after each step, so a bound exceeded midway is caught even if a later step would
        // bring the size back down.
        ASSERT_LE(map.size(), 3u) << step;
    }
    std::vector<std::string> kept;
    // A case that uses another letter must add it here, or its entry is missing from the
    // survivors.
    for (const char* k : {"a", "b", "c", "d", "e", "f"}) {
        if (map.get(k)) kept.push_back(k);
    }
    EXPECT_EQ(kept, GetParam().kept);
    EXPECT_EQ(map.size(), kept.size());
}

// In "rewrite refreshes" the second +a moves a behind c, giving the order b, c, a, so +d drops b
// and leaves a, c, d. In "erase makes room" only two entries are left after -b, so +d fits and a
// stays although it is the oldest.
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
            // GoogleTest does not accept spaces in a parameterized test name: "oldest goes"
            // becomes "oldest_goes".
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
    // With 64 shards for one or two entries nearly all shards are empty. 100 does not divide by 7,
    // so a bound split evenly per shard would miss the exact total that is expected below.
    for (const Case c : {Case{1, 64}, Case{2, 64}, Case{10, 4}, Case{100, 7}}) {
        BoundedTokenMap map(c.capacity, c.shards);
        for (std::size_t i = 0; i < 1000; ++i) {
            map.put(key(i), token_with_score(key(i), 0.0));
            ASSERT_LE(map.size(), c.capacity) << c.capacity << "/" << c.shards << " at " << i;
        }
        EXPECT_EQ(map.size(), c.capacity);
        EXPECT_EQ(held(map, 0, 1000), c.capacity) << c.capacity << "/" << c.shards;
        EXPECT_TRUE(map.get(key(999))) << "the newest write is never the one evicted";
        // All 1000 keys are distinct, so each write past the capacity costs exactly one eviction:
        // capacity 10 gives 990.
        EXPECT_EQ(map.evictions(), 1000 - c.capacity);
    }
}

TEST(BoundedTokenMapTest, EraseAndClearKeepTheCountTrue) {
    BoundedTokenMap map(100, 8);
    for (std::size_t i = 0; i < 50; ++i) map.put(key(i), token_with_score(key(i), 0.0));
    EXPECT_TRUE(map.erase(key(3)));
    // Erasing a key that is already gone, or was never written, returns false and must leave the
    // count alone: 50 writes less one real erase give 49.
    EXPECT_FALSE(map.erase(key(3)));
    EXPECT_FALSE(map.erase(key(500)));
    EXPECT_EQ(map.size(), 49u);
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(held(map, 0, 50), 0u);
    // Refilling past the bound after clear() shows that neither the count nor the write order kept
    // anything from before: 150 writes leave 100 entries.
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
                // Each writer has its own range of 5000 keys, so no two threads write or erase the
                // same key and they compete only for room.
                const std::string k = key(w * kPerWriter + i);
                map.put(k, token_with_score(k, static_cast<double>(i)));
                // Aims at a key this thread wrote earlier, such as 7 when i is 14, which may
                // already have been evicted. At i = 0 it erases the key just written, and the next
                // line inserts it anew.
                if (i % 7 == 0) map.erase(key(w * kPerWriter + i / 2));
                if (i % 5 == 0) map.put(k, token_with_score(k, 1.0));  // a rewrite
            }
        });
    }
    threads.emplace_back([&map] {
        for (std::size_t i = 0; i < kWriters * kPerWriter; ++i) {
            auto t = map.get(key(i));
            // Whether a key is present depends on timing, so the reader only checks that a token
            // it does find belongs to the key it asked for.
            if (t) {
                EXPECT_EQ(t->mint, key(i));
            }
        }
    });
    for (auto& t : threads) t.join();
    // An upper bound and not an equality, because erases can leave the map below its capacity.
    // Both checks need the joins above: during the writes, size() and a scan would see different
    // moments.
    EXPECT_LE(map.size(), kCapacity);
    EXPECT_EQ(held(map, 0, kWriters * kPerWriter), map.size()) << "the count drifted from the entries";
}

// ---------------------------------------------------------------- the process-wide cache

TEST(MemCacheBoundTest, OneHundredFiftyThousandMintsStayWithinTheBoundAndStayListed) {
    // The exact counts below hold only if neither the shared cache nor the list of mints has
    // anything left from another test.
    CleanCache clean;
    constexpr std::size_t kMints = 150'000;
    for (std::size_t i = 0; i < kMints; ++i) insert_cached_token_mem(key(i), token_with_score(key(i), 1.0));

    const core::Json stats = get_cache_stats_mem();
    // Without more mints than the capacity nothing would be evicted and the checks below would
    // prove nothing.
    ASSERT_LT(token_cache_capacity(), kMints);
    EXPECT_EQ(stats["entry_count"], token_cache_capacity());
    // This figure equals the number of entries, so each entry weighs one here; bytes are reported
    // by token_cache_bytes().
    EXPECT_EQ(stats["weighted_size"], token_cache_capacity());
    EXPECT_EQ(listed_mint_count(), kMints) << "evictions must not touch the list of mints";

    std::size_t cached = 0;
    for (std::size_t i = 0; i < kMints; ++i) cached += get_cached_token_mem(key(i)).has_value();
    EXPECT_EQ(cached, token_cache_capacity());
    EXPECT_TRUE(get_cached_token_mem(key(kMints - 1)));
}

TEST(MemCacheBoundTest, TheByteBudgetIsAQuarterOfTheMemoryTheProcessMayUse) {
    // A 64-bit value, since 16 GiB does not fit in 32 bits.
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    struct Case {
        std::uint64_t memory;
        std::uint64_t budget;
    };
    for (const Case c : {Case{16 * GiB, 4 * GiB}, Case{GiB, GiB / 4}, Case{0, 0}}) {
        EXPECT_EQ(token_cache_byte_budget_for(c.memory), c.budget) << c.memory;
    }
    // The lower of the machine's memory and the control group's limit.
    const auto usable = core::usable_memory();
    // Must stop the test on failure, because the value is dereferenced next.
    ASSERT_TRUE(usable);
    EXPECT_EQ(token_cache_byte_budget(), *usable / 4);
    // The entry bound is a fixed constant; only the byte budget follows the machine's memory.
    EXPECT_EQ(token_cache_capacity(), kTokenCacheCapacity);
}

// ---------------------------------------------------------------- the byte bound

// Entries measured by the test: each key weighs what `sizes` says (100 by
// default) when it is written. A step is "+k" (write k), "-k" (erase k) or
// "k=N" (k now weighs N; write it again).
struct ByteCase {
    const char* name;
    // Set to 100 where the byte bound is under test, far above the keys used, so that only bytes
    // can cause an eviction.
    std::size_t max_entries;
    std::uint64_t budget;
    // Eviction for bytes stops at this many entries, even if the total is still over the budget.
    std::size_t min_entries;
    std::vector<std::string> steps;
    std::vector<std::string> kept;
    // The expected total after the last step. It may exceed the budget when the newest entry or
    // the fewest entries have to stay.
    std::uint64_t bytes;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ByteBoundTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteBoundTest, LeastRecentlyWrittenEntriesGoUntilTheBytesFit) {
    const ByteCase& c = GetParam();
    // Shared with the measuring function, so a size changed by a step is seen at the next write of
    // that key.
    auto sizes = std::make_shared<std::map<std::string, std::size_t>>();
    // Declared before the map, whose eviction callback refers to it, so that it is destroyed after
    // the map.
    std::vector<std::string> evicted;
    BoundedTokenMap map({.max_entries = c.max_entries, .max_bytes = c.budget, .min_entries = c.min_entries},
                        [sizes](const std::string& k, const model::LiveTokenData&) {
                            auto it = sizes->find(k);
                            return it == sizes->end() ? std::size_t{100} : it->second;
                        },
                        1, [&evicted](const std::string& k) { evicted.push_back(k); });
    for (const auto& step : c.steps) {
        // Tested first because a step like "a=250" begins with the key itself and not with a sign.
        if (const auto eq = step.find('='); eq != std::string::npos) {
            const std::string k = step.substr(0, eq);
            (*sizes)[k] = std::stoul(step.substr(eq + 1));
            // The new size has to be stored before this write, since an entry is measured when it
            // is written.
            map.put(k, token_with_score(k, 1.0));
        } else if (step[0] == '+') {
            map.put(step.substr(1), token_with_score(step.substr(1), 1.0));
        } else {
            map.erase(step.substr(1));
        }
    }
    std::vector<std::string> kept;
    for (const char* k : {"a", "b", "c", "d", "e"}) {
        if (map.get(k)) kept.push_back(k);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(map.size(), kept.size());
    EXPECT_EQ(map.bytes(), c.bytes);
    // Both sides leave out explicit erases: a step "-b" is neither counted as an eviction nor
    // passed to the callback.
    EXPECT_EQ(map.evictions(), evicted.size()) << "every eviction is told";
}

// With a budget of 300, "a=250" raises the total from 300 to 450; dropping b gives 350 and
// dropping c gives 250, which fits. "a=500" pushes b out and then stays at 500, as the entry just
// written never goes. With budget 150 and at least two entries, three writes total 300; a goes,
// and eviction stops at 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteBoundTest,
    ::testing::Values(
        ByteCase{"within the budget", 100, 300, 0, {"+a", "+b", "+c"}, {"a", "b", "c"}, 300},
        ByteCase{"the oldest goes", 100, 300, 0, {"+a", "+b", "+c", "+d"}, {"b", "c", "d"}, 300},
        ByteCase{"a rewrite refreshes", 100, 300, 0, {"+a", "+b", "+c", "+a", "+d"}, {"a", "c", "d"}, 300},
        ByteCase{"a growing token pushes the oldest others out", 100, 300, 0, {"+a", "+b", "+c", "a=250"}, {"a"}, 250},
        ByteCase{"a shrinking token makes room", 100, 300, 0, {"a=200", "+b", "a=50", "+c"}, {"a", "b", "c"}, 250},
        ByteCase{"a token beyond the budget stays alone", 100, 300, 0, {"+a", "+b", "a=500"}, {"a"}, 500},
        ByteCase{"never below the fewest entries", 100, 150, 2, {"+a", "+b", "+c"}, {"b", "c"}, 200},
        ByteCase{"an erase frees its bytes", 100, 300, 0, {"+a", "+b", "+c", "-b", "+d"}, {"a", "c", "d"}, 300},
        ByteCase{"the entry bound still holds", 3, 1'000'000, 0, {"+a", "+b", "+c", "+d", "+e"}, {"c", "d", "e"},
                 300}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

TEST(BoundedTokenMapTest, ConcurrentWritersKeepTheBytesWithinTheBudgetAndTheTotalTrue) {
    constexpr std::size_t kWriters = 4;
    constexpr std::size_t kPerWriter = 5000;
    // Room for 500 tokens of weight 100. The entry limit of 100,000 is far above the 20,000 keys
    // written, so only the byte bound can evict.
    constexpr std::uint64_t kBudget = 500 * 100;
    // Every key weighs 100, a rewrite 150.
    BoundedTokenMap map({.max_entries = 100'000, .max_bytes = kBudget},
                        [](const std::string&, const model::LiveTokenData& t) {
                            // The weight depends on the token's score alone, with 1.5 between the
                            // two scores written, so the final scan can work it out again from
                            // what it reads. Both places must use the same rule.
                            return t.comprehensive_score > 1.5 ? std::size_t{150} : std::size_t{100};
                        },
                        8);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < kWriters; ++w) {
        threads.emplace_back([&map, w] {
            for (std::size_t i = 0; i < kPerWriter; ++i) {
                const std::string k = key(w * kPerWriter + i);
                map.put(k, token_with_score(k, 1.0));
                // Rewriting a held key must replace its weight: the total grows by 50, from 100 to
                // 150, and not by another 150.
                if (i % 5 == 0) map.put(k, token_with_score(k, 2.0));
                // May hit a rewritten key, such as 35 when i is 70; if it is still held, 150 bytes
                // must come off the total, not 100.
                if (i % 7 == 0) map.erase(key(w * kPerWriter + i / 2));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(map.bytes(), kBudget);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kWriters * kPerWriter; ++i) {
        // Adds up the weights of the entries really held, independently of the map's running
        // total.
        if (auto t = map.get(key(i))) total += t->comprehensive_score > 1.5 ? 150 : 100;
    }
    EXPECT_EQ(map.bytes(), total) << "the byte total drifted from the entries";
    EXPECT_EQ(held(map, 0, kWriters * kPerWriter), map.size());
}

// What the process-wide cache counts for a token: its record with its texts
// and its trade window as it grows.
TEST(MemCacheBoundTest, ACachedTokenCountsItsRecordAndItsWindow) {
    CleanCache clean;
    const std::string mint = "MintMeasured1111111111111111111111111111111";
    model::LiveTokenData record = token_with_score(mint, 1.0);
    // The baseline with a short name, against which the long text is measured.
    const std::size_t plain = model::memory_bytes(record);
    EXPECT_GE(plain, sizeof(model::LiveTokenData));
    // Long enough that the string cannot keep it inside its own object and has to allocate.
    record.name = std::string(200, 'n');
    EXPECT_GE(model::memory_bytes(record), plain + 200) << "a long text's heap counts";
    EXPECT_EQ(cached_token_bytes(mint, record), model::memory_bytes(record)) << "nothing else is kept for it yet";

    // Registered under the mint, which is how cached_token_bytes() finds the window without being
    // handed it.
    auto window = trade_windows().start(mint, nullptr, database::stored_trades_generation().load());
    window->finish_load();
    // Every trade has its own signature and a later timestamp, while 50 traders recur ten times
    // each.
    for (int i = 0; i < 500; ++i) {
        model::RawTransaction trade;
        trade.mint = mint;
        trade.signature = fmt::format("Sig{:05}", i);
        trade.trader_public_key = fmt::format("Trader{}", i % 50);
        trade.tx_type = "buy";
        trade.timestamp = 1'700'000'000'000 + i;
        trade.price = 1e-6;
        window->add(trade);
    }
    const std::size_t with_window = cached_token_bytes(mint, record);
    EXPECT_EQ(with_window, model::memory_bytes(record) + window->memory_bytes());
    EXPECT_GE(with_window - model::memory_bytes(record), 500 * 48u) << "the window's records count";

    // Taken before the insert so that the checks compare differences and do not depend on what the
    // cache already counts.
    const std::uint64_t before = token_cache_bytes();
    insert_cached_token_mem(mint, record);
    // The insert measures the window along with the record, so the total rises by both.
    EXPECT_EQ(token_cache_bytes(), before + with_window);
    remove_from_mem_cache(mint);
    // Removal must give back exactly what the insert added, or the total would drift with every
    // token that leaves.
    EXPECT_EQ(token_cache_bytes(), before);
    // The registry no longer counts the window although this test still has its own handle to it.
    EXPECT_EQ(trade_windows().memory_bytes_of(mint), 0u) << "the window left with its token";
}

}  // namespace
}  // namespace vexarin::cache::test
