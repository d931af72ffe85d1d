// A developer's trade and a trade's block facts, each one request on the
// write worker: what each statement found and did, a replay counted once,
// failures of single statements and of the whole transaction, and the
// token's row among the pool's cached answers afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

// The spelling stored in the token's row; one case trades under its lower-case form and still
// expects this spelling back.
constexpr const char* kDev = "DevWa11et1111111111111111111111111111111111";
constexpr const char* kOther = "0ther1111111111111111111111111111111111111";
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives every test one token, MintA, whose developer kDev holds 1000, and one stored trade "seen".
// Requests go through the pool, while side() and the stored_ helpers look at the database itself,
// so a test can compare the answer, the table and the cached row.
class FeedTradeOperationsTest : public PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a pool that may not exist.
        if (HasFatalFailure()) return;
        model::TokenMetadata row = token("MintA", now_, std::nullopt, std::string(kDev));
        row.dev_initial_buy = 1000.0;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{row})));
        // Stored by the plain insert, which leaves the holding at 1000 even though kDev is the
        // buyer. Follow-ups caused by this setup are then drained, so a test sees just its own.
        ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade("seen", "MintA", now_ - 10, 0.001, "buy", kDev))));
        (void)follow_ups_->take();
    }

    // Two waits: the first gets the trade into the queue, the second gets its outcome. Tests that
    // need several trades queued before any answer is awaited call queue_developer_trade directly
    // instead.
    core::Result<DeveloperTradeOutcome> store(model::RawTransaction trade, bool sells) {
        auto queued = run(queue_developer_trade(*pool_, std::move(trade), sells));
        return run(queued.result());
    }

    core::Result<BlockFactsOutcome> block_facts(std::string mint, std::int64_t block) {
        auto queued = run(queue_block_facts(*pool_, std::move(mint), block));
        return run(queued.result());
    }

    // Makes the statements of `event` fail: RAISE(ABORT) undoes only the
    // statement, RAISE(ROLLBACK) the whole transaction.
    void refuse(const std::string& event, const std::string& raise, const std::string& message) {
        // The trigger has a fixed name, so a test can install one refusal at most. `event` carries
        // timing, operation and table, for example "BEFORE INSERT ON raw_transactions".
        side().exec(fmt::format("CREATE TRIGGER refused {} BEGIN SELECT RAISE({}, '{}'); END", event, raise, message));
    }

    // Read as SQLite's text for a REAL, so a whole number keeps its decimal: 1500.0, where the
    // outcome formatted by fmt gives 1500.
    std::string stored_holding() { return text("SELECT dev_initial_buy FROM tokens_metadata WHERE mint = 'MintA'"); }
    std::int64_t stored(const std::string& signature) {
        return count("SELECT COUNT(*) FROM raw_transactions WHERE signature = '" + signature + "'");
    }
    // An empty return covers three situations: nothing cached for the mint, a cached answer
    // without a row, and a row without a holding.
    std::optional<double> cached_holding() {
        auto kept = pool_->read_caches().metadata("MintA");
        if (!kept || !*kept) return std::nullopt;
        return (*kept)->dev_initial_buy;
    }

    // Fixed once per test object, so the times of all trades in a test are relative to the same
    // moment.
    std::int64_t now_ = core::now_millis();
};

// One trade and everything expected of it. A null refused_event means no trigger is installed, and
// raise is then unused.
struct DeveloperCase {
    const char* name;
    const char* signature;
    const char* trader;
    const char* side;
    double amount;
    // A trigger that makes a statement fail: its event and RAISE kind.
    const char* refused_event;
    const char* raise;
    // What the outcome says: stored before, inserted (or its error), the
    // developer named, the holding (value or error).
    bool stored_before;
    // "ok" or the full error text of the insert.
    std::string inserted;
    bool developer;
    // "none" when the outcome carries no holding at all, which differs from a holding that failed
    // with an error.
    std::string holding;
    // The holding stored afterwards and whether the trade is stored.
    std::string stored_holding;
    bool trade_stored;
};

