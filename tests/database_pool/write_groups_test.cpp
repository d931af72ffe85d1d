// The write worker's groups and the queues' bounds: feed trades and plain
// writes queued next to each other commit in one transaction, in order, each
// caller learning its own request's answer (a refused trade fails alone, and
// a group that SQLite ends is stored one by one); a full queue makes its
// senders wait, in order, and loses nothing.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"

namespace vexarin::database_pool::test {
namespace {

using Outcomes = std::vector<std::shared_ptr<core::test::Outcome<core::Status>>>;

std::atomic<int> g_commits{0};
int count_commit(void*) {
    ++g_commits;
    return 0;
}

class WriteGroupsTest : public PoolTest {
protected:
    // Counts the write connection's commits from here on.
    void count_commits() {
        g_commits = 0;
        on_worker(Worker::write, [](database::Database& db) {
            ::sqlite3_commit_hook(db.connection().getHandle(), count_commit, nullptr);
        });
    }

    // Spawns the task and lets it run until it waits on the pool.
    void start(Outcomes& outcomes, core::Task<core::Status> task) {
        outcomes.push_back(core::test::spawn(io_, std::move(task)));
        io_.restart();
        io_.poll();
    }

    void finish(const Outcomes& outcomes) {
        for (const auto& o : outcomes) {
            while (!o->finished()) {
                io_.restart();
                io_.run_one();
            }
        }
    }

    static int lines_with(const core::LogCapture& log, std::string_view text) {
        int n = 0;
        for (const auto& r : log.records()) n += r.message == text ? 1 : 0;
        return n;
    }

    static std::string shown(const std::shared_ptr<core::test::Outcome<core::Status>>& o) {
        if (!o->value) return "no answer";
        return *o->value ? "ok" : o->value->error();
    }

    std::int64_t now_ = core::now_millis();
};

// How the trigger refuses the trade "bad": ABORT undoes that statement only,
// ROLLBACK ends the whole transaction around it.
struct Refusal {
    const char* name;
    const char* raise;
    // Commits of the group of five (four stored).
    int commits;
};

class WriteGroupRefusalTest : public WriteGroupsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WriteGroupRefusalTest, EveryCallerLearnsItsOwnAnswerAndTheOthersAreStored) {
    side().exec(fmt::format("CREATE TRIGGER refuse_bad BEFORE INSERT ON raw_transactions WHEN NEW.signature = 'bad' "
                            "BEGIN SELECT RAISE({}, 'refused bad trade'); END",
                            GetParam().raise));
    count_commits();
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();

    Outcomes outcomes;
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("s1", "MintA", now_, 0.001)));
    start(outcomes, pool_->request(UpdateTransactionScore{"s1", 7.0}));
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("bad", "MintA", now_ + 1, 0.002)));
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("s2", "MintA", now_ + 2, 0.003)));
    start(outcomes, pool_->request(UpdateTransactionScore{"s2", 8.0}));
    ASSERT_EQ(pool_->queued(Worker::write), 5u);
    gate.open();
    finish(outcomes);

    std::vector<std::string> answers;
    for (const auto& o : outcomes) answers.push_back(shown(o));
    EXPECT_EQ(answers, (std::vector<std::string>{"ok", "ok", "Insert raw transaction failed: refused bad trade",
                                                 "ok", "ok"}));
    EXPECT_EQ(text("SELECT group_concat(signature || '=' || comprehensive_score, ',') FROM "
                   "(SELECT * FROM raw_transactions ORDER BY signature)"),
              "s1=7.0,s2=8.0");
    EXPECT_EQ(g_commits.load(), GetParam().commits);
}

