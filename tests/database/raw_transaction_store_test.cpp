// The raw_transactions store: inserts (single and batch), the list readers
// with their display texts, and the count, time and price queries.
#include "database/raw_transaction_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/wall_clock.hpp"
#include "database/sql.hpp"
#include "database/token_metadata_store.hpp"
#include "db_test_util.hpp"
#include "token_store_fixtures.hpp"

namespace vexarin::database::test {
namespace {

// A fixed time in milliseconds that tests pass in as the present, so window edges can be hit to
// the millisecond whatever the clock says. The three spans below use the same unit.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;

// Opens a store for each test and offers two ways in: db() goes through the store under test,
// while file() lets a test read, change or spoil the same database from outside it.
class RawTransactionStoreTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }

    Database& db() { return *db_; }

    void store(const model::RawTransaction& t) {
        auto st = insert_raw_transaction(db(), t);
        // A fatal assertion in a helper leaves only the helper: the test is marked as failed but
        // runs on.
        ASSERT_TRUE(st.ok()) << st.error();
    }

    // Stores trades of one mint at the given times (ms) and prices.
    void store_prices(const std::string& mint, const std::vector<std::pair<std::int64_t, double>>& trades) {
        // Signatures are numbered by place in the list, not by time, and start from 0 at each
        // call. A second call for the same mint would reuse them and so replace the earlier rows.
        int n = 0;
        for (const auto& [time, price] : trades) {
            store(feed_trade(mint + "-sig" + std::to_string(n++), mint, time, price));
        }
    }

    // Counts with plain SQL on the file, so the number does not rest on the store's own readers.
    std::int64_t rows() { return count_of(file(), "SELECT COUNT(*) FROM raw_transactions"); }

    // An optional, so that a test can close the store with reset() and open it again on a changed
    // or newly made file.
    std::optional<Database> db_;
};

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> signatures(const std::vector<model::RawTransaction>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.signature);
    return out;
}

// ---------------------------------------------------------------- inserts

TEST_F(RawTransactionStoreTest, InsertStoresTheStoredFieldsWithTheTimeOfWriting) {
    model::RawTransaction t = feed_trade("Sig1", "Mint111", kNow, 2.8e-8, "sell");
    t.inserted_at = 5;  // ignored: the time of writing wins
    t.block = 250'000'123;
    t.comprehensive_score = 61.5;
    // This field and the next are set to show that they do not come back: the display text is
    // rendered anew on reading, and rsi_value is not stored.
    t.price_formatted = "not stored";
    t.rsi_value = 40.0;
    // Two clock readings around the write pin down the time of writing without a fixed clock, and
    // rule out the 5 given above.
    const auto before = core::now_millis();
    store(t);
    const auto after = core::now_millis();

    auto read = get_all_transactions_for_mint(db(), "Mint111");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    const model::RawTransaction& got = read->front();
    ASSERT_TRUE(got.inserted_at.has_value());
    EXPECT_GE(*got.inserted_at, before);
    EXPECT_LE(*got.inserted_at, after);
    // The comparison covers the whole record, starting from the input, so a stored field that came
    // back changed would fail it. Only what the reader renders, fills in or drops is set by hand.
    // With eight decimals, 2.8e-8 rounds to $0.00000003.
    model::RawTransaction expected = t;
    expected.inserted_at = got.inserted_at;
    expected.token_amount_formatted = "35000.12";
    expected.sol_amount_formatted = "0.2500";
    expected.price_formatted = "$0.00000003";
    expected.time_formatted = "";
    expected.timestamp_ms = kNow;
    expected.rsi_value.reset();
    EXPECT_EQ(got, expected);

    // Absent optionals are stored as NULL.
    store(feed_trade("Sig2", "Mint111", kNow + 1, 1.0));
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM raw_transactions WHERE signature = 'Sig2' "
                               "AND block IS NULL AND comprehensive_score IS NULL"),
              1);
}