// All cases start from a holding of 1000. Buying 500 gives 1500, selling 5000 stops at 0 instead
// of -4000, and buying 1 gives 1001. An infinite amount makes the sum infinite, so the holding is
// refused while the trade itself is kept.
const DeveloperCase kDeveloperCases[] = {
    {"NewBuyRaisesTheHolding", "new", kDev, "buy", 500.0, nullptr, nullptr, false, "ok", true, "1500", "1500.0", true},
    {"SaleBeyondTheHoldingStopsAtZero", "new", kDev, "sell", 5000.0, nullptr, nullptr, false, "ok", true, "0", "0.0",
     true},
    {"DeveloperMatchedWhateverTheCase", "new", "devwa11et1111111111111111111111111111111111", "buy", 1.0, nullptr,
     nullptr, false, "ok", true, "1001", "1001.0", true},
    {"ReplayedSignatureLeavesTheHolding", "seen", kDev, "buy", 500.0, nullptr, nullptr, true, "ok", true, "none",
     "1000.0", true},
    {"TraderNoLongerTheDeveloper", "new", kOther, "buy", 500.0, nullptr, nullptr, false, "ok", false, "none", "1000.0",
     true},
    {"NonFiniteHoldingNotWritten", "new", kDev, "buy", kInf, nullptr, nullptr, false, "ok", true,
     "the new holding is not a finite number", "1000.0", true},
    {"RefusedHoldingKeepsTheTrade", "new", kDev, "buy", 500.0, "BEFORE UPDATE OF dev_initial_buy ON tokens_metadata",
     "ABORT", false, "ok", true, "Update dev_initial_buy failed: no holding", "1000.0", true},
    // SQLite ends the transaction: the statements run again one by one, so
    // the trade is stored and the signature still counts as new.
    {"LostTransactionRunsOneByOne", "new", kDev, "buy", 500.0, "BEFORE UPDATE OF dev_initial_buy ON tokens_metadata",
     "ROLLBACK", false, "ok", true, "Update dev_initial_buy failed: no holding", "1000.0", true},
    {"RefusedInsertStopsThere", "new", kDev, "buy", 500.0, "BEFORE INSERT ON raw_transactions", "ABORT", false,
     "Insert raw transaction failed: no holding", false, "none", "1000.0", false},
};

class DeveloperTradeTest : public FeedTradeOperationsTest, public ::testing::WithParamInterface<DeveloperCase> {};

TEST_P(DeveloperTradeTest, OneRequestChecksInsertsRereadsAndMovesTheHolding) {
    const DeveloperCase& c = GetParam();
    // Installed after SetUp, so the fixture's own inserts do not run into the trigger.
    if (c.refused_event != nullptr) refuse(c.refused_event, c.raise, "no holding");

    const bool sells = std::string(c.side) == "sell";
    auto trade = feed_trade(c.signature, "MintA", now_, 0.002, c.side, c.trader);
    trade.token_amount = c.amount;
    auto outcome = store(trade, sells);
    // The outer result speaks for the request as a whole and succeeds even when a statement was
    // refused; those failures sit in the fields checked below.
    ASSERT_TRUE(outcome) << outcome.error();

    ASSERT_TRUE(outcome->stored_before) << outcome->stored_before.error();
    EXPECT_EQ(*outcome->stored_before, c.stored_before);
    EXPECT_EQ(outcome->inserted ? "ok" : outcome->inserted.error(), c.inserted);
    EXPECT_EQ(outcome->developer.has_value(), c.developer);
    if (outcome->developer) {
        EXPECT_EQ(*outcome->developer, kDev) << "the row's spelling";
    }
    std::string holding = "none";
    // Folds three states into one string: no holding, a number, or the error text.
    if (outcome->holding) holding = *outcome->holding ? fmt::format("{}", **outcome->holding) : outcome->holding->error();
    EXPECT_EQ(holding, c.holding);

    EXPECT_EQ(stored_holding(), c.stored_holding);
    // For the replayed signature the row from SetUp is the one counted, so exactly 1 also proves
    // that no duplicate was added.
    EXPECT_EQ(stored(c.signature) == 1, c.trade_stored);
    // trade_stored is true for the replay as well, so a refresh is expected there too.
    const std::vector<std::string> refreshed =
        c.trade_stored ? std::vector<std::string>{"statistics"} : std::vector<std::string>{};
    // The request asks for its refresh after answering its caller; a later
    // write is served once the request is done with.
    ASSERT_TRUE(run(update_config(*pool_, "after_the_request", "1")));
    EXPECT_EQ(follow_ups_->take(), refreshed) << "a stored trade refreshes the statistics";
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DeveloperTradeTest, ::testing::ValuesIn(kDeveloperCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FeedTradeOperationsTest, TradesQueuedBeforeCountAsStoredBefore) {
    // The same trade twice in a row, both queued before either is served:
    // only the first moves the holding.
    auto first = run(queue_developer_trade(*pool_, feed_trade("twice", "MintA", now_, 0.002, "buy", kDev), false));
    // Both trades carry feed_trade's own amount, which takes the holding from 1000 to 2000;
    // counting the second as well would give 3000.
    auto second = run(queue_developer_trade(*pool_, feed_trade("twice", "MintA", now_, 0.002, "buy", kDev), false));
    auto a = run(first.result());
    auto b = run(second.result());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->holding && *a->holding);
    EXPECT_EQ(**a->holding, 2000.0);
    EXPECT_EQ(*b->stored_before, true);
    EXPECT_FALSE(b->holding);
    EXPECT_EQ(stored_holding(), "2000.0");
}

