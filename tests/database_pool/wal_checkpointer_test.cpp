// The write-ahead log's checkpoints off the writer's thread: every commit
// ends up in the main file and survives a crash at any checkpoint, the log
// starts over at the thread's settles and stays within its bound under
// sustained writes, every checkpoint runs on the thread (the writing
// connection's own is off), and the pool's readers see every trade its writer
// stores while checkpoints run.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/wal_checkpoint.hpp"
#include "database_pool/open_trade_mints.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "database_pool/wal_checkpointer.hpp"
#include "feed/rugpull_jobs.hpp"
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
// checkpointer, as the pool wires its writer: every write within a turn of
// the writer's.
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
        // Every checkpoint's thread is noted before the test's own hook runs.
        auto checkpointed = std::move(hooks.checkpointed);
        hooks.checkpointed = [this, checkpointed](WalCheckpointHooks::Checkpoint kind) {
            {
                std::lock_guard lock(threads_mutex_);
                checkpoint_threads_.insert(std::this_thread::get_id());
            }
            if (checkpointed) checkpointed(kind);
        };
        auto started = WalCheckpointer::start(file(), limits, std::move(hooks));
        ASSERT_TRUE(started) << started.error();
        checkpointer_ = std::move(*started);
        commits_.watch(writer_->connection().getHandle(), [this, c = checkpointer_.get()](sqlite3*, int pages) {
            last_log_pages_ = pages;
            c->committed(pages);
        });
    }

    // Closes everything and removes the file, for the next case of a table.
    void start_afresh() {
        close();
        fs::remove_all(home_.path());
        fs::create_directories(home_.path());
        database::forget_schema_setups_for_testing();
    }

    // One trade, one commit, in a turn of the writer's.
    void store(int i) {
        auto turn = checkpointer_->writer_turn();
        auto t = feed_trade("sig-" + std::to_string(i), "Mint" + std::to_string(i % 7), 1'000'000 + i, 0.001);
        ASSERT_TRUE(database::insert_raw_transaction(*writer_, t));
    }

    // The writing connection's own automatic checkpoint is off, and every
    // checkpoint so far ran on a thread other than the writer's (this one).
    void expect_checkpoints_off_the_writer() {
        EXPECT_EQ(writer_->connection().execAndGet("PRAGMA wal_autocheckpoint").getInt(), 0);
        std::lock_guard lock(threads_mutex_);
        EXPECT_EQ(checkpoint_threads_.count(std::this_thread::get_id()), 0u);
    }
    std::size_t checkpoint_threads() {
        std::lock_guard lock(threads_mutex_);
        return checkpoint_threads_.size();
    }

    int count_trades() {
        SQLite::Database reader(file(), SQLite::OPEN_READONLY);
        return reader.execAndGet("SELECT COUNT(*) FROM raw_transactions").getInt();
    }

    fs::path file() const { return home_.path() / "vexarin.db"; }
    fs::path log_file() const { return home_.path() / "vexarin.db-wal"; }

    // The log's frames are a page and a 24-byte header each, after a 32-byte
    // file header; one commit here adds a handful of pages.
    static constexpr std::uintmax_t kFrame = 4096 + 24;
    static constexpr int kPagesPerCommit = 16;
    static std::uintmax_t log_bytes(int pages) { return 32 + kFrame * static_cast<std::uintmax_t>(pages); }

    testing::TempHome home_;
    OpenTradeMints commits_;
    std::unique_ptr<database::Database> writer_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
    std::atomic<int> last_log_pages_{0};
    std::mutex threads_mutex_;
    std::set<std::thread::id> checkpoint_threads_;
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