TEST_F(RawTransactionStoreTest, AStoredSignatureIsReplacedWholeWhereverItMoves) {
    struct Case {
        const char* name;
        std::string mint;
        std::int64_t timestamp;
    };
    // The mint and the time change around one signature. If a row were matched on all three, a
    // moved trade would be added as a second row; a count of 1 shows that the old row goes
    // wherever it stood.
    const Case cases[] = {
        {"same key", "Mint111", kNow},
        {"later time", "Mint111", kNow + kMinute},
        {"earlier time", "Mint111", kNow - kMinute},
        {"other mint", "Mint222", kNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM raw_transactions");
        store(feed_trade("Sig1", "Mint111", kNow, 1.0));
        // Marks the first row with a time the clock will not give: if the old time survived the
        // second write, the 7 would still be there.
        exec_raw(file(), "UPDATE raw_transactions SET inserted_at = 7");
        model::RawTransaction second = feed_trade("Sig1", c.mint, c.timestamp, 2.0, "sell");
        second.comprehensive_score = 3.0;
        store(second);
        EXPECT_EQ(rows(), 1);
        auto read = get_all_transactions_for_mint(db(), c.mint);
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(read->front().timestamp, c.timestamp);
        EXPECT_EQ(read->front().price, 2.0);
        EXPECT_EQ(read->front().tx_type, "sell");
        EXPECT_EQ(read->front().comprehensive_score, 3.0);
        EXPECT_NE(read->front().inserted_at, 7);
    }
}

TEST_F(RawTransactionStoreTest, BatchSkipsAFailingTradeAndSharesOneTimeOfWriting) {
    // NaN binds as NULL, which the NOT NULL price refuses.
    const std::vector<model::RawTransaction> batch = {feed_trade("A", "Mint111", kNow, 1.0),
                                               feed_trade("B", "Mint111", kNow + 1, std::nan("")),
                                               feed_trade("C", "Mint222", kNow + 2, 3.0)};
    // A and C are stored although B between them fails. The number returned is of trades stored,
    // not of trades given: 2 of 3.
    auto stored = insert_raw_transactions_batch(db(), batch);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, 2u);
    auto db_rows = raw(file());
    EXPECT_EQ(rows_of(db_rows, "raw_transactions").size(), 2u);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM raw_transactions WHERE signature IN ('A', 'C')"), 2);
    // With a clock reading per trade, A and C could carry different times; a batch must give its
    // rows the same one.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(DISTINCT inserted_at) FROM raw_transactions"), 1);
    EXPECT_FALSE(in_transaction(db()));
}

TEST_F(RawTransactionStoreTest, EmptyBatchOpensNoTransaction) {
    // SQLite does not nest BEGIN, so with a transaction already open a further BEGIN fails. The
    // empty batch succeeds here and so cannot have tried one; the batch of one trade then shows
    // that the trap works.
    db().connection().exec("BEGIN");
    auto empty = insert_raw_transactions_batch(db(), {});
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, 0u);
    auto one = insert_raw_transactions_batch(db(), std::vector{feed_trade("A", "M", kNow, 1.0)});
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error(), "cannot start a transaction within a transaction");
    // The refused BEGIN leaves the outer transaction as it was, so it is still there to roll back.
    db().connection().exec("ROLLBACK");
}

TEST_F(RawTransactionStoreTest, FailedBatchesStoreNothingAndLeaveNoTransactionOpen) {
    struct Case {
        const char* name;
        std::string setup;  // on the store's connection, so its schema is current
        bool foreign_keys;  // on the store's connection
        std::string error;
    };
    // Three points of failure. RAISE(ROLLBACK) ends the whole transaction at B, so the batch must
    // stop there: C written afterwards would be committed on its own. The deferred foreign key is
    // checked only at COMMIT, and SQLite keeps the transaction open when that check fails, so it
    // has to be rolled back explicitly. Without the table, the insert cannot even be prepared.
    const Case cases[] = {
        {"SQLite ends the transaction on a trade",
         "CREATE TRIGGER abandon BEFORE INSERT ON raw_transactions WHEN NEW.signature = 'B' "
         "BEGIN SELECT RAISE(ROLLBACK, 'batch abandoned'); END",
         false, "batch abandoned"},
        {"COMMIT fails",
         "CREATE TABLE fk_parent (id INTEGER PRIMARY KEY);"
         "CREATE TABLE fk_child (parent INTEGER REFERENCES fk_parent(id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER orphan AFTER INSERT ON raw_transactions WHEN NEW.signature = 'B' "
         "BEGIN INSERT INTO fk_child VALUES (42); END",
         true, "FOREIGN KEY constraint failed"},
        {"the statement cannot be prepared", "DROP TABLE raw_transactions", false, "no such table: raw_transactions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path gets a new, empty database for each case, so what was remembered about
        // setting up its schema must go first. The store is closed before its file is deleted, and
        // the -wal and -shm files go too, so that no log of the old database meets the new one.
        forget_schema_setups_for_testing();
        db_.reset();
        std::filesystem::remove(file());
        std::filesystem::remove(file().string() + "-wal");
        std::filesystem::remove(file().string() + "-shm");
        db_.emplace(open_ok());
        db().connection().exec(c.setup);
        if (c.foreign_keys) db().connection().exec("PRAGMA foreign_keys = ON");
        const std::vector<model::RawTransaction> batch = {feed_trade("A", "M", kNow, 1.0), feed_trade("B", "M", kNow + 1, 2.0),
                                                   feed_trade("C", "M", kNow + 2, 3.0)};
        auto stored = insert_raw_transactions_batch(db(), batch);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error(), c.error);
        EXPECT_FALSE(in_transaction(db()));
        // A dropped table has no columns, and counting its rows would fail, so the count is made
        // only where the table still exists. There A must be gone as well, although its own insert
        // succeeded.
        auto columns = sql::table_columns(db().connection(), "raw_transactions");
        ASSERT_TRUE(columns) << columns.error();
        if (!columns->empty()) {
            EXPECT_EQ(rows(), 0);
        }
    }
}

