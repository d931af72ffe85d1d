// The decimals lookup's first source through the real database pool: the
// metadata read job on the read worker, a token without metadata, and a pool
// that cannot be found.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_pool/pool_fixture.hpp"
#include "database_pool/token_jobs.hpp"
#include "feed/metadata_jobs.hpp"
#include "model/token_records.hpp"
#include "swap/token_decimals.hpp"

namespace vexarin::swap {
namespace {

constexpr const char* kMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";
constexpr const char* kUnknown = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";

class StoredDecimalsTest : public database_pool::test::PoolTest {
protected:
    database_pool::PoolLookup lookup() {
        return [pool = pool_]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return pool; };
    }
};

TEST_F(StoredDecimalsTest, TheMetadataRowGivesTheDecimals) {
    model::TokenMetadata row;
    row.mint = kMint;
    row.uri = "ipfs://QmStoredDecimals";
    row.decimals = 6;
    ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));

    const StoredDecimals stored = stored_decimals_from_pool(lookup());
    auto six = run(stored(kMint));
    ASSERT_TRUE(six) << six.error();
    EXPECT_EQ(*six, std::optional<std::uint8_t>(6));
    auto none = run(stored(kUnknown));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    // The whole lookup answers from it without asking anyone else.
    TokenDecimalsServices services;
    services.stored = stored;
    services.print = [](std::string_view) {};
    auto decimals = run(lookup_token_decimals(kMint, services));
    ASSERT_TRUE(decimals) << decimals.error();
    EXPECT_EQ(*decimals, (TokenDecimals{6, DecimalsSource::metadata}));
}

// The feed writes a token's row before anyone knows its decimals: the lookup
// must not answer with the row's placeholder but ask the chain, and store
// the answer with the row, from where the next lookup takes it.
TEST_F(StoredDecimalsTest, ARowWithoutKnownDecimalsIsAnsweredElsewhereAndCompleted) {
    model::TokenMetadata row;
    row.mint = kMint;
    row.uri = "ipfs://QmFeedRow";
    ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));

    std::vector<std::string> supply_asked;
    TokenDecimalsServices services;
    services.stored = stored_decimals_from_pool(lookup());
    services.store = store_decimals_to_pool(lookup());
    services.supply = [&supply_asked](std::string mint) -> core::Task<core::Result<std::uint8_t>> {
        supply_asked.push_back(mint);
        co_return std::uint8_t{6};
    };
    services.print = [](std::string_view) {};
    auto decimals = run(lookup_token_decimals(kMint, services));
    ASSERT_TRUE(decimals) << decimals.error();
    EXPECT_EQ(*decimals, (TokenDecimals{6, DecimalsSource::supply}));
    EXPECT_EQ(supply_asked, std::vector<std::string>{kMint});

    auto stored_row = ask(database_pool::GetTokenMetadata{kMint});
    ASSERT_TRUE(stored_row && *stored_row);
    EXPECT_EQ((*stored_row)->decimals, std::optional<std::uint8_t>(6));
    auto again = run(lookup_token_decimals(kMint, services));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (TokenDecimals{6, DecimalsSource::metadata}));
    EXPECT_EQ(supply_asked.size(), 1u);
}

TEST_F(StoredDecimalsTest, NoPoolIsAnErrorTheLookupPassesOver) {
    const StoredDecimals stored = stored_decimals_from_pool(
        []() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return nullptr; });
    auto missing = run(stored(kMint));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Database not available");

    TokenDecimalsServices services;
    services.stored = stored;
    services.print = [](std::string_view) {};
    auto decimals = run(lookup_token_decimals(kMint, services));
    ASSERT_TRUE(decimals) << decimals.error();
    EXPECT_FALSE(decimals->known()) << "no search either: the guess";
}

}  // namespace
}  // namespace vexarin::swap