TEST_F(CheckpointedWriter, TheLogStaysWithinItsBoundUnderSustainedWrites) {
    struct Case {
        const char* name;
        WalCheckpointLimits limits;
        int trades;
    };
    const Case cases[] = {
        {"no steps, no settles: only the full checkpoints at the bound",
         {.wake_pages = 1'000'000, .settle_pages = 1'000'000, .bound_pages = 40},
         300},
        {"a larger bound", {.wake_pages = 1'000'000, .settle_pages = 1'000'000, .bound_pages = 120}, 600},
        {"steps and settles as well, racing the writer",
         {.wake_pages = 8, .wake_step_pages = 8, .settle_pages = 48, .settle_lead_pages = 8, .bound_pages = 96},
         1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        open(c.limits);
        // The schema's set-up left its own pages in the log: start empty.
        writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_EQ(fs::file_size(log_file()), 0u);
        std::uintmax_t largest = 0;
        for (int i = 0; i < c.trades; ++i) {
            store(i);
            largest = std::max(largest, fs::file_size(log_file()));
        }
        // The writer's turn after a commit at the bound waits for the
        // thread's full checkpoint: the log never passes the bound by more
        // than a commit.
        EXPECT_LE(largest, log_bytes(c.limits.bound_pages + kPagesPerCommit));
        EXPECT_GE(checkpointer_->restarts() + checkpointer_->settles(), 1u);
        expect_checkpoints_off_the_writer();
        EXPECT_EQ(count_trades(), c.trades);
    }
}

TEST_F(CheckpointedWriter, TheThreadLetsTheLogStartOverPastItsSettlingSize) {
    // No steps and a far bound: only the thread's settle past 40 pages keeps
    // the log small.
    std::mutex mutex;
    std::condition_variable settled_cv;
    int settled = 0;
    open({.wake_pages = 1'000'000, .settle_pages = 40, .bound_pages = 1'000'000},
         {.checkpointed = [&](WalCheckpointHooks::Checkpoint kind) {
             if (kind != WalCheckpointHooks::Checkpoint::settle) return;
             std::lock_guard lock(mutex);
             ++settled;
             settled_cv.notify_all();
         }});
    writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    int i = 0;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        while (last_log_pages_.load() < 40) store(i++);
        {
            std::unique_lock lock(mutex);
            settled_cv.wait(lock, [&] { return settled == cycle; });
        }
        // The settle reached the log's end: the next commit writes the log
        // from its start.
        store(i++);
        EXPECT_LE(last_log_pages_.load(), kPagesPerCommit);
        EXPECT_EQ(checkpointer_->settles(), static_cast<std::uint64_t>(cycle));
    }
    // The file keeps its largest size; its frames start over from the front.
    EXPECT_LE(fs::file_size(log_file()), log_bytes(40 + kPagesPerCommit));
    EXPECT_EQ(checkpointer_->restarts(), 0u);
    EXPECT_EQ(checkpoint_threads(), 1u);
    expect_checkpoints_off_the_writer();
    EXPECT_EQ(count_trades(), i);
}

TEST_F(CheckpointedWriter, TheSettleHoldsTheWriterOnlyBetweenTwoTransactions) {
    std::promise<void> holding;
    std::promise<void> settled;
    open({.wake_pages = 1'000'000, .settle_pages = 40, .bound_pages = 1'000'000},
         {.checkpointed =
              [&](WalCheckpointHooks::Checkpoint kind) {
                  if (kind == WalCheckpointHooks::Checkpoint::settle) settled.set_value();
              },
          .holding_writer = [&] { holding.set_value(); }});
    writer_->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    int i = 0;
    // The last commit before the settle is due runs in a turn still held,
    // inside a transaction that goes on after it.
    while (last_log_pages_.load() < 30) store(i++);
    {
        auto turn = checkpointer_->writer_turn();
        auto insert = [&] {
            auto t = feed_trade("sig-" + std::to_string(i), "MintA", 1'000'000 + i, 0.001);
            ++i;
            ASSERT_TRUE(database::insert_raw_transaction(*writer_, t));
        };
        while (last_log_pages_.load() < 40) insert();
        writer_->connection().exec("BEGIN IMMEDIATE");
        holding.get_future().wait();
        // The thread waits for the turn to end: nothing settled yet.
        EXPECT_EQ(checkpointer_->settles(), 0u);
        insert();
        writer_->connection().exec("COMMIT");
        EXPECT_EQ(checkpointer_->settles(), 0u);
    }
    settled.get_future().wait();
    EXPECT_EQ(checkpointer_->settles(), 1u);
    store(i++);
    EXPECT_LE(last_log_pages_.load(), kPagesPerCommit);
    expect_checkpoints_off_the_writer();
    EXPECT_EQ(count_trades(), i);
}

