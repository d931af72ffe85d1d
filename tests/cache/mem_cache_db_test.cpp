// The token cache's walks against a real pool on a temporary database
// (seeded_pool.hpp: MintA and MintB have stored feed trades, MintZ has
// metadata but no trade, MintQ is unknown): the listing drops cached tokens
// without a stored trade and keeps those whose test fails, the forced
// synchronisation counts what it removed, the EXISTS probe itself, and the
// listing's probes never holding the list of mints.

#include "cache/mem_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "cache/mem_cache_keys.hpp"
#include "cache/token_existence.hpp"
#include "core/async_test_util.hpp"
#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"

namespace vexarin::cache::test {
namespace {

using database_pool::Worker;
using database_pool::test::Gate;

// Log lines of the cache module only, as "LEVEL message".
std::vector<std::string> cache_lines(const core::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& r : log.records()) {
        if (r.target != "vexarin::cache::mem_cache") continue;
        lines.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
    }
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class MemCacheDbTest : public database_pool::test::SeededPoolTest {
protected:

    void cache(const std::string& mint, double score) { insert_cached_token_mem(mint, token_with_score(mint, score)); }

    static bool listed(const std::string& mint) {
        const auto mints = listed_mints();
        return std::find(mints.begin(), mints.end(), mint) != mints.end();
    }

    // More tokens than one read of a walk tests, "Many000" on, scored by
    // their number; every third has no stored trade.
    static constexpr int kMany = 250;
    static constexpr int kManyWithoutTrades = (kMany + 2) / 3;
    void cache_many() {
        for (int i = 0; i < kMany; ++i) {
            const std::string mint = fmt::format("Many{:03}", i);
            cache(mint, static_cast<double>(i));
            if (i % 3 == 0) continue;
            auto stored = run(database_pool::insert_raw_transaction(
                *pool_, database_pool::test::feed_trade("many-" + mint, mint, 1'000'000 + i, 0.001)));
            ASSERT_TRUE(stored) << stored.error();
        }
    }

    // Makes every probe of the read worker fail from now on.
    void break_trades_table() { side().exec("DROP TABLE raw_transactions"); }

    CleanCache clean_;
};

// ---------------------------------------------------------------- the probe

TEST_F(MemCacheDbTest, ProbeTellsForEachMintInItsOrderWhetherItHasAnyStoredTrade) {
    const std::vector<std::string> mints = {"MintA", "MintZ", "MintB", "MintQ", "minta", "", "MintA"};
    auto found = run(tokens_have_transactions(*pool_, mints));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<bool>{true, false, true, false, false, false, true}));

    auto none = run(tokens_have_transactions(*pool_, {}));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(MemCacheDbTest, ProbeFailureCarriesTheStoreText) {
    break_trades_table();
    auto found = run(tokens_have_transactions(*pool_, {"MintZ", "MintA"}));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "Get transactions by mint failed: no such table: raw_transactions");
}

// ---------------------------------------------------------------- listing with a pool

TEST_F(MemCacheDbTest, ListingDropsCachedTokensWithoutStoredTrades) {
    cache("MintB", 20.0);
    cache("MintZ", 99.0);
    cache("MintA", 30.0);
    cache("MintQ", 50.0);

    core::LogCapture log;
    const auto tokens = run(get_all_cached_tokens_mem(pool_));

    EXPECT_EQ(mints_of(tokens), (std::vector<std::string>{"MintA", "MintB"}));
    for (const char* gone : {"MintZ", "MintQ"}) {
        EXPECT_FALSE(get_cached_token_mem(gone)) << gone;
        EXPECT_FALSE(listed(gone)) << gone;
    }
    EXPECT_TRUE(listed("MintA"));
    EXPECT_TRUE(get_cached_token_mem("MintB"));

    auto lines = cache_lines(log);
    ASSERT_EQ(lines.size(), 3u) << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(lines.back(), "INFO 🧹 [CACHE-SYNC] Removing 2 orphaned tokens from cache");
    lines.pop_back();
    EXPECT_EQ(sorted(lines), (std::vector<std::string>{
                                 "WARN 🧹 [CACHE-SYNC] Token MintQ in cache but no DB transactions - will be removed",
                                 "WARN 🧹 [CACHE-SYNC] Token MintZ in cache but no DB transactions - will be removed",
                             }));

    // A second listing finds nothing more to remove and logs nothing.
    core::LogCapture again;
    EXPECT_EQ(mints_of(run(get_all_cached_tokens_mem(pool_))), (std::vector<std::string>{"MintA", "MintB"}));
    EXPECT_TRUE(cache_lines(again).empty());
}