// ---------------------------------------------------------------- list readers

TEST_F(RawTransactionStoreTest, TradesOfAMintComeNewestOrOldestFirstUpToTheLimit) {
    // From oldest to newest the order is sig1, sig3, sig0, sig2, so neither insertion order nor
    // signature order can give the right answer by chance.
    store_prices("Mint111", {{kNow + 2, 1.0}, {kNow, 1.0}, {kNow + 3, 1.0}, {kNow + 1, 1.0}});
    store_prices("Mint222", {{kNow + 10, 1.0}});
    struct Case {
        std::optional<bool> newest_first;
        std::uint64_t limit;
        std::vector<std::string> expected;
    };
    // No choice of order means newest first. The limit applies after sorting: oldest first with a
    // limit of 2 gives the two oldest trades, not the two newest turned round. A limit of 0 is
    // valid and gives an empty list.
    const Case cases[] = {
        {std::nullopt, 10, {"Mint111-sig2", "Mint111-sig0", "Mint111-sig3", "Mint111-sig1"}},
        {true, 2, {"Mint111-sig2", "Mint111-sig0"}},
        {false, 2, {"Mint111-sig1", "Mint111-sig3"}},
        {false, 10, {"Mint111-sig1", "Mint111-sig3", "Mint111-sig0", "Mint111-sig2"}},
        {true, 0, {}},
    };
    for (const auto& c : cases) {
        auto read = get_recent_transactions_by_mint(db(), "Mint111", c.limit, c.newest_first);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(signatures(*read), c.expected) << c.limit;
    }
    auto none = get_recent_transactions_by_mint(db(), "Nope", 10);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(RawTransactionStoreTest, RecentTradesOfAllMintsComeNewestFirst) {
    store_prices("Mint111", {{kNow, 1.0}, {kNow + 20, 1.0}});
    store_prices("Mint222", {{kNow + 10, 1.0}, {kNow + 30, 1.0}});
    // Sorted across both mints the times are +30, +20, +10 and 0, and the limit of 3 drops the
    // last, Mint111-sig0.
    auto read = get_recent_transactions(db(), 3);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(signatures(*read), (std::vector<std::string>{"Mint222-sig1", "Mint111-sig1", "Mint222-sig0"}));
}

TEST_F(RawTransactionStoreTest, ReadersRenderDisplayTextsInTheirOwnStyle) {
    // A price at which the two styles differ: nine decimals show 0.000000028, while eight round it
    // up to 0.00000003.
    model::RawTransaction t = feed_trade("Sig1", "Mint111", kNow, 0.0000000281);
    t.token_amount = 1234.5678;
    t.sol_amount = 0.123456;
    t.block = 77;
    t.comprehensive_score = 12.5;
    store(t);

    using Reader = std::function<core::Result<std::vector<model::RawTransaction>>()>;
    struct Case {
        const char* name;
        Reader read;
        const char* price_formatted;
        const char* time_formatted;
        std::optional<std::int64_t> block;
    };
    // The first two readers share a style and leave the block out, though it is stored; the reader
    // of all trades returns the block but an empty time text. Amounts look the same in all three:
    // two decimals for tokens, four for SOL.
    const Case cases[] = {
        {"recent", [&] { return get_recent_transactions(db(), 5); }, "$0.000000028", "now", std::nullopt},
        {"by mint", [&] { return get_recent_transactions_by_mint(db(), "Mint111", 5); }, "$0.000000028", "now",
         std::nullopt},
        {"all for mint", [&] { return get_all_transactions_for_mint(db(), "Mint111"); }, "$0.00000003", "", 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = c.read();
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_EQ(read->size(), 1u);
        const model::RawTransaction& got = read->front();
        EXPECT_EQ(got.token_amount_formatted, "1234.57");
        EXPECT_EQ(got.sol_amount_formatted, "0.1235");
        EXPECT_EQ(got.price_formatted, c.price_formatted);
        EXPECT_EQ(got.time_formatted, c.time_formatted);
        EXPECT_EQ(got.timestamp_ms, kNow);
        EXPECT_EQ(got.block, c.block);
        EXPECT_EQ(got.comprehensive_score, 12.5);
        EXPECT_TRUE(got.inserted_at.has_value());
        // Figures that are not stored with a trade stay absent, so a caller cannot take them for
        // zero.
        EXPECT_FALSE(got.price_change_total || got.volume_24h || got.rsi_value);
        EXPECT_EQ(got.trader_public_key, t.trader_public_key);
        EXPECT_EQ(got.v_sol_in_bonding_curve, t.v_sol_in_bonding_curve);
    }
}

TEST_F(RawTransactionStoreTest, ListReadersFailWholeOnAnUnreadableRowOrLimit) {
    // The row spoiled below is the middle one, so a reader gets a good row first and must still
    // return an error rather than the rows read so far.
    store_prices("Mint111", {{kNow, 1.0}, {kNow + 1, 2.0}, {kNow + 2, 3.0}});
    // A REAL column keeps text it cannot convert.
    exec_raw(file(), "UPDATE raw_transactions SET price = 'abc' WHERE signature = 'Mint111-sig1'");
    // The message names the index of the column, so all three readers must keep price at the same
    // place in their select lists.
    const std::string bad_price = "Invalid column type Text at index: 8, name: price";
    EXPECT_EQ(get_recent_transactions(db(), 10).error(), bad_price);
    EXPECT_EQ(get_recent_transactions_by_mint(db(), "Mint111", 10).error(), bad_price);
    EXPECT_EQ(get_all_transactions_for_mint(db(), "Mint111").error(), bad_price);
    // Only the rows read count: the newest one alone reads fine.
    EXPECT_TRUE(get_recent_transactions_by_mint(db(), "Mint111", 1).ok());

    // The largest signed limit is a limit; one above it is refused before any
    // row is read (so the bad row is never reached).
    const std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    // Oldest first, the bad row comes second, so this error proves that the limit was accepted and
    // rows were read.
    EXPECT_EQ(get_recent_transactions_by_mint(db(), "Mint111", max, false).error(), bad_price);
    // Neither value fits SQLite's signed 64-bit integers. A plain cast would turn the largest
    // unsigned value into -1, which SQLite takes as no limit at all.
    for (const std::uint64_t limit : {max + 1, std::numeric_limits<std::uint64_t>::max()}) {
        auto recent = get_recent_transactions(db(), limit);
        ASSERT_FALSE(recent.ok());
        EXPECT_NE(recent.error(), bad_price);
        auto by_mint = get_recent_transactions_by_mint(db(), "Mint111", limit);
        ASSERT_FALSE(by_mint.ok());
        EXPECT_EQ(by_mint.error(), recent.error());
    }
}

// ---------------------------------------------------------------- mints, times, counts

TEST_F(RawTransactionStoreTest, ActiveMintsIncludeATradeExactlyAtTheStart) {
    // One millisecond before the start is the closest a trade can come and still be left out.
    store_prices("Old", {{kNow - 1, 1.0}});
    store_prices("Edge", {{kNow, 1.0}});
    // Two trades inside the window and one before it: the mint must be listed once, placed by its
    // newest trade at +50, ahead of Late at +20.
    store_prices("Busy", {{kNow + 5, 1.0}, {kNow + 50, 1.0}, {kNow - kHour, 1.0}});
    store_prices("Late", {{kNow + 20, 1.0}});
    auto mints = get_all_token_mints_active_since(db(), kNow);
    ASSERT_TRUE(mints.ok()) << mints.error();
    // Each once, the most recently traded first.
    EXPECT_EQ(*mints, (std::vector<std::string>{"Busy", "Late", "Edge"}));
    auto none = get_all_token_mints_active_since(db(), kNow + kDay);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(RawTransactionStoreTest, FirstAndLastTradeTimes) {
    // Stored out of order, so first and last must come from the times and not from the order of
    // the rows.
    store_prices("Mint111", {{kNow + 5, 1.0}, {kNow - 7, 1.0}, {kNow, 1.0}});
    auto span = get_token_transaction_timestamps(db(), "Mint111");
    ASSERT_TRUE(span.ok()) << span.error();
    EXPECT_EQ(*span, std::make_optional(std::pair<std::int64_t, std::int64_t>{kNow - 7, kNow + 5}));
    auto none = get_token_transaction_timestamps(db(), "Nope");
    ASSERT_TRUE(none.ok()) << none.error();
    // A mint without trades is a successful answer that holds nothing, which keeps it apart from a
    // failed query.
    EXPECT_FALSE(none->has_value());
}

TEST_F(RawTransactionStoreTest, TokenStatsCountStrictlyInsideEachWindow) {
    // The token total counts metadata rows, not traded mints: 2 here, though four mints have
    // trades.
    ASSERT_TRUE(insert_token_metadata(db(), token_metadata("Meta1")).ok());
    ASSERT_TRUE(insert_token_metadata(db(), token_metadata("Meta2")).ok());
    store_prices("HourOld", {{kNow - kHour, 1.0}});             // inactive for 1 h, active for 24 h
    store_prices("JustInHour", {{kNow - kHour + 1, 1.0}, {kNow, 1.0}});  // active in both
    store_prices("DayOld", {{kNow - kDay, 1.0}});               // inactive in both
    store_prices("InDay", {{kNow - kDay + 1, 1.0}});            // active for 24 h
    auto stats = get_token_stats_at(db(), kNow);
    ASSERT_TRUE(stats.ok()) << stats.error();
    // The trades above add up to 1 + 2 + 1 + 1 = 5. Only JustInHour lies inside the hour; HourOld,
    // JustInHour and InDay lie inside the day. A trade exactly on the edge is outside, unlike in
    // get_all_token_mints_active_since, where the start itself is included.
    model::TokenStats expected;
    expected.total_tokens = 2;
    expected.total_transactions = 5;
    expected.active_tokens_1h = 1;
    expected.active_tokens_24h = 3;
    expected.window_hours = 24.0;
    EXPECT_EQ(*stats, expected);

    // The clock's own reading: a trade made now is active.
    store_prices("Now", {{core::now_millis(), 1.0}});
    auto live = get_token_stats(db());
    ASSERT_TRUE(live.ok()) << live.error();
    // The trades around kNow lie outside the hour before the clock's reading, so only the new
    // trade is active, while the total goes from 5 to 6.
    EXPECT_EQ(live->active_tokens_1h, 1);
    EXPECT_EQ(live->total_transactions, 6);
    EXPECT_FALSE(live->note.has_value());

    // An hour before the smallest 64-bit time cannot be expressed, so the call has to fail instead
    // of counting from a wrapped time.
    EXPECT_FALSE(get_token_stats_at(db(), std::numeric_limits<std::int64_t>::min()).ok());
}

// Both ways of counting the active mints give the counts a plain
// COUNT(DISTINCT mint) over the window gives, on stores built to sit on the
// windows' edges: mints sharing prefixes, a mint whose only recent trade is
// not its first, trades in the future, and times stored as other types.
TEST_F(RawTransactionStoreTest, ActiveMintCountsAgreeWithTheDistinctCountOverTheWindow) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> trades;  // mint, time
        std::vector<std::string> raw_rows;  // extra rows as (signature, mint, timestamp) SQL values
        ActiveMintCounts expected;
    };
    // The windows have only a lower edge, and it is excluded: in "edges", A at exactly one hour
    // counts for the day alone, and D at exactly one day not at all. Future trades count in both.
    // With other types, SQLite orders text above numbers, so T counts; R lies just past kNow; Q at
    // 1.5 is old; and '1' becomes the number 1 in an integer column, so P stays old. That leaves T
    // and R, hence {2, 2}.
    const std::vector<Case> cases = {
        {"empty", {}, {}, {0, 0}},
        {"one old mint", {{"A", kNow - kDay}}, {}, {0, 0}},
        {"edges", {{"A", kNow - kHour}, {"B", kNow - kHour + 1}, {"C", kNow - kDay + 1}, {"D", kNow - kDay}}, {}, {1, 3}},
        {"newest counts, not first", {{"A", kNow - 2 * kDay}, {"A", kNow - 5}, {"B", kNow - 3 * kHour}, {"B", kNow - 2 * kDay}},
         {}, {1, 2}},
        {"prefixes", {{"M", kNow}, {"MM", kNow - 2 * kHour}, {"M1", kNow - 2 * kDay}, {"Ma", kNow + kDay}}, {}, {2, 3}},
        {"future only", {{"F", kNow + kHour}}, {}, {1, 1}},
        {"times of other types",
         {{"P", kNow - 2 * kDay}},
         {"('t1', 'T', 'not a time')", "('r1', 'R', 1700000000000.5)", "('r2', 'Q', 1.5)", "('n1', 'P', '1')"},
         {2, 2}},
    };
    for (const auto& c : cases) {
        exec_raw(file(), "DELETE FROM raw_transactions");
        int n = 0;
        // The counter runs on across mints, so two trades of one mint in a case get different
        // signatures and do not replace each other.
        for (const auto& [mint, time] : c.trades) store(feed_trade(mint + "-" + std::to_string(n++), mint, time, 1.0));
        for (const auto& row : c.raw_rows) {
            // SELECT * supplies the three values of the row, and the constants fill the nine
            // columns named after them, so the two lists must keep the same order.
            exec_raw(file(), "INSERT INTO raw_transactions (signature, mint, timestamp, trader_public_key, tx_type, "
                             "token_amount, sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, "
                             "market_cap_sol, pool) SELECT *, 'w', 'buy', 1, 1, 1, 1, 1, 1, 'pump' FROM (VALUES " +
                                 row + ")");
        }
        // The plain count checks the expected numbers themselves, so a slip in the cases shows
        // apart from a wrong plan.
        const ActiveMintCounts plain{
            count_of(file(), "SELECT COUNT(DISTINCT mint) FROM raw_transactions WHERE timestamp > " +
                                 std::to_string(kNow - kHour)),
            count_of(file(), "SELECT COUNT(DISTINCT mint) FROM raw_transactions WHERE timestamp > " +
                                 std::to_string(kNow - kDay)),
        };
        EXPECT_EQ(plain, c.expected) << c.name;
        // Both plans are asked for by name, since get_token_stats_at takes no plan and its answer
        // alone would not cover both.
        for (auto plan : {ActiveMintPlan::by_key, ActiveMintPlan::by_time}) {
            auto counts = count_active_mints(db(), kNow, plan);
            ASSERT_TRUE(counts.ok()) << c.name << ": " << counts.error();
            EXPECT_EQ(*counts, c.expected) << c.name << (plan == ActiveMintPlan::by_key ? " by key" : " by time");
        }
        auto stats = get_token_stats_at(db(), kNow);
        ASSERT_TRUE(stats.ok()) << stats.error();
        EXPECT_EQ(stats->active_tokens_1h, c.expected.last_hour) << c.name;
        EXPECT_EQ(stats->active_tokens_24h, c.expected.last_day) << c.name;
    }
}

// Random stores: many mints, times scattered around both edges.
TEST_F(RawTransactionStoreTest, ActiveMintCountsAgreeOnRandomStores) {
    // A fixed seed builds the same stores on each run, so a round that fails can be repeated.
    std::uint64_t seed = 7;
    auto next = [&seed](std::uint64_t bound) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat in short cycles, so the upper 31 are used.
        return (seed >> 33) % bound;
    };
    const std::int64_t edges[] = {kNow - kHour, kNow - kDay};
    for (int round = 0; round < 20; ++round) {
        exec_raw(file(), "DELETE FROM raw_transactions");
        // Gives 0 to 299 trades, so an empty store is possible too.
        const int trades = static_cast<int>(next(300));
        for (int i = 0; i < trades; ++i) {
            const std::int64_t edge = edges[next(2)];
            // next(7) - 3 runs from -3 to 3 ms, so trades fall just before an edge, on it and just
            // after it, where an off-by-one comparison in one plan would make the two differ.
            const auto time = edge + static_cast<std::int64_t>(next(7)) - 3;
            // With only 40 names, many mints get several trades at both edges, so a plan must go
            // by the newest one and count the mint once.
            store(feed_trade("s" + std::to_string(i), "Mint" + std::to_string(next(40)), time, 1.0));
        }
        auto by_key = count_active_mints(db(), kNow, ActiveMintPlan::by_key);
        auto by_time = count_active_mints(db(), kNow, ActiveMintPlan::by_time);
        ASSERT_TRUE(by_key.ok() && by_time.ok());
        // Here the plans are checked only against each other; the fixed cases of the test before
        // tie them to known numbers.
        EXPECT_EQ(*by_key, *by_time) << "round " << round;
    }
}