INSTANTIATE_TEST_SUITE_P(Refusals, WriteGroupRefusalTest,
                         ::testing::Values(Refusal{"StatementOnly", "ABORT", 1},
                                           Refusal{"WholeTransaction", "ROLLBACK", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteGroupsTest, AGroupKeepsTheQueuesOrderAndStopsAtOtherWrites) {
    count_commits();
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();

    Outcomes outcomes;
    // The same signature twice: the later trade replaces the earlier.
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("x", "MintA", now_, 0.001)));
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("x", "MintA", now_, 0.005)));
    // Not a plain write: it ends the group and runs on its own.
    start(outcomes, update_config(*pool_, "k", "v"));
    start(outcomes, pool_->request(UpdateTransactionScore{"x", 3.0}));
    gate.open();
    finish(outcomes);
    for (const auto& o : outcomes) EXPECT_EQ(shown(o), "ok");

    EXPECT_EQ(text("SELECT price || '/' || comprehensive_score FROM raw_transactions"), "0.005/3.0");
    EXPECT_EQ(text("SELECT value FROM config WHERE key = 'k'"), "v");
    // The two trades together, the configuration row, the score alone.
    EXPECT_EQ(g_commits.load(), 3);
}

class QueueBoundTest : public WriteGroupsTest {
protected:
    void configure(PoolServices& services) const override { services.queue_bound = 2; }
};

TEST_F(QueueBoundTest, AFullQueueParksItsSendersInOrderAndLosesNothing) {
    side().exec("CREATE TABLE arrival (seq INTEGER PRIMARY KEY AUTOINCREMENT, sig TEXT);"
                "CREATE TRIGGER note_arrival AFTER INSERT ON raw_transactions "
                "BEGIN INSERT INTO arrival (sig) VALUES (NEW.signature); END");
    core::LogCapture log;
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();

    Outcomes outcomes;
    for (int i = 0; i < 6; ++i) {
        start(outcomes, insert_raw_transaction(*pool_, feed_trade("t" + std::to_string(i), "MintA", now_ + i, 0.001)));
    }
    EXPECT_EQ(pool_->queued(Worker::write), 2u);
    EXPECT_EQ(pool_->parked(Worker::write), 4u);
    EXPECT_EQ(lines_with(log, "⏳ Database write queue is full (2 requests): senders wait for room"), 1);
    // A sender that does not wait still has the reserve (as much again), then is refused.
    auto rx1 = pool_->submit(InsertRawTransaction{feed_trade("r1", "MintA", now_, 0.001)});
    auto rx2 = pool_->submit(InsertRawTransaction{feed_trade("r2", "MintA", now_, 0.001)});
    auto rx3 = pool_->submit(InsertRawTransaction{feed_trade("r3", "MintA", now_, 0.001)});
    EXPECT_TRUE(rx1.has_value());
    EXPECT_TRUE(rx2.has_value());
    EXPECT_FALSE(rx3.has_value());
    EXPECT_EQ(lines_with(log, "🚨 Database write queue is full (4 requests): InsertRawTransaction refused"), 1);
    for (const auto& o : outcomes) EXPECT_FALSE(o->finished());

    gate.open();
    finish(outcomes);
    for (const auto& o : outcomes) EXPECT_EQ(shown(o), "ok");
    // The ones that did not wait went in behind the queue, the parked ones
    // behind them, in their order.
    EXPECT_EQ(text("SELECT group_concat(sig, ',') FROM (SELECT sig FROM arrival ORDER BY seq)"),
              "t0,t1,r1,r2,t2,t3,t4,t5");
    EXPECT_EQ(pool_->parked(Worker::write), 0u);
}

TEST_F(QueueBoundTest, ClosingThePoolServesWhatIsParked) {
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();
    Outcomes outcomes;
    for (int i = 0; i < 5; ++i) {
        start(outcomes, insert_raw_transaction(*pool_, feed_trade("t" + std::to_string(i), "MintA", now_ + i, 0.001)));
    }
    ASSERT_EQ(pool_->parked(Worker::write), 3u);
    std::thread closer([this] { pool_->close(); });
    gate.open();
    closer.join();
    finish(outcomes);
    for (const auto& o : outcomes) EXPECT_EQ(shown(o), "ok");
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 5);
}

}  // namespace
}  // namespace vexarin::database_pool::test
