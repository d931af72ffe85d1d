// The token statistics the writing connection keeps: after every kind of
// write the figures equal a fresh count of the tables, and they are kept,
// not counted again on each read.
#include "database/kept_token_stats.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database/token_retention.hpp"
#include "db_test_util.hpp"
#include "token_store_fixtures.hpp"

namespace vexarin::database::test {
namespace {

// Compares the figures a connection keeps about its tokens with a recount of the tables, both
// taken at one frozen time. A long list of steps changes the tables through the store functions,
// SQL on the same connection and a second connection, comparing after each one. The other tests
// plant a false figure to tell keeping from counting, follow the triggers through a clear, and
// probe the edges of the two time windows.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

// The helpers are public because the steps reach them through a KeptTokenStatsTest reference, and
// a test's derived class may not use protected members that way. The using-declaration opens up
// file() for the same reason.
class KeptTokenStatsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
        // Read once and used for both storing and reading, so an age of exactly an hour stays
        // exactly that however long the test runs.
        now_ = core::now_millis();
    }

public:
    using DatabaseTest::file;

    Database& db() { return *db_; }

    // The ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    void store(const std::string& signature, const std::string& mint, std::int64_t age_ms) {
        auto st = insert_raw_transaction(db(), feed_trade(signature, mint, now_ - age_ms, 1.0));
        ASSERT_TRUE(st.ok()) << st.error();
    }

    void exec(const std::string& text) { db().connection().exec(text); }

    model::TokenStats kept() {
        auto stats = kept_token_stats_at(db(), now_);
        EXPECT_TRUE(stats.ok()) << stats.error();
        return stats.ok() ? *stats : model::TokenStats{};
    }

    model::TokenStats counted() {
        auto stats = get_token_stats_at(db(), now_);
        EXPECT_TRUE(stats.ok()) << stats.error();
        return stats.ok() ? *stats : model::TokenStats{};
    }

    // Destroyed before the base class's home_, so the connection closes while the directory object
    // still exists.
    std::optional<Database> db_;
    std::int64_t now_ = 0;
};

struct Step {
    std::string name;
    std::function<void(KeptTokenStatsTest&)> run;
};

