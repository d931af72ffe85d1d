// The pool operations that run as boxed functions, against a real pool on a
// temporary file: what each reads or writes, which worker serves it, and the
// texts a caller sees when the worker has ended or dropped the request.
#include "database_pool/boxed_operations.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "database/db_test_util.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/stored_indicators.hpp"
#include "database/token_store_fixtures.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/on_worker.hpp"
#include "database_pool/worker_blocker.hpp"

namespace vexarin::database_pool {
namespace {

using test::WorkerBlocker;

using database::test::count_of;
using database::test::exec_raw;
using database::test::raw;
using database::test::snapshot;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class BoxedOperationsTest : public database::test::DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        auto created = DatabasePool::create(file(), PoolServices{});
        ASSERT_TRUE(created) << created.error();
        pool_ = std::move(*created);
    }

    // Results have no empty state, so the task's value is kept by a wrapper
    // rather than handed to co_spawn's completion.
    template <typename T>
    static core::Task<void> keep(core::Task<T> task, std::optional<T>& out) {
        out.emplace(co_await std::move(task));
    }

    template <typename T>
    void spawn(core::Task<T> task, std::optional<T>& out) {
        asio::co_spawn(io_, keep(std::move(task), out), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    }

    // Runs one operation to its end on the test's io_context.
    template <typename T>
    T run(core::Task<T> task) {
        std::optional<T> out;
        spawn(std::move(task), out);
        io_.restart();
        io_.run();
        if (!out) throw std::runtime_error("the operation never finished");
        return std::move(*out);
    }

    // The error text, or "" on success.
    template <typename T>
    std::string error_of(core::Task<core::Result<T>> task) {
        auto result = run(std::move(task));
        return result ? std::string() : result.error();
    }

    void insert_trade(const std::string& id) {
        exec_raw(file(),
                 "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, signature) "
                 "VALUES ('" + id + "', 'MintA', 'AAA', 'Token A', 0.5, 0.00002, 1700000000000, 'open', 'sim-sig')");
    }

    void store_feed_trades(const std::vector<model::RawTransaction>& trades) {
        auto db = open_ok();
        for (const auto& t : trades) {
            auto stored = database::insert_raw_transaction(db, t);
            ASSERT_TRUE(stored) << stored.error();
        }
    }

    asio::io_context io_;
    std::shared_ptr<DatabasePool> pool_;
};

// A trade row as (column, value as text), for the columns the real-data
// updates touch and a few they must leave alone.
std::string cell(const std::filesystem::path& file, const std::string& id, const std::string& column) {
    auto db = raw(file);
    SQLite::Statement q(db, "SELECT quote(" + column + ") FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return "<no row>";
    return q.getColumn(0).getString();
}

// ---------------------------------------------------------------- config rows

TEST_F(BoxedOperationsTest, ConfigKeyWithoutRowReadsAsNoValueAndNoError) {
    auto value = run(get_config(*pool_, "never_stored"));
    ASSERT_TRUE(value) << value.error();
    EXPECT_FALSE(value->has_value());
}

TEST_F(BoxedOperationsTest, UpdateConfigReplacesTheWholeRowWithTimesInSeconds) {
    exec_raw(file(), "INSERT INTO config (key, value, created_at, updated_at) VALUES ('theme', 'dark', 1, 2)");
    // The precise clock, as SQLite's 'now' reads it: std::time may read the
    // coarse one, a tick behind, and end a second before the row's stamp.
    const auto unix_seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t before = unix_seconds();
    auto written = run(update_config(*pool_, "theme", "light"));
    const std::int64_t after = unix_seconds();
    ASSERT_TRUE(written) << written.error();

    auto read = run(get_config(*pool_, "theme"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->value_or("<none>"), "light");
    for (const char* column : {"created_at", "updated_at"}) {
        const auto t = count_of(file(), std::string("SELECT ") + column + " FROM config WHERE key = 'theme'");
        EXPECT_GE(t, before) << column;
        EXPECT_LE(t, after) << column;
    }
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config WHERE key = 'theme'"), 1);
}

TEST_F(BoxedOperationsTest, InitialBalanceRoundTripsThroughBothWorkers) {
    auto initial = run(get_initial_balance(*pool_));
    ASSERT_TRUE(initial) << initial.error();
    EXPECT_EQ(initial->value_or(-1.0), 10.0);  // the simulation default

    auto stored = run(store_initial_balance(*pool_, 12.5));
    ASSERT_TRUE(stored) << stored.error();
    auto again = run(get_initial_balance(*pool_));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->value_or(-1.0), 12.5);
    EXPECT_EQ(run(get_config(*pool_, "initial_balance_simulation"))->value_or(""), "12.5");
}

TEST_F(BoxedOperationsTest, WalletSolBalanceIsStored) {
    auto stored = run(update_wallet_sol_balance(*pool_, 3.75));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(run(get_config(*pool_, "wallet_sol_balance_real"))->value_or(""), "3.75");
}

// ---------------------------------------------------------------- store errors

TEST_F(BoxedOperationsTest, StoreFailuresComeBackAsTheirOwnTextWithoutAPrefix) {
    insert_trade("t1");
    const auto before = snapshot(file());
    struct Case {
        const char* what;
        std::function<std::string()> call;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"initial balance", [&] { return error_of(store_initial_balance(*pool_, kNaN)); },
         "Initial balance must be a finite number"},
        {"wallet balance", [&] { return error_of(update_wallet_sol_balance(*pool_, kInf)); },
         "Wallet balance must be a finite number"},
        {"score", [&] { return error_of(pool_->request(UpdateTransactionScore{"sig", kNaN})); },
         "Transaction score must be a finite number"},
        {"buy data", [&] { return error_of(update_trade_with_real_buy_data(*pool_, "s", "t1", 1.0, kNaN, 1.0)); },
         "Real buy data must be finite numbers"},
        {"sell data",
         [&] { return error_of(update_trade_with_real_sell_data(*pool_, "s", "t1", 1.0, 1.0, -kInf)); },
         "Real sell data must be finite numbers"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(snapshot(file()), before);
}

TEST_F(BoxedOperationsTest, SqliteErrorTextsAreAnsweredUnchanged) {
    exec_raw(file(), "DROP TABLE config; DROP TABLE trades; DROP TABLE raw_transactions;");
    struct Case {
        const char* what;
        std::function<std::string()> call;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"get config", [&] { return error_of(get_config(*pool_, "k")); }, "no such table: config"},
        {"update config", [&] { return error_of(update_config(*pool_, "k", "v")); }, "no such table: config"},
        {"score", [&] { return error_of(pool_->request(UpdateTransactionScore{"sig", 1.0})); },
         "no such table: raw_transactions"},
        {"active mints", [&] { return error_of(pool_->request(GetAllTokenMintsActiveSince{0})); },
         "no such table: raw_transactions"},
        {"buy data", [&] { return error_of(update_trade_with_real_buy_data(*pool_, "s", "t1", 1.0, 2.0, 3.0)); },
         "no such table: trades"},
        {"sell data",
         [&] { return error_of(update_trade_with_real_sell_data(*pool_, "s", "t1", 1.0, 2.0, 4.0)); },
         "no such table: trades"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// ---------------------------------------------------------------- feed trades

// 25 trades of MintA one second apart with prices that rise and fall, so
// that RSI and Bollinger have values with every trade counted and none once
// the trades share one bucket.
std::vector<model::RawTransaction> indicator_trades() {
    std::vector<model::RawTransaction> trades;
    for (int i = 0; i < 25; ++i) {
        const double price = 1.0 + 0.01 * i + ((i % 3 == 0) ? -0.04 : 0.03);
        trades.push_back(database::test::feed_trade("sig" + std::to_string(i), "MintA",
                                                    1'700'000'000'000 + 1000LL * i, price));
    }
    return trades;
}

TEST_F(BoxedOperationsTest, IndicatorsMatchTheStoreForMintAndBucket) {
    store_feed_trades(indicator_trades());
    auto side = open_ok();
    struct Case {
        std::string mint;
        std::uint64_t bucket;
        bool has_value;
    };
    const Case cases[] = {{"MintA", 0, true}, {"MintA", 1, true}, {"MintA", 3600, false}, {"MintB", 0, false}};
    for (const auto& c : cases) {
        auto rsi = run(pool_->request(CalculateRsiDynamic{c.mint, c.bucket}));
        auto rsi_expected = database::calculate_rsi_dynamic(side, c.mint, c.bucket);
        ASSERT_TRUE(rsi && rsi_expected) << c.mint << " " << c.bucket;
        EXPECT_EQ(rsi->has_value(), c.has_value) << c.mint << " " << c.bucket;
        EXPECT_EQ(*rsi, *rsi_expected) << c.mint << " " << c.bucket;

        auto bands = run(pool_->request(CalculateBollingerBandsDynamic{c.mint, c.bucket}));
        auto bands_expected = database::calculate_bollinger_bands_dynamic(side, c.mint, c.bucket);
        ASSERT_TRUE(bands && bands_expected) << c.mint << " " << c.bucket;
        EXPECT_EQ(bands->has_value(), c.has_value) << c.mint << " " << c.bucket;
        EXPECT_EQ(*bands, *bands_expected) << c.mint << " " << c.bucket;
    }
}

TEST_F(BoxedOperationsTest, ActiveMintsAreThoseTradedSinceTheGivenTimeNewestFirst) {
    using database::test::feed_trade;
    store_feed_trades({feed_trade("a1", "MintA", 1'000'000, 1.0), feed_trade("b1", "MintB", 2'000'000, 1.0),
                       feed_trade("c1", "MintC", 3'000'000, 1.0), feed_trade("a2", "MintA", 1'500'000, 1.0)});
    struct Case {
        std::int64_t since;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {2'000'000, {"MintC", "MintB"}},
        {1'000'000, {"MintC", "MintB", "MintA"}},
        {3'000'001, {}},
    };
    for (const auto& c : cases) {
        auto mints = run(pool_->request(GetAllTokenMintsActiveSince{c.since}));
        ASSERT_TRUE(mints) << mints.error();
        EXPECT_EQ(*mints, c.expected) << c.since;
    }
}

TEST_F(BoxedOperationsTest, BuySellMetricsAreWrittenToTokenFeatures) {
    using database::test::feed_trade;
    const std::int64_t now = core::now_millis();
    store_feed_trades({feed_trade("b1", "MintA", now - 10'000, 1.0, "buy"),
                       feed_trade("b2", "MintA", now - 20'000, 1.0, "buy"),
                       feed_trade("s1", "MintA", now - 30'000, 1.0, "sell"),
                       feed_trade("old", "MintOld", now - 2 * 3'600'000, 1.0, "buy")});
    auto done = run(update_buy_sell_metrics_1m(*pool_));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(count_of(file(), "SELECT buy_count_1m FROM token_features WHERE mint = 'MintA'"), 2);
    EXPECT_EQ(count_of(file(), "SELECT sell_count_1m FROM token_features WHERE mint = 'MintA'"), 1);
    EXPECT_EQ(count_of(file(), "SELECT total_buy_count FROM token_features WHERE mint = 'MintA'"), 2);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM token_features WHERE mint = 'MintOld'"), 0);
}

// The refresh runs every 30 s on a busy market: a feed trade queued while it
// runs waits for one step of it at most. The writer is held until the
// refresh's first write waits behind it; a write queued then sees only that
// step's tokens written, not the whole pass.
TEST_F(BoxedOperationsTest, BuySellRefreshHoldsTheWriterForOneStepAtATime) {
    using database::test::feed_trade;
    const std::int64_t now = core::now_millis();
    constexpr std::size_t kTokens = 3 * BUY_SELL_SWEEP_STEP_MINTS + 1;
    std::vector<model::RawTransaction> trades;
    for (std::size_t i = 0; i < kTokens; ++i) {
        trades.push_back(feed_trade(fmt::format("sig{}", i), fmt::format("Mint{:03}", i), now - 5'000, 1.0, "buy"));
    }
    trades.push_back(feed_trade("old", "MintOld", now - 2 * 3'600'000, 1.0, "buy"));
    store_feed_trades(trades);

    WorkerBlocker writer(*pool_, Worker::write);
    std::optional<core::Status> refreshed;
    spawn(update_buy_sell_metrics_1m(*pool_), refreshed);
    while (pool_->queued(Worker::write) == 0) {
        io_.restart();
        io_.run_one();
    }
    auto seen = std::make_shared<std::promise<int>>();
    std::future<int> features_seen = seen->get_future();
    ASSERT_TRUE(test::run_on_worker(*pool_, Worker::write, [seen](database::Database& db) {
        seen->set_value(db.connection().execAndGet("SELECT COUNT(*) FROM token_features").getInt());
    }));
    writer.release();
    io_.restart();
    io_.run();

    ASSERT_TRUE(refreshed);
    ASSERT_TRUE(*refreshed) << refreshed->error();
    EXPECT_LE(features_seen.get(), static_cast<int>(BUY_SELL_SWEEP_STEP_MINTS));
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM token_features"), static_cast<std::int64_t>(kTokens));
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM token_features WHERE mint = 'MintOld'"), 0);
    EXPECT_EQ(count_of(file(), "SELECT total_buy_count FROM token_features WHERE mint = 'Mint048'"), 1);
}

TEST_F(BoxedOperationsTest, TransactionScoreIsSetOnThatTradeOnly) {
    using database::test::feed_trade;
    store_feed_trades({feed_trade("scored", "MintA", 1'000, 1.0), feed_trade("other", "MintA", 2'000, 1.0)});
    ASSERT_TRUE(run(pool_->request(UpdateTransactionScore{"scored", 77.5})));
    ASSERT_TRUE(run(pool_->request(UpdateTransactionScore{"unknown", 12.0})));  // no such trade: no change
    auto db = raw(file());
    EXPECT_EQ(db.execAndGet("SELECT comprehensive_score FROM raw_transactions WHERE signature = 'scored'").getDouble(),
              77.5);
    EXPECT_TRUE(db.execAndGet("SELECT comprehensive_score FROM raw_transactions WHERE signature = 'other'").isNull());
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM raw_transactions"), 2);
}

// ---------------------------------------------------------------- real trade data

TEST_F(BoxedOperationsTest, RealBuyDataIsWrittenToTheTradeRow) {
    insert_trade("t1");
    insert_trade("t2");
    auto done = run(update_trade_with_real_buy_data(*pool_, "buy-sig", "t1", 0.000031, 123456.5, 0.75));
    ASSERT_TRUE(done) << done.error();
    const std::pair<const char*, const char*> expected[] = {
        {"buy_price", "3.1e-05"},          {"original_token_amount", "123456.5"},
        {"remaining_token_amount", "123456.5"}, {"amount_sol", "0.75"},
        {"signature", "'buy-sig'"},        {"status", "'open'"},
        {"sell_price", "NULL"},
    };
    for (const auto& [column, value] : expected) EXPECT_EQ(cell(file(), "t1", column), value) << column;
    // The other trade is untouched.
    EXPECT_EQ(cell(file(), "t2", "signature"), "'sim-sig'");
    EXPECT_EQ(cell(file(), "t2", "original_token_amount"), "0.0");
}

TEST_F(BoxedOperationsTest, RealSellDataClosesTheTradeNow) {
    insert_trade("t1");
    // A shifted clock shows that the close time is the system's own time,
    // offset included, not SQLite's.
    database::test::ClockShift shift(5LL * 86'400'000);
    const std::int64_t before = core::now_millis();
    auto done = run(update_trade_with_real_sell_data(*pool_, "sell-sig", "t1", 0.000045, 0.62, 24.0));
    const std::int64_t after = core::now_millis();
    ASSERT_TRUE(done) << done.error();
    // Realised = 0.62 − 0.5 in exact decimal; the buy's signature stays.
    const std::pair<const char*, const char*> expected[] = {
        {"sell_price", "4.5e-05"},     {"total_sold_sol", "0.62"},      {"pnl", "0.12"},
        {"realized_pnl", "0.12"},      {"net_pnl", "0.12"},             {"remaining_token_amount", "0.0"},
        {"change_pct", "24.0"},        {"status", "'closed'"},          {"signature", "'sim-sig'"},
        {"sell_signature", "'sell-sig'"}, {"buy_price", "2.0e-05"},     {"amount_sol", "0.5"},
    };
    for (const auto& [column, value] : expected) EXPECT_EQ(cell(file(), "t1", column), value) << column;
    const auto closed = count_of(file(), "SELECT close_date FROM trades WHERE id = 't1'");
    EXPECT_GE(closed, before);
    EXPECT_LE(closed, after);
}

TEST_F(BoxedOperationsTest, RealDataForAnUnknownTradeChangesNothingAndWarns) {
    insert_trade("t1");
    const auto before = snapshot(file());
    core::LogCapture log;
    EXPECT_TRUE(run(update_trade_with_real_buy_data(*pool_, "s", "missing", 1.0, 2.0, 3.0)));
    EXPECT_TRUE(run(update_trade_with_real_sell_data(*pool_, "s", "missing", 1.0, 2.0, 4.0)));
    EXPECT_EQ(snapshot(file()), before);
    EXPECT_TRUE(log.contains("⚠️ No trade missing to update with real buy data"));
    EXPECT_TRUE(log.contains("⚠️ No trade missing to update with real sell data"));
}

TEST_F(BoxedOperationsTest, RealSellDataForAClosedTradeIsRefused) {
    insert_trade("t1");
    ASSERT_TRUE(run(update_trade_with_real_sell_data(*pool_, "sell-1", "t1", 0.00004, 1.0, 100.0)));
    const auto before = snapshot(file());
    auto again = run(update_trade_with_real_sell_data(*pool_, "sell-2", "t1", 0.00001, 0.25, -50.0));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Trade t1 is already closed");
    EXPECT_EQ(snapshot(file()), before);
}

TEST_F(BoxedOperationsTest, LateRealBuyDataForAClosedTradeIsRefused) {
    insert_trade("t1");
    ASSERT_TRUE(run(update_trade_with_real_sell_data(*pool_, "sell-1", "t1", 0.00004, 1.0, 100.0)));
    const auto before = snapshot(file());
    auto late = run(update_trade_with_real_buy_data(*pool_, "buy-sig", "t1", 0.000031, 123456.5, 0.75));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Trade t1 is already closed");
    EXPECT_EQ(snapshot(file()), before);
}

// ---------------------------------------------------------------- pool failures

// Every operation that writes, with the two texts of its family.
struct WriteOperation {
    const char* name;
    std::function<core::Task<core::Status>(DatabasePool&)> call;
    const char* refused;
    const char* dropped;
};

std::vector<WriteOperation> write_operations() {
    constexpr const char* kNotAvailable = "Database pool not available";
    constexpr const char* kDisconnected = "Database pool disconnected";
    constexpr const char* kCancelled = "Database operation cancelled";
    return {
        {"update_config", [](DatabasePool& p) { return update_config(p, "theme", "light"); }, kNotAvailable,
         "Update config operation timeout"},
        {"store_initial_balance", [](DatabasePool& p) { return store_initial_balance(p, 42.0); }, kNotAvailable,
         "Store initial balance operation timeout"},
        {"update_wallet_sol_balance", [](DatabasePool& p) { return update_wallet_sol_balance(p, 9.0); },
         kNotAvailable, "Update wallet SOL balance operation timeout"},
        {"update_buy_sell_metrics_1m", [](DatabasePool& p) { return update_buy_sell_metrics_1m(p); }, kDisconnected,
         kCancelled},
        {"update_single_transaction_score",
         [](DatabasePool& p) { return p.request(UpdateTransactionScore{"sig0", 50.0}); }, kDisconnected, kCancelled},
        {"update_trade_with_real_buy_data",
         [](DatabasePool& p) { return update_trade_with_real_buy_data(p, "b", "t1", 1.0, 2.0, 3.0); }, kDisconnected,
         kCancelled},
        {"update_trade_with_real_sell_data",
         [](DatabasePool& p) { return update_trade_with_real_sell_data(p, "s", "t1", 1.0, 2.0, 4.0); },
         kDisconnected, kCancelled},
    };
}

TEST_F(BoxedOperationsTest, AfterTheWriteWorkerEndedWritesAreRefusedUnrunAndReadsStillAnswer) {
    insert_trade("t1");
    store_feed_trades(indicator_trades());
    const auto before = snapshot(file());
    pool_->stop_write_worker_for_testing();

    for (const auto& op : write_operations()) {
        auto result = run(op.call(*pool_));
        ASSERT_FALSE(result) << op.name;
        EXPECT_EQ(result.error(), op.refused) << op.name;
    }
    bool called = false;
    EXPECT_FALSE(test::run_on_worker(*pool_, Worker::write, [&called](database::Database&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(snapshot(file()), before);

    // The reads are served by the other worker.
    EXPECT_EQ(error_of(get_config(*pool_, "theme")), "");
    EXPECT_EQ(error_of(get_initial_balance(*pool_)), "");
    EXPECT_EQ(error_of(pool_->request(CalculateRsiDynamic{"MintA", 0})), "");
    EXPECT_EQ(error_of(pool_->request(CalculateBollingerBandsDynamic{"MintA", 0})), "");
    EXPECT_EQ(error_of(pool_->request(GetAllTokenMintsActiveSince{0})), "");
}

TEST_F(BoxedOperationsTest, WritesDroppedUnansweredGiveTheirFamilysText) {
    insert_trade("t1");
    store_feed_trades(indicator_trades());
    const auto before = snapshot(file());
    const auto ops = write_operations();
    std::vector<std::optional<core::Status>> results(ops.size());
    {
        test::WorkerBlocker writer(*pool_, Worker::write);
        for (std::size_t i = 0; i < ops.size(); ++i) spawn(ops[i].call(*pool_), results[i]);
        // Every operation has sent its write and waits (the buy/sell refresh
        // reads its first step on the read worker before it writes).
        while (pool_->queued(Worker::write) < ops.size()) {
            io_.restart();
            if (io_.run_one() == 0) break;
        }
        ASSERT_EQ(pool_->queued(Worker::write), ops.size());
        // The worker ends with them queued: they are destroyed uncalled.
        pool_->stop_write_worker_for_testing();
        io_.restart();
        io_.run();
    }
    for (std::size_t i = 0; i < ops.size(); ++i) {
        ASSERT_TRUE(results[i].has_value()) << ops[i].name;
        ASSERT_FALSE(*results[i]) << ops[i].name;
        EXPECT_EQ(results[i]->error(), ops[i].dropped) << ops[i].name;
    }
    EXPECT_EQ(snapshot(file()), before);
}

}  // namespace
}  // namespace vexarin::database_pool