// A writer in a child process stores trades one commit each and tells the
// parent each one committed; the checkpoint thread ends the process at
// once (as a crash would) at its `nth` checkpoint of a kind. Every trade
// told is in the file when it opens again.
TEST_F(CheckpointedWriter, ACrashLosesNoCommittedTrade) {
    using Checkpoint = WalCheckpointHooks::Checkpoint;
    struct Case {
        const char* name;
        WalCheckpointLimits limits;
        Checkpoint at;
        int nth;
    };
    const Case cases[] = {
        {"after a step copied and synced, the writer writing",
         {.wake_pages = 8, .wake_step_pages = 8, .settle_pages = 1'000'000, .bound_pages = 1'000'000},
         Checkpoint::step, 3},
        {"right after a settle, the log about to start over",
         {.wake_pages = 1'000'000, .settle_pages = 40, .bound_pages = 1'000'000}, Checkpoint::settle, 1},
        {"after the log started over and filled again",
         {.wake_pages = 8, .wake_step_pages = 8, .settle_pages = 40, .settle_lead_pages = 8, .bound_pages = 1'000'000},
         Checkpoint::settle, 3},
        {"after a full checkpoint at the bound",
         {.wake_pages = 1'000'000, .settle_pages = 1'000'000, .bound_pages = 40}, Checkpoint::restart, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told[0]);
            int seen = 0;
            open(c.limits, {.checkpointed = [&](Checkpoint kind) {
                                if (kind == c.at && ++seen == c.nth) ::_exit(0);
                            }});
            // Commits until the thread ends the process.
            for (std::int32_t i = 0;; ++i) {
                auto turn = checkpointer_->writer_turn();
                auto t = feed_trade("sig-" + std::to_string(i), "Mint" + std::to_string(i % 7), 1'000'000 + i, 0.001);
                if (!database::insert_raw_transaction(*writer_, t)) ::_exit(2);
                if (::write(told[1], &i, sizeof i) != sizeof i) ::_exit(3);
            }
        }
        ::close(told[1]);
        std::vector<std::int32_t> committed;
        for (std::int32_t i = 0; ::read(told[0], &i, sizeof i) == sizeof i;) committed.push_back(i);
        ::close(told[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's writes failed";
        ASSERT_FALSE(committed.empty());

        SQLite::Database reopened(file(), SQLite::OPEN_READWRITE);
        EXPECT_EQ(reopened.execAndGet("PRAGMA integrity_check").getString(), "ok");
        std::set<std::string> stored;
        SQLite::Statement rows(reopened, "SELECT signature FROM raw_transactions");
        while (rows.executeStep()) stored.insert(rows.getColumn(0).getString());
        for (std::int32_t i : committed) {
            ASSERT_TRUE(stored.count("sig-" + std::to_string(i))) << "trade " << i << " of " << committed.size();
        }
        EXPECT_GE(stored.size(), committed.size());
    }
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
        auto read = ask(feed::jobs::GetAllTransactionsForMint{"MintA"});
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(static_cast<int>(read->size()), i + 1);
        EXPECT_EQ(read->back().signature, "s" + std::to_string(i));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), kTrades);
    // The thread's full checkpoints at the bound held the writer between its
    // requests: the log starts over although the thread, woken once at 4
    // pages, waits for a further step and the settle is far.
    EXPECT_GE(pool_->wal_checkpointer()->restarts(), 1u);
}

}  // namespace
}  // namespace vexarin::database_pool::test