// A table left in the older rowid layout (its rebuild failed) is counted
// through the time index; the counts are the same.
TEST_F(RawTransactionStoreTest, TokenStatsOfATableInTheOlderLayout) {
    store_prices("Recent", {{kNow - 5, 1.0}, {kNow - 2 * kDay, 1.0}});
    store_prices("Daily", {{kNow - 2 * kHour, 1.0}});
    // CREATE TABLE AS copies columns and rows but no primary key or other constraint, which leaves
    // an ordinary rowid table.
    exec_raw(file(), "CREATE TABLE old_layout AS SELECT * FROM raw_transactions");
    exec_raw(file(), "DROP TABLE raw_transactions");
    exec_raw(file(), "ALTER TABLE old_layout RENAME TO raw_transactions");
    // Dropping the table dropped its indexes too, so the time index has to be made again.
    exec_raw(file(), "CREATE INDEX idx_raw_transactions_timestamp ON raw_transactions(timestamp)");
    // The store is closed and opened anew after the swap, so it meets the older layout on opening.
    db_.reset();
    db_.emplace(Database::open(file(), OpenOptions{.reading = true}).value());
    auto stats = get_token_stats_at(db(), kNow);
    ASSERT_TRUE(stats.ok()) << stats.error();
    // Recent counts by its trade 5 ms ago despite the one two days back, and Daily, two hours old,
    // counts for the day only: 1 and 2.
    EXPECT_EQ(stats->total_transactions, 3);
    EXPECT_EQ(stats->active_tokens_1h, 1);
    EXPECT_EQ(stats->active_tokens_24h, 2);
}