TEST_F(KeptTokenStatsTest, FiguresEqualAFreshCountAfterEveryKindOfWrite) {
    ASSERT_TRUE(insert_token_metadata(db(), token_metadata("MintA")).ok());
    ASSERT_TRUE(insert_token_metadata(db(), token_metadata("MintB")).ok());
    store("a1", "MintA", 2 * kHour);
    store("a2", "MintA", kHour);  // exactly an hour old: inactive for the hour
    store("b1", "MintB", kDay);   // exactly a day old: inactive for both
    store("c1", "MintC", 10);

    // The steps build on one another and their order matters: b2 is added, replaced and later
    // deleted, and d1 must exist before its mint can change.
    const std::vector<Step> steps{
        {"a new mint, now", [](auto& t) { t.store("d1", "MintD", 0); }},
        {"a mint's newer trade brings it into the hour", [](auto& t) { t.store("b2", "MintB", kHour - 1); }},
        {"a trade replaced by its signature", [](auto& t) { t.store("b2", "MintB", kHour - 1); }},
        {"a replaced trade that moves to another mint and time", [](auto& t) { t.store("a2", "MintE", 5); }},
        {"a batch with a repeated signature",
         [](auto& t) {
             // f1 comes twice, 20 and 30 ms old, and must not be counted as two trades. f2 is a
             // millisecond past a day, so it adds to the total but must not push MintF's newest
             // time back.
             const std::vector<model::RawTransaction> batch{feed_trade("f1", "MintF", t.now_ - 20, 1.0),
                                                            feed_trade("f1", "MintF", t.now_ - 30, 1.0),
                                                            feed_trade("f2", "MintF", t.now_ - kDay - 1, 1.0)};
             ASSERT_TRUE(insert_raw_transactions_batch(t.db(), batch).ok());
         }},
        {"a mint's newest trade deleted: its next newest counts",
         [](auto& t) { t.exec("DELETE FROM raw_transactions WHERE signature = 'b2'"); }},
        {"an older trade deleted", [](auto& t) { t.exec("DELETE FROM raw_transactions WHERE signature = 'a1'"); }},
        {"a trade's time changed", [](auto& t) {
             // c1 was 10 ms old and is MintC's only trade, so two days back takes the mint out of
             // both windows.
             t.exec("UPDATE raw_transactions SET timestamp = timestamp - 2 * 86400000 WHERE signature = 'c1'");
         }},
        {"a trade's mint changed", [](auto& t) { t.exec("UPDATE raw_transactions SET mint = 'MintA' WHERE signature = 'd1'"); }},
        {"a score written (no count changes)",
         [](auto& t) { t.exec("UPDATE raw_transactions SET comprehensive_score = 5 WHERE signature = 'f1'"); }},
        {"a rolled-back transaction",
         [](auto& t) {
             // The kept figures sit in a temp table, which SQLite rolls back together with the
             // main tables; a copy held outside the transaction would still show g1 and miss
             // MintF.
             t.exec("BEGIN");
             t.store("g1", "MintG", 0);
             t.exec("DELETE FROM raw_transactions WHERE mint = 'MintF'");
             t.exec("DELETE FROM tokens_metadata");
             t.exec("ROLLBACK");
         }},
        {"a failing statement inside a transaction",
         [](auto& t) {
             t.exec("BEGIN");
             t.store("h1", "MintH", 0);
             // Only the failing statement is undone. The transaction stays open, so h1 is
             // committed and has to be counted.
             EXPECT_ANY_THROW(t.exec("INSERT INTO raw_transactions (signature, mint) VALUES ('h2', 'MintH')"));
             t.exec("COMMIT");
         }},
        {"metadata replaced and added",
         [](auto& t) {
             // MintA already has metadata and is replaced, so the number of tokens must not grow
             // for it; MintH has none yet and adds one.
             ASSERT_TRUE(insert_token_metadata(t.db(), token_metadata("MintA")).ok());
             ASSERT_TRUE(insert_token_metadata(t.db(), token_metadata("MintH")).ok());
         }},
        {"a token deleted completely", [](auto& t) { ASSERT_TRUE(delete_token_completely(t.db(), "MintA").ok()); }},
        {"the oldest trades cleaned up by age",
         [](auto& t) { ASSERT_TRUE(cleanup_old_transactions_aggressive(t.db(), 23).ok()); }},
        {"another connection's commit",
         [](auto& t) {
             // Temp triggers belong to the connection that made them and don't fire for this one's
             // writes, so the kept figures can be right only if the next read notices the foreign
             // commit.
             exec_raw(t.file(),
                      "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount, "
                      "sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, pool, "
                      "timestamp) VALUES ('x1', 'MintX', 't', 'buy', 1, 1, 1, 1, 1, 1, 'pump', " +
                          std::to_string(t.now_) + ")");
             exec_raw(t.file(), "DELETE FROM tokens_metadata WHERE mint = 'MintB'");
         }},
        {"the table dropped and made again",
         [](auto& t) {
             t.exec("CREATE TABLE raw_copy AS SELECT * FROM raw_transactions");
             // Dropping a table drops its triggers as well. The table made next has none, and y1
             // goes in unseen, so the change of schema itself must lead to a new count.
             t.exec("DROP TABLE raw_transactions");
             t.exec("CREATE TABLE raw_transactions AS SELECT * FROM raw_copy WHERE mint <> 'MintF'");
             t.exec("DROP TABLE raw_copy");
             t.store("y1", "MintY", 0);
         }},
        {"every row cleared", [](auto& t) { ASSERT_TRUE(t.db().clear_all_data().ok()); }},
        {"a trade after the clear", [](auto& t) { t.store("z1", "MintZ", 0); }},
    };

    // This read comes before any step, so the steps' writes meet figures that are already kept. Of
    // the four trades only c1 is younger than an hour.
    EXPECT_EQ(kept(), counted()) << "the first count";
    for (const auto& step : steps) {
        step.run(*this);
        const model::TokenStats fresh = counted();
        EXPECT_EQ(kept(), fresh) << step.name;
        // Read twice: the kept figures themselves, not a recount.
        EXPECT_EQ(kept(), fresh) << step.name << " (read again)";
    }
    // Fixed numbers at the end: equality alone would also hold if both ways of reading returned
    // nothing. Only z1 is left after the clear.
    EXPECT_EQ(counted().total_transactions, 1);
    EXPECT_EQ(counted().active_tokens_1h, 1);
}