TEST_F(MemCacheDbTest, ListingOfManyTokensTestsEachOnceAcrossItsReads) {
    // One token is invalidated (no entry) in the middle of a read's share.
    cache_many();
    ::testing::internal::CaptureStdout();
    (void)invalidate_token_cache("Many101");
    (void)::testing::internal::GetCapturedStdout();
    std::vector<std::string> kept;
    for (int i = kMany - 1; i >= 0; --i) {  // the highest score first
        if (i % 3 != 0 && i != 101) kept.push_back(fmt::format("Many{:03}", i));
    }

    core::LogCapture log;
    EXPECT_EQ(mints_of(run(get_all_cached_tokens_mem(pool_))), kept);
    const auto lines = cache_lines(log);
    const auto removals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("in cache but no DB transactions") != std::string::npos;
    });
    EXPECT_EQ(removals, kManyWithoutTrades);
    EXPECT_EQ(lines.back(), fmt::format("INFO 🧹 [CACHE-SYNC] Removing {} orphaned tokens from cache", kManyWithoutTrades));
    EXPECT_FALSE(listed("Many000"));
    EXPECT_FALSE(listed("Many249"));
    EXPECT_TRUE(listed("Many101"));
    EXPECT_TRUE(listed("Many248"));
}

TEST_F(MemCacheDbTest, EmptyListingWithPoolAsksNothingAndLogsNothing) {
    // With the read worker held, any probe would keep the listing waiting.
    Gate gate;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, Worker::read, gate.hold()));
    gate.wait_entered();

    core::LogCapture log;
    auto outcome = core::test::spawn(io_, get_all_cached_tokens_mem(pool_));
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(outcome->finished()) << "the empty listing waited for the database";
    EXPECT_TRUE(outcome->value->empty());
    EXPECT_TRUE(cache_lines(log).empty());
}

TEST_F(MemCacheDbTest, InvalidatedTokenIsSkippedSilentlyAndStaysListed) {
    cache("MintA", 1.0);
    cache("MintZ", 2.0);  // no stored trade, but no entry either once invalidated
    ::testing::internal::CaptureStdout();
    (void)invalidate_token_cache("MintZ");
    (void)::testing::internal::GetCapturedStdout();

    core::LogCapture log;
    EXPECT_EQ(mints_of(run(get_all_cached_tokens_mem(pool_))), (std::vector<std::string>{"MintA"}));
    EXPECT_TRUE(cache_lines(log).empty());
    EXPECT_TRUE(listed("MintZ"));

    // Inserted again, it is tested again.
    cache("MintZ", 2.0);
    EXPECT_EQ(mints_of(run(get_all_cached_tokens_mem(pool_))), (std::vector<std::string>{"MintA"}));
    EXPECT_FALSE(listed("MintZ"));
}

TEST_F(MemCacheDbTest, TokensWhoseTestFailsAreKeptAndReturned) {
    cache("MintA", 1.0);
    cache("MintZ", 2.0);
    break_trades_table();

    core::LogCapture log;
    EXPECT_EQ(mints_of(run(get_all_cached_tokens_mem(pool_))), (std::vector<std::string>{"MintZ", "MintA"}));
    EXPECT_TRUE(listed("MintZ"));
    EXPECT_TRUE(get_cached_token_mem("MintZ"));
    EXPECT_EQ(sorted(cache_lines(log)),
              (std::vector<std::string>{
                  "WARN ⚠️ [CACHE-SYNC] Failed to check DB for token MintA: Get transactions by mint failed: no such "
                  "table: raw_transactions",
                  "WARN ⚠️ [CACHE-SYNC] Failed to check DB for token MintZ: Get transactions by mint failed: no such "
                  "table: raw_transactions",
              }));
}