// ---------------------------------------------------------------- prices

TEST_F(RawTransactionStoreTest, PriceStatsNeedAPositiveNewestPrice) {
    using Stats = std::optional<TokenPriceStats>;
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, double>> trades;
        Stats expected;
    };
    // The expected values are current, high and low. The newest trade is found by time, not by
    // place: in the fourth case the one at time 3 makes 2.0 current, with 3.0 as high and 1.0 as
    // low. A newest price of 0 or below gives no figures at all, even when older prices are
    // positive, while older prices of 0 or below are just skipped.
    const std::vector<Case> cases = {
        {"no trades", {}, std::nullopt},
        {"all priced 0", {{1, 0.0}, {2, 0.0}}, std::nullopt},
        {"newest priced 0", {{1, 2.0}, {2, 5.0}, {3, 0.0}}, std::nullopt},
        {"newest is the current one", {{1, 1.0}, {3, 2.0}, {2, 3.0}}, TokenPriceStats{2.0, 3.0, 1.0}},
        {"zero and negative prices are left out of high and low", {{1, 0.0}, {2, -4.0}, {3, 5.0}, {4, 4.0}},
         TokenPriceStats{4.0, 5.0, 4.0}},
        {"newest negative", {{1, 3.0}, {2, -1.0}}, std::nullopt},
        {"one trade", {{1, 2.5e-8}}, TokenPriceStats{2.5e-8, 2.5e-8, 2.5e-8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM raw_transactions");
        store_prices("Mint111", c.trades);
        // Newer and far higher than the rest, so a query that ignored the mint would report 1000.
        store_prices("Other", {{100, 1000.0}});
        auto stats = get_token_price_stats(db(), "Mint111");
        ASSERT_TRUE(stats.ok()) << stats.error();
        EXPECT_EQ(*stats, c.expected);
    }
}

TEST_F(RawTransactionStoreTest, PriceChangeSpansTheLowestToTheHighestPositivePrice) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, double>> trades;
        double expected;
    };
    // The change is (highest - lowest) / lowest * 100, whatever the order in time: 3 and then 1
    // gives (3 - 1) / 1 * 100 = 200, though the price fell. Leaving out zero prices also keeps the
    // divisor above zero. With no positive price, or a result that is not finite, the answer is 0
    // and not an empty value.
    const std::vector<Case> cases = {
        {"no trades", {}, 0.0},
        {"only zero prices", {{1, 0.0}, {2, 0.0}}, 0.0},
        {"equal prices", {{1, 2.0}, {2, 2.0}}, 0.0},
        {"one to three", {{1, 3.0}, {2, 1.0}}, 200.0},
        {"zero left out", {{1, 0.0}, {2, 2.0}, {3, 4.0}}, 100.0},
        {"an infinite price gives no figure", {{1, 1.0}, {2, std::numeric_limits<double>::infinity()}}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_raw(file(), "DELETE FROM raw_transactions");
        store_prices("Mint111", c.trades);
        auto change = get_token_price_change(db(), "Mint111");
        ASSERT_TRUE(change.ok()) << change.error();
        EXPECT_DOUBLE_EQ(*change, c.expected);
    }
}

