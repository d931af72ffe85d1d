/*
 * Sends token metadata, a feed trade and a cleanup by mint list through the pool, once with its
 * write worker running and once with it stopped. The replies are checked first, then SQL counts
 * show what the file holds. With the worker running, the steps build on each other: the cleanup
 * removes a token the same test has just inserted.
 */
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "feed/metadata_jobs.hpp"
#include "services/cleanup_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

using ::testing::Contains;

class TokenWriteOperationsTest : public SeededPoolTest {};

TEST_F(TokenWriteOperationsTest, TokenWritesReachTheStoreAndItsFollowUps) {
    ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{token("MintN", now_)})));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata WHERE mint = 'MintN'"), 1);
    ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade("n1", "MintN", now_, 0.004))));
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature = 'n1'"), 1);
    // MintN was inserted above and MintZ comes from the seeding, so both rows exist and the
    // expected count is 2.
    auto removed = run(pool_->request(services::jobs::CleanupTokensByMintList{{"MintN", "MintZ"}}));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->deleted, 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata WHERE mint IN ('MintN','MintZ')"), 0);
    // Contains lets other follow-ups be noted as well; only the one for MintN is required.
    EXPECT_THAT(follow_ups_->take(), Contains("sync MintN"));
}

TEST_F(TokenWriteOperationsTest, TokenWritesReportAStoppedWorker) {
    pool_->stop_write_worker_for_testing();
    // Each entry is a function, so its request is made only when the loop calls it, after the
    // worker has stopped.
    const std::vector<std::pair<const char*, std::function<core::Task<core::Status>()>>> cases = {
        {"metadata", [&] { return pool_->request(feed::jobs::InsertTokenMetadata{token("MintN", now_)}); }},
        {"transaction", [&] { return insert_raw_transaction(*pool_, feed_trade("n1", "MintN", now_, 0.004)); }},
    };
    for (const auto& [name, start] : cases) {
        SCOPED_TRACE(name);
        auto result = run(start());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Database pool disconnected");
    }
    // Kept out of the table because its reply carries a deleted count and is not a plain Status.
    auto removed = run(pool_->request(services::jobs::CleanupTokensByMintList{{"MintA"}}));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "Database pool disconnected");
    // The seeded MintA row is still there, so the refused cleanup deleted nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata WHERE mint = 'MintA'"), 1);
}

}  // namespace
}  // namespace vexarin::database_pool::test
