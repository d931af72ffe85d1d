// The write-ahead log's checkpoints off the writer's thread: every commit
// ends up in the main file, the log stays within its bound when no
// checkpoint thread keeps up, and the pool's readers see every trade its
// writer stores while checkpoints run.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/wal_checkpoint.hpp"
#include "database_pool/open_trade_mints.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "database_pool/wal_checkpointer.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database_pool::test {
namespace {

namespace fs = std::filesystem;

using Due = CheckpointSchedule::Due;

// The log's size after each commit, and what that commit asks for.
struct Commit {
    int log_pages;
    Due due;
};

TEST(CheckpointSchedule, WakesTheThreadOncePerStepOfGrowth) {
    const WalCheckpointLimits limits{.wake_pages = 100, .wake_step_pages = 50, .settle_pages = 400, .bound_pages = 1000};
    struct Case {
        const char* name;
        std::vector<Commit> commits;
    };
    const Case cases[] = {
        {"below the wake size nothing is asked",
         {{10, Due::nothing}, {99, Due::nothing}, {100, Due::wake_thread}}},
        {"each further step wakes once, a jump over several steps too",
         {{100, Due::wake_thread}, {120, Due::nothing}, {149, Due::nothing}, {150, Due::wake_thread},
          {199, Due::nothing}, {320, Due::wake_thread}, {369, Due::nothing}, {370, Due::wake_thread}}},
        {"the writer settles past its size, then again only after further growth",
         {{390, Due::wake_thread}, {400, Due::settle}, {420, Due::nothing}, {440, Due::wake_thread},
          {489, Due::nothing}, {500, Due::settle}, {510, Due::wake_thread}, {550, Due::nothing}}},
        {"a log that started over starts the schedule over",
         {{150, Due::wake_thread}, {180, Due::nothing}, {4, Due::nothing}, {100, Due::wake_thread},
          {400, Due::settle}, {6, Due::nothing}, {400, Due::settle}}},
        {"every commit at the bound asks for a full checkpoint",
         {{100, Due::wake_thread}, {1000, Due::restart}, {1010, Due::restart}, {3, Due::nothing}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckpointSchedule schedule(limits);
        for (const Commit& commit : c.commits) {
            SCOPED_TRACE(commit.log_pages);
            EXPECT_EQ(schedule.committed(commit.log_pages), commit.due);
        }
    }
}

TEST(CheckpointSchedule, WakesTheThreadOnceMoreShortlyBeforeTheWriterSettles) {
    const WalCheckpointLimits steps{
        .wake_pages = 100, .wake_step_pages = 1000, .settle_pages = 800, .settle_lead_pages = 50, .bound_pages = 5000};
    WalCheckpointLimits thread_off = steps;
    thread_off.wake_pages = 1'000'000;
    struct Case {
        const char* name;
        WalCheckpointLimits limits;
        std::vector<Commit> commits;
    };
    const Case cases[] = {
        {"a step reaching past the settle still wakes the thread just before it",
         steps,
         {{100, Due::wake_thread}, {700, Due::nothing}, {749, Due::nothing}, {750, Due::wake_thread},
          {790, Due::nothing}, {800, Due::settle}}},
        {"a commit jumping over the lead point wakes it once",
         steps,
         {{100, Due::wake_thread}, {780, Due::wake_thread}, {799, Due::nothing}, {800, Due::settle}}},
        {"a log that did not start over gets its lead before the next settle",
         steps,
         {{100, Due::wake_thread}, {750, Due::wake_thread}, {800, Due::settle}, {820, Due::nothing},
          {850, Due::wake_thread}, {899, Due::nothing}, {900, Due::settle}}},
        {"a log that started over gets its lead again",
         steps,
         {{100, Due::wake_thread}, {760, Due::wake_thread}, {5, Due::nothing}, {100, Due::wake_thread},
          {760, Due::wake_thread}}},
        {"a thread never woken is not woken for the lead either",
         thread_off,
         {{700, Due::nothing}, {760, Due::nothing}, {800, Due::settle}, {850, Due::nothing}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckpointSchedule schedule(c.limits);
        for (const Commit& commit : c.commits) {
            SCOPED_TRACE(commit.log_pages);
            EXPECT_EQ(schedule.committed(commit.log_pages), commit.due);
        }
    }
}

TEST(CheckpointSchedule, UnderTheFeedsSmallCommitsTheThreadRunsOncePerStep) {
    // 100,000 commits of six pages each; the log starts over after each of
    // the writer's settles.
    const WalCheckpointLimits limits;
    CheckpointSchedule schedule(limits);
    int log_pages = 0;
    int wakes = 0;
    int settles = 0;
    for (int i = 0; i < 100'000; ++i) {
        log_pages += 6;
        switch (schedule.committed(log_pages)) {
            case Due::wake_thread: ++wakes; break;
            case Due::settle: ++settles; log_pages = 0; break;
            case Due::restart: FAIL() << "the log reached its bound"; break;
            case Due::nothing: break;
        }
    }
    // One wake per step from the wake size on, and the one shortly before
    // the settle.
    const int per_settle = (limits.settle_pages - limits.wake_pages) / limits.wake_step_pages + 1;
    const int commits_per_settle = (limits.settle_pages + 5) / 6;
    EXPECT_EQ(settles, 100'000 / commits_per_settle);
    EXPECT_LE(wakes, (settles + 1) * per_settle);
    EXPECT_GE(wakes, settles * per_settle);
}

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

    void open(WalCheckpointLimits limits, WalCheckpointHooks hooks = {}) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        writer_ = std::make_unique<database::Database>(std::move(*db));
        auto started = WalCheckpointer::start(file(), limits, std::move(hooks));
        ASSERT_TRUE(started) << started.error();
        checkpointer_ = std::move(*started);
        commits_.watch(writer_->connection().getHandle(),
                       [c = checkpointer_.get()](sqlite3*, int pages) { c->committed(pages); });
    }

    // One trade, one commit; then the writer's own checkpoint, if one is
    // due, as the write worker runs it after answering.
    void store(int i) {
        auto t = feed_trade("sig-" + std::to_string(i), "Mint" + std::to_string(i % 7), 1'000'000 + i, 0.001);
        ASSERT_TRUE(database::insert_raw_transaction(*writer_, t));
        checkpointer_->settle(writer_->connection().getHandle());
    }

    fs::path file() const { return home_.path() / "vexarin.db"; }
    fs::path log_file() const { return home_.path() / "vexarin.db-wal"; }

    testing::TempHome home_;
    OpenTradeMints commits_;
    std::unique_ptr<database::Database> writer_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
};

TEST_F(CheckpointedWriter, EveryCommitReachesTheMainFile) {
    // Every commit past 4 pages wakes the thread.
    open({.wake_pages = 4, .wake_step_pages = 1, .bound_pages = 1'000'000});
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

TEST_F(CheckpointedWriter, TheMainFileIsSyncedThroughItsConnection) {
    open({});
    store(1);
    EXPECT_TRUE(database::sync_main_file(writer_->connection().getHandle()));
    // A connection without a file of its own has nothing to sync: an error,
    // not a crash.
    SQLite::Database memory(":memory:");
    const core::Status none = database::sync_main_file(memory.getHandle());
    EXPECT_FALSE(none);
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

TEST_F(CheckpointedWriter, TheWritersOwnCheckpointRunsOnlyWhenSettled) {
    open({.wake_pages = 1'000'000, .settle_pages = 40, .bound_pages = 1'000'000});
    writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    constexpr std::uintmax_t kFrame = 4096 + 24;
    // Commits alone only note the checkpoint: the log grows past its size.
    for (int i = 0; fs::file_size(log_file()) < 32 + kFrame * 60; ++i) {
        auto t = feed_trade("sig-" + std::to_string(i), "MintA", 1'000'000 + i, 0.001);
        ASSERT_TRUE(database::insert_raw_transaction(*writer_, t));
    }
    EXPECT_EQ(checkpointer_->writer_settles(), 0u);
    // Inside a transaction it waits for the next time the writer is outside one.
    writer_->connection().exec("BEGIN IMMEDIATE");
    checkpointer_->settle(writer_->connection().getHandle());
    EXPECT_EQ(checkpointer_->writer_settles(), 0u);
    writer_->connection().exec("COMMIT");
    checkpointer_->settle(writer_->connection().getHandle());
    EXPECT_EQ(checkpointer_->writer_settles(), 1u);
    // Once run, it is no longer due.
    checkpointer_->settle(writer_->connection().getHandle());
    EXPECT_EQ(checkpointer_->writer_settles(), 1u);
}

TEST_F(CheckpointedWriter, TheWriterLeavesItsOwnCheckpointForLaterWhileTheThreadCopies) {
    // The thread is woken once, at 4 pages, and held inside its turn; the
    // writer's own checkpoint is due from 40 pages on.
    std::promise<void> inside;
    std::promise<void> let_go;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int turns = 0;
    open({.wake_pages = 4, .wake_step_pages = 1'000'000, .settle_pages = 40, .bound_pages = 1'000'000},
         {.copying = [&](bool copying) {
             if (turns++ == 0) {
                 inside.set_value();
                 released.wait();
             } else if (turns == 2 && !copying) {
                 let_go.set_value();
             }
         }});
    writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    constexpr std::uintmax_t kFrame = 4096 + 24;
    auto commit = [&](int i) {
        auto t = feed_trade("sig-" + std::to_string(i), "MintA", 1'000'000 + i, 0.001);
        ASSERT_TRUE(database::insert_raw_transaction(*writer_, t));
    };
    // Commits until the thread, woken by one of them, holds its turn.
    int i = 0;
    std::future<void> held = inside.get_future();
    while (held.wait_for(std::chrono::seconds(0)) != std::future_status::ready) commit(i++);
    while (fs::file_size(log_file()) < 32 + kFrame * 60) commit(i++);

    // Due, but the thread holds its turn: the writer does not wait for it
    // (nor sync beside it), and its checkpoint stays due.
    checkpointer_->settle(writer_->connection().getHandle());
    EXPECT_EQ(checkpointer_->writer_settles(), 0u);
    release.set_value();
    let_go.get_future().wait();
    checkpointer_->settle(writer_->connection().getHandle());
    EXPECT_EQ(checkpointer_->writer_settles(), 1u);
    EXPECT_EQ(checkpointer_->checkpoints(), 1u);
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
        auto read = ask(GetAllTransactionsForMint{"MintA"});
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(static_cast<int>(read->size()), i + 1);
        EXPECT_EQ(read->back().signature, "s" + std::to_string(i));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), kTrades);
    // The writer ran its own full checkpoints at the bound, between its
    // requests: the thread, woken once at 4 pages, waits for a further step.
    EXPECT_GE(pool_->wal_checkpointer()->writer_checkpoints(), 1u);
}

}  // namespace
}  // namespace vexarin::database_pool::test