// A correct kept figure looks just like a recount, so a wrong one is planted: 1 + 40 = 41 can come
// only from the temp table. The later commit changes a name and no count, yet brings back 1,
// because it makes the read count again.
TEST_F(KeptTokenStatsTest, TheFiguresAreKeptNotCountedOnEachRead) {
    ASSERT_TRUE(insert_token_metadata(db(), token_metadata("MintA")).ok());
    store("a1", "MintA", 0);
    EXPECT_EQ(kept().total_transactions, 1);
    // A figure changed behind the triggers' back on the same connection (no
    // commit of another connection, no schema change) stays as it is.
    exec("UPDATE temp.kept_trade_mints SET trades = trades + 40");
    EXPECT_EQ(kept().total_transactions, 41) << "kept figures are read, not counted";
    // A commit of another connection makes the next read count afresh.
    exec_raw(file(), "UPDATE tokens_metadata SET name = 'other' WHERE mint = 'MintA'");
    EXPECT_EQ(kept().total_transactions, 1);
}

// Clearing every row drops the triggers first (an unfiltered delete then
// empties each table at once); the next read counts what is left.
TEST_F(KeptTokenStatsTest, ClearingAllDataLeavesNoTriggerBehindAndTheNextReadCounts) {
    store("a1", "MintA", 0);
    EXPECT_EQ(kept().total_transactions, 1);
    auto triggers = [&] {
        // Temp triggers are listed in the connection's own temp schema, so this has to ask db(); a
        // side connection would find none.
        auto q = db().statement("SELECT COUNT(*) FROM temp.sqlite_master WHERE type = 'trigger'");
        q->executeStep();
        return q->getColumn(0).getInt64();
    };
    // Shows that the first read did set up triggers, without which the zero after the clear would
    // prove nothing.
    EXPECT_GT(triggers(), 0);
    ASSERT_TRUE(db().clear_all_data().ok());
    EXPECT_EQ(triggers(), 0);
    // Written while no trigger is in place, so figures carried over from before the clear would
    // miss it.
    store("b1", "MintB", 0);
    EXPECT_EQ(kept(), counted());
    EXPECT_EQ(kept().total_transactions, 1);
}

TEST_F(KeptTokenStatsTest, WindowsAreStrictAndAnOutOfRangeTimeFails) {
    store("a1", "MintA", kHour);
    store("b1", "MintB", kHour - 1);
    store("c1", "MintC", kDay);
    store("d1", "MintD", kDay - 1);
    model::TokenStats want;
    want.total_transactions = 4;
    // Only b1, a millisecond short of an hour, is inside the hour. The day takes in a1, b1 and d1,
    // while c1 at exactly a day is out.
    want.active_tokens_1h = 1;
    want.active_tokens_24h = 3;
    EXPECT_EQ(kept(), want);
    // Taking an hour or a day from the smallest 64-bit value would overflow, so the call must
    // report an error instead of figures.
    EXPECT_FALSE(kept_token_stats_at(db(), std::numeric_limits<std::int64_t>::min()).ok());
}

}  // namespace
}  // namespace vexarin::database::test