TEST_F(MemCacheDbTest, ListingsProbesNeverHoldTheListOfMints) {
    cache("MintA", 1.0);
    cache("MintB", 2.0);
    Gate gate;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, Worker::read, gate.hold()));
    gate.wait_entered();

    auto outcome = core::test::spawn(io_, get_all_cached_tokens_mem(pool_));
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(outcome->pending()) << "the listing should be waiting for its first probe";

    // The feed's path while the listing waits on the database: none of these
    // may wait for the walk (with a lock held across the probe they would hang).
    insert_cached_token_mem("MintNew", token_with_score("MintNew", 9.0));
    put_cached_token_mem("MintPut", token_with_score("MintPut", 9.0));
    remove_from_mem_cache("MintNeverCached");
    EXPECT_TRUE(listed("MintNew"));
    EXPECT_TRUE(get_cached_token_mem("MintNew"));

    gate.open();
    while (outcome->pending()) {
        io_.restart();
        io_.run_one();
    }
    // The walk works on the list as it was copied: MintNew came later.
    EXPECT_EQ(mints_of(*outcome->value), (std::vector<std::string>{"MintB", "MintA"}));
    EXPECT_TRUE(listed("MintNew"));
}

// ---------------------------------------------------------------- forced synchronisation

TEST_F(MemCacheDbTest, ForcedSyncRemovesListedMintsWithoutStoredTradesAndCountsThem) {
    cache("MintA", 1.0);
    cache("MintZ", 2.0);
    cache("MintQ", 3.0);
    remove_from_mem_cache("MintQ");
    cache("MintGhost", 4.0);
    ::testing::internal::CaptureStdout();
    (void)invalidate_token_cache("MintGhost");  // listed, no entry, no trades: still counted
    (void)::testing::internal::GetCapturedStdout();

    core::LogCapture log;
    auto removed = run(force_cache_db_sync(pool_));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(listed_mints(), (std::vector<std::string>{"MintA"}));
    EXPECT_FALSE(get_cached_token_mem("MintZ"));
    EXPECT_TRUE(get_cached_token_mem("MintA"));

    auto lines = cache_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO 🔄 [CACHE-SYNC] Starting forced cache-database synchronization");
    lines.erase(lines.begin());
    EXPECT_EQ(sorted(lines), (std::vector<std::string>{
                                 "WARN 🧹 [CACHE-SYNC] Removing orphaned token MintGhos (no DB transactions)",
                                 "WARN 🧹 [CACHE-SYNC] Removing orphaned token MintZ (no DB transactions)",
                             }));

    auto again = run(force_cache_db_sync(pool_));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST_F(MemCacheDbTest, ForcedSyncOfManyTokensRemovesEachOrphanOnce) {
    cache_many();
    auto removed = run(force_cache_db_sync(pool_));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, static_cast<std::size_t>(kManyWithoutTrades));
    const auto left = listed_mints();
    EXPECT_EQ(left.size(), static_cast<std::size_t>(kMany - kManyWithoutTrades));
    for (const auto& mint : left) EXPECT_NE(std::stoi(mint.substr(4)) % 3, 0) << mint;
}

TEST_F(MemCacheDbTest, ForcedSyncKeepsTokensWhoseTestFails) {
    cache("MintZ", 1.0);
    break_trades_table();
    core::LogCapture log;
    auto removed = run(force_cache_db_sync(pool_));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 0u);
    EXPECT_TRUE(listed("MintZ"));
    EXPECT_TRUE(log.contains("⚠️ [CACHE-SYNC] Error checking token MintZ: Get transactions by mint failed: no such "
                             "table: raw_transactions"));
}

TEST_F(MemCacheDbTest, ForcedSyncWithoutPoolChangesNothing) {
    cache("MintZ", 1.0);
    auto removed = run(force_cache_db_sync(nullptr));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Database pool not available");
    EXPECT_TRUE(listed("MintZ"));
    EXPECT_TRUE(get_cached_token_mem("MintZ"));
}

}  // namespace
}  // namespace vexarin::cache::test