TEST_F(FeedTradeOperationsTest, TheWrittenRowIsKeptAsCommittedAndAReplayKeepsTheCachedRow) {
    // Puts the row into the cache first; otherwise the later checks could not show that a stale
    // row was replaced.
    ASSERT_TRUE(run(get_token_metadata(*pool_, "MintA")));
    ASSERT_EQ(cached_holding(), 1000.0) << "the read kept the row";

    auto moved = store(feed_trade("new", "MintA", now_, 0.002, "buy", kDev), false);
    ASSERT_TRUE(moved);
    EXPECT_EQ(cached_holding(), 2000.0) << "the row as committed, not the one read before";

    auto replayed = store(feed_trade("new", "MintA", now_, 0.002, "buy", kDev), false);
    ASSERT_TRUE(replayed);
    // Had the replay dropped the cached row, this would be empty rather than 2000.
    EXPECT_EQ(cached_holding(), 2000.0) << "nothing written, nothing forgotten";
    auto read = run(get_token_metadata(*pool_, "MintA"));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->dev_initial_buy, 2000.0);
}

TEST_F(FeedTradeOperationsTest, AClosedPoolFailsTheRequestWithItsText) {
    // Queueing on a closed pool still yields something to wait on, and the error arrives through
    // its result, so store() and block_facts() need no separate path.
    pool_->close();
    auto outcome = store(feed_trade("new", "MintA", now_, 0.002, "buy", kDev), false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), POOL_DISCONNECTED);
    auto facts = block_facts("MintA", 100);
    ASSERT_FALSE(facts);
    EXPECT_EQ(facts.error(), POOL_DISCONNECTED);
}

struct BlockCase {
    const char* name;
    // Empty leaves the token's creation block NULL before the request.
    std::optional<std::int64_t> stored_block;
    std::int64_t block;
    const char* refused_event;
    const char* raise;
    std::string creation_block;  // outcome: ok or the error
    std::string bundle_count;
    std::string block_after;
    std::string count_after;
};

// The count covers buys, in either letter case, in the block the row ends up with, not the one
// passed in. Block 100 has b1 and b2 but not the sale b3, giving 2; a row already at 200 keeps it
// and counts just b4, giving 1. With the block refused it stays NULL, and counting succeeds with
// 0.
const BlockCase kBlockCases[] = {
    {"UnsetBlockIsSetAndCounted", std::nullopt, 100, nullptr, nullptr, "ok", "ok", "100", "2"},
    {"SetBlockStaysAndIsCounted", 200, 100, nullptr, nullptr, "ok", "ok", "200", "1"},
    {"RefusedBlockLeavesNothingToCount", std::nullopt, 100, "BEFORE UPDATE OF creation_block ON tokens_metadata",
     "ABORT", "Set creation block failed: no block", "ok", "NULL", "0"},
    {"RefusedCountKeepsTheBlock", std::nullopt, 100, "BEFORE UPDATE OF bundle_count ON tokens_metadata", "ABORT",
     "ok", "Calculate bundle count failed: no block", "100", "0"},
    {"LostTransactionRunsOneByOne", std::nullopt, 100, "BEFORE UPDATE OF bundle_count ON tokens_metadata",
     "ROLLBACK", "ok", "Calculate bundle count failed: no block", "100", "0"},
};

class BlockFactsTest : public FeedTradeOperationsTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockFactsTest, SetsTheCreationBlockOnceThenCountsTheBundles) {
    const BlockCase& c = GetParam();
    // Written past the pool, which is one reason the cached answers are forgotten further down.
    if (c.stored_block) side().exec(fmt::format("UPDATE tokens_metadata SET creation_block = {}", *c.stored_block));
    for (const auto& [signature, side_, block] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {"b1", "buy", 100}, {"b2", "BUY", 100}, {"b3", "sell", 100}, {"b4", "buy", 200}}) {
        auto t = feed_trade(signature, "MintA", now_, 0.002, side_);
        t.block = block;
        ASSERT_TRUE(run(insert_raw_transaction(*pool_, t)));
    }
    forget_cached_answers(*pool_);
    if (c.refused_event != nullptr) refuse(c.refused_event, c.raise, "no block");
    // Caches the row as it stands before the request, so the last checks would catch a stale copy.
    ASSERT_TRUE(run(get_token_metadata(*pool_, "MintA")));

    auto facts = block_facts("MintA", c.block);
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->creation_block ? "ok" : facts->creation_block.error(), c.creation_block);
    EXPECT_EQ(facts->bundle_count ? "ok" : facts->bundle_count.error(), c.bundle_count);
    EXPECT_EQ(text("SELECT creation_block FROM tokens_metadata WHERE mint = 'MintA'"), c.block_after);
    EXPECT_EQ(text("SELECT bundle_count FROM tokens_metadata WHERE mint = 'MintA'"), c.count_after);

    // The cached row is the committed one.
    auto kept = pool_->read_caches().metadata("MintA");
    ASSERT_TRUE(kept && *kept);
    // An unset block is spelled "NULL" to match text(), so one expected string serves both the
    // table and the cache.
    EXPECT_EQ((*kept)->creation_block ? std::to_string(*(*kept)->creation_block) : "NULL", c.block_after);
    EXPECT_EQ(std::to_string((*kept)->bundle_count), c.count_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockFactsTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::database_pool::test
