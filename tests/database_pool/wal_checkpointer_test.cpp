// The write-ahead log's checkpoints off the writer's thread: every commit
// ends up in the main file, the log stays within its bound when no
// checkpoint thread keeps up, and the pool's readers see every trade its
// writer stores while checkpoints run.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/open_trade_mints.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "database_pool/wal_checkpointer.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database_pool::test {
namespace {

namespace fs = std::filesystem;

// A writing connection on a fresh file whose commits report to a
// checkpointer, as the pool wires its writer.
class CheckpointedWriter : public ::testing::Test {
protected:
    void SetUp() override { database::forget_schema_setups_for_testing(); }
    void TearDown() override { close(); }

    void close() {
        commits_.watch(nullptr);
        writer_.reset();
        checkpointer_.reset();
    }

    void open(WalCheckpointLimits limits) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        writer_ = std::make_unique<database::Database>(std::move(*db));
        auto started = WalCheckpointer::start(file(), limits);
        ASSERT_TRUE(started) << started.error();
        checkpointer_ = std::move(*started);
        commits_.watch(writer_->connection().getHandle(),
                       [c = checkpointer_.get()](sqlite3* writer, int pages) { c->committed(writer, pages); });
    }

    // One trade, one commit.
    void store(int i) {
        auto t = feed_trade("sig-" + std::to_string(i), "Mint" + std::to_string(i % 7), 1'000'000 + i, 0.001);
        ASSERT_TRUE(database::insert_raw_transaction(*writer_, t));
    }

    fs::path file() const { return home_.path() / "vexarin.db"; }
    fs::path log_file() const { return home_.path() / "vexarin.db-wal"; }

    testing::TempHome home_;
    OpenTradeMints commits_;
    std::unique_ptr<database::Database> writer_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
};

TEST_F(CheckpointedWriter, EveryCommitReachesTheMainFile) {
    open({.wake_pages = 4, .bound_pages = 1'000'000});
    constexpr int kTrades = 400;
    {
        // A reader holding an old snapshot for a while: the checkpoints
        // meanwhile copy only what it does not need, and nothing is lost.
        SQLite::Database reader(file(), SQLite::OPEN_READONLY);
        SQLite::Transaction snapshot(reader);
        EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM raw_transactions").getInt(), 0);
        for (int i = 0; i < kTrades / 2; ++i) store(i);
        EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM raw_transactions").getInt(), 0);
    }
    for (int i = kTrades / 2; i < kTrades; ++i) store(i);
    // Stopping runs the checkpoint last asked for.
    checkpointer_.reset();

    // The main file alone, without the log, holds every trade.
    const fs::path copy = home_.path() / "copy.db";
    fs::copy_file(file(), copy);
    SQLite::Database alone(copy, SQLite::OPEN_READONLY);
    EXPECT_EQ(alone.execAndGet("SELECT COUNT(*) FROM raw_transactions").getInt(), kTrades);
    EXPECT_EQ(alone.execAndGet("SELECT COUNT(DISTINCT signature) FROM raw_transactions").getInt(), kTrades);
}

TEST_F(CheckpointedWriter, TheLogStaysWithinItsBoundWithoutTheThread) {
    struct Case {
        int bound_pages;
        int trades;
    };
    for (const Case c : {Case{40, 300}, Case{120, 600}}) {
        SCOPED_TRACE(c.bound_pages);
        close();
        fs::remove_all(home_.path());
        fs::create_directories(home_.path());
        database::forget_schema_setups_for_testing();
        // The thread is never woken: only the writer's own bound holds.
        open({.wake_pages = 1'000'000, .bound_pages = c.bound_pages});
        // The schema's set-up left its own pages in the log: start empty.
        writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_EQ(fs::file_size(log_file()), 0u);
        // One commit adds a handful of pages; the log's frames are a page
        // and a 24-byte header each, after a 32-byte file header.
        constexpr std::uintmax_t kFrame = 4096 + 24;
        constexpr int kPagesPerCommit = 16;
        std::uintmax_t largest = 0;
        for (int i = 0; i < c.trades; ++i) {
            store(i);
            largest = std::max(largest, fs::file_size(log_file()));
        }
        EXPECT_LE(largest, 32 + kFrame * (c.bound_pages + kPagesPerCommit));
        EXPECT_GE(checkpointer_->writer_checkpoints(), 1u);
        EXPECT_EQ(checkpointer_->checkpoints(), 0u);
        SQLite::Database reader(file(), SQLite::OPEN_READONLY);
        EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM raw_transactions").getInt(), c.trades);
    }
}

TEST_F(CheckpointedWriter, TheWriterLetsTheLogStartOverPastItsSettlingSize) {
    // The thread is never woken and the bound is far: only the writer's own
    // passive checkpoint past 40 pages keeps the log small.
    open({.wake_pages = 1'000'000, .settle_pages = 40, .bound_pages = 1'000'000});
    writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_EQ(fs::file_size(log_file()), 0u);
    constexpr std::uintmax_t kFrame = 4096 + 24;
    constexpr int kPagesPerCommit = 16;
    constexpr int kTrades = 600;
    std::uintmax_t largest = 0;
    for (int i = 0; i < kTrades; ++i) {
        store(i);
        largest = std::max(largest, fs::file_size(log_file()));
    }
    // The file keeps its largest size; its frames start over from the front.
    EXPECT_LE(largest, 32 + kFrame * (40 + kPagesPerCommit));
    EXPECT_GE(checkpointer_->writer_settles(), 2u);
    EXPECT_EQ(checkpointer_->writer_checkpoints(), 0u);
    EXPECT_EQ(checkpointer_->checkpoints(), 0u);
    SQLite::Database reader(file(), SQLite::OPEN_READONLY);
    EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM raw_transactions").getInt(), kTrades);
}

class PoolCheckpoints : public PoolTest {
protected:
    void configure(PoolServices& services) const override {
        services.wal_checkpoint = {.wake_pages = 4, .bound_pages = 64};
    }
};

TEST_F(PoolCheckpoints, ReadsSeeEveryStoredTradeWhileTheLogIsCheckpointed) {
    ASSERT_NE(pool_->wal_checkpointer(), nullptr);
    constexpr int kTrades = 300;
    for (int i = 0; i < kTrades; ++i) {
        auto stored = run(insert_raw_transaction(*pool_, feed_trade("s" + std::to_string(i), "MintA", 5000 + i, 0.002)));
        ASSERT_TRUE(stored) << stored.error();
        if (i % 50 != 49) continue;
        auto make = [](auto reply) { return GetAllTransactionsForMint{"MintA", std::move(reply)}; };
        auto read = ask<std::vector<model::RawTransaction>>(Channel::read, std::move(make));
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(static_cast<int>(read->size()), i + 1);
        EXPECT_EQ(read->back().signature, "s" + std::to_string(i));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), kTrades);
}

}  // namespace
}  // namespace vexarin::database_pool::test