TEST_F(RawTransactionStoreTest, MinutesSinceThePeakAreWholeAndTruncated) {
    const double peak = 0.1 + 0.2;  // not exactly 0.3
    // The peak price was traded 10 minutes and 59 seconds ago, with 0.3 in between. Treating the
    // two prices as equal would find the trade 59 seconds ago for 0.3 and give 0 minutes instead
    // of 5.
    store_prices("Mint111", {{kNow - 10 * kMinute, peak}, {kNow - 59'000, peak}, {kNow - 5 * kMinute, 0.3}});
    store_prices("Mint222", {{kNow - 60'000, 2.0}, {kNow - 119'999, 3.0}, {kNow + 59'000, 4.0}});
    struct Case {
        const char* mint;
        double price;
        std::optional<std::int64_t> minutes;
    };
    // The age in milliseconds is divided by 60000 and the rest dropped: 119999 gives 1, and -59000
    // gives 0, where rounding down would give -1. NaN equals no stored price, so it is answered
    // like a price that was never traded.
    const Case cases[] = {
        {"Mint111", peak, 0},     // the newest match counts: 59 s ago
        {"Mint111", 0.3, 5},      // exact equality of the stored float
        {"Mint111", 0.30000001, std::nullopt},
        {"Mint222", 2.0, 1},      // 60 s
        {"Mint222", 3.0, 1},      // 119.999 s
        {"Mint222", 4.0, 0},      // 59 s ahead truncates toward zero
        {"Mint222", std::nan(""), std::nullopt},
        {"Nope", 2.0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto minutes = get_time_since_price_peak_at(db(), c.mint, c.price, kNow);
        ASSERT_TRUE(minutes.ok()) << minutes.error();
        EXPECT_EQ(*minutes, c.minutes) << c.mint << " " << c.price;
    }
    // With the clock's own reading the peak lies far in the past.
    auto real = get_time_since_price_peak(db(), "Mint222", 2.0);
    ASSERT_TRUE(real.ok() && real->has_value());
    EXPECT_GT(**real, 0);
}

TEST_F(RawTransactionStoreTest, EveryQueryReportsADatabaseFailure) {
    // Dropped from outside while the store is open, so each query has to meet the failure by
    // itself.
    exec_raw(file(), "DROP TABLE raw_transactions");
    const std::string expected = "no such table: raw_transactions";
    using Query = std::function<std::string()>;
    // Gives "ok" for a success, so a query that hides the failure shows as a plain mismatch, and
    // error() is not called on a good result.
    auto error_of = [](const auto& result) { return result.ok() ? std::string("ok") : result.error(); };
    // The lambdas run only in the loop at the end; they refer to locals of this test, which must
    // still exist then.
    const std::vector<std::pair<const char*, Query>> queries = {
        {"insert", [&] { return error_of(insert_raw_transaction(db(), feed_trade("A", "M", kNow, 1.0))); }},
        {"recent", [&] { return error_of(get_recent_transactions(db(), 5)); }},
        {"by mint", [&] { return error_of(get_recent_transactions_by_mint(db(), "M", 5)); }},
        {"all for mint", [&] { return error_of(get_all_transactions_for_mint(db(), "M")); }},
        {"active since", [&] { return error_of(get_all_token_mints_active_since(db(), 0)); }},
        {"timestamps", [&] { return error_of(get_token_transaction_timestamps(db(), "M")); }},
        {"stats", [&] { return error_of(get_token_stats_at(db(), kNow)); }},
        // A failing database is not "no prices": the caller hears of it.
        {"price stats", [&] { return error_of(get_token_price_stats(db(), "M")); }},
        {"price change", [&] { return error_of(get_token_price_change(db(), "M")); }},
        {"peak", [&] { return error_of(get_time_since_price_peak_at(db(), "M", 1.0, kNow)); }},
    };
    for (const auto& [name, query] : queries) EXPECT_EQ(query(), expected) << name;
}

}  // namespace
}  // namespace vexarin::database::test
