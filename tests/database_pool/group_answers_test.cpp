// Who answers a committed group: the write worker itself, or (when the pool
// is told to) one task on the pool's executor for every group committed
// meanwhile. Either way each caller learns its own outcome after the commit;
// a group whose answers never reach a running executor leaves its callers
// with a dropped reply, never a wait without end.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

// A plain write that writes nothing and says on which thread it was answered.
struct NotedPlainWrite {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "NotedPlainWrite";
    static constexpr bool keeps_read_caches = true;
    static constexpr bool groupable = true;
    using Answer = void;
    std::shared_ptr<std::optional<std::thread::id>> answered_on;
    core::OneshotSender<void> told;
    core::Status run(JobContext& c) { return answer(write(c.db)); }
    core::Status write(database::Database&) { return {}; }
    core::Status answer(core::Status) {
        *answered_on = std::this_thread::get_id();
        told.send();
        return {};
    }
};

std::atomic<int> g_commits{0};
int count_commit(void*) {
    ++g_commits;
    return 0;
}

struct AnswerMode {
    const char* name;
    bool on_executor;
};

class GroupAnswersTest : public PoolTest, public ::testing::WithParamInterface<AnswerMode> {
protected:
    void configure(PoolServices& services) const override {
        services.answer_groups_on_executor = GetParam().on_executor;
    }

    void start(std::vector<std::shared_ptr<core::test::Outcome<core::Status>>>& outcomes,
               core::Task<core::Status> task) {
        outcomes.push_back(core::test::spawn(io_, std::move(task)));
        io_.restart();
        io_.poll();
    }

    // Each caller's answer, in order: "ok" or its error.
    std::vector<std::string> finish(const std::vector<std::shared_ptr<core::test::Outcome<core::Status>>>& outcomes) {
        std::vector<std::string> answers;
        for (const auto& o : outcomes) {
            while (!o->finished()) {
                io_.restart();
                io_.run_one();
            }
            answers.push_back(!o->value ? "no answer" : *o->value ? "ok" : o->value->error());
        }
        return answers;
    }

    std::int64_t now_ = core::now_millis();
};

TEST_P(GroupAnswersTest, TradesAndScoresCommitTogetherAndEachCallerGetsItsOwnAnswer) {
    ASSERT_TRUE(run_on(io_, pool_->request(feed::jobs::InsertTokenMetadata{token("MintA", now_)})));
    (void)follow_ups_->take();

    g_commits = 0;
    on_worker(Worker::write, [](database::Database& db) {
        ::sqlite3_commit_hook(db.connection().getHandle(), count_commit, nullptr);
    });
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();

    // Which thread answered a plain write of the group.
    auto answered_on = std::make_shared<std::optional<std::thread::id>>();
    auto [answer_tx, answer_rx] = core::oneshot<void>();
    NotedPlainWrite noted{answered_on, std::move(answer_tx)};

    std::vector<std::shared_ptr<core::test::Outcome<core::Status>>> outcomes;
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("s1", "MintA", now_, 0.001)));
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("s2", "MintA", now_ + 1, 0.002)));
    start(outcomes, pool_->request(UpdateTransactionScore{"s1", 7.0}));
    start(outcomes, pool_->request(UpdateTransactionScore{"s2", 8.0}));
    ASSERT_TRUE(pool_->submit(std::move(noted)));
    ASSERT_EQ(pool_->queued(Worker::write), 5u);
    gate.open();
    EXPECT_EQ(finish(outcomes), std::vector<std::string>(outcomes.size(), "ok"));
    run_on(io_, [](auto rx) -> core::Task<void> { (void)co_await rx.receive(); }(std::move(answer_rx)));

    EXPECT_EQ(g_commits.load(), 1);
    EXPECT_EQ(text("SELECT group_concat(signature || '=' || comprehensive_score, ',') FROM "
                   "(SELECT signature, comprehensive_score FROM raw_transactions ORDER BY signature)"),
              "s1=7.0,s2=8.0");
    // One refresh for the group's stored trades, asked for after its callers'
    // answers: a later write is served once the group is done with.
    ASSERT_TRUE(run_on(io_, update_config(*pool_, "after_the_group", "1")));
    EXPECT_EQ(follow_ups_->take(), std::vector<std::string>{"statistics"});
    // Only this thread runs the executor: answered there, or by the worker.
    ASSERT_TRUE(answered_on->has_value());
    EXPECT_EQ(**answered_on == std::this_thread::get_id(), GetParam().on_executor);
}

TEST_P(GroupAnswersTest, AFailingRequestFailsAloneWithItsOwnText) {
    ASSERT_TRUE(run_on(io_, pool_->request(feed::jobs::InsertTokenMetadata{token("MintA", now_)})));
    side().exec("CREATE TRIGGER refuse_trade BEFORE INSERT ON raw_transactions WHEN NEW.signature = 's2' "
                "BEGIN SELECT RAISE(ABORT, 'refused trade'); END");
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();

    std::vector<std::shared_ptr<core::test::Outcome<core::Status>>> outcomes;
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("s1", "MintA", now_, 0.001)));
    start(outcomes, insert_raw_transaction(*pool_, feed_trade("s2", "MintA", now_ + 1, 0.002)));
    start(outcomes, pool_->request(UpdateTransactionScore{"s1", 7.0}));
    gate.open();
    EXPECT_EQ(finish(outcomes), (std::vector<std::string>{"ok", "Insert raw transaction failed: refused trade", "ok"}));
    EXPECT_EQ(text("SELECT group_concat(signature || '=' || comprehensive_score, ',') FROM raw_transactions"),
              "s1=7.0");
}

INSTANTIATE_TEST_SUITE_P(Modes, GroupAnswersTest,
                         ::testing::Values(AnswerMode{"ByTheWorker", false}, AnswerMode{"OnTheExecutor", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pool whose executor is a runtime of its own that the test runs, or lets
// go unrun, before or after the pool.
enum class Fate { runs, pool_goes_first, runtime_goes_first };

struct RuntimeCase {
    const char* name;
    // The runtime ran once before the group, so the relay's task waits in it.
    bool task_waiting;
    Fate fate;
    // What each caller of the committed group learns.
    std::string answer;
};

class UnrunExecutorTest : public PoolTest, public ::testing::WithParamInterface<RuntimeCase> {
protected:
    void configure(PoolServices& services) const override {
        services.executor = runtime_->get_executor();
        services.answer_groups_on_executor = true;
    }
    std::unique_ptr<asio::io_context> runtime_ = std::make_unique<asio::io_context>();
};

TEST_P(UnrunExecutorTest, CommittedGroupsAreAnsweredWhenTheRuntimeRunsAndDroppedWhenItGoes) {
    const RuntimeCase& c = GetParam();
    // Ready work only: the pool's health monitor waits on a clock that never moves.
    if (c.task_waiting) runtime_->poll();
    if (c.fate == Fate::runtime_goes_first) runtime_.reset();

    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();
    auto rx1 = pool_->submit(InsertRawTransaction{feed_trade("t1", "MintA", 1, 0.001)});
    auto rx2 = pool_->submit(InsertRawTransaction{feed_trade("t2", "MintA", 2, 0.001)});
    ASSERT_TRUE(rx1 && rx2);
    Probe served;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, served.run([](database::Database&) {})));
    gate.open();
    served.wait_done();

    // Committed, but not answered from the worker's thread.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 2);
    EXPECT_FALSE(rx1->try_receive().has_value());
    EXPECT_FALSE(rx2->try_receive().has_value());

    switch (c.fate) {
        case Fate::runs:
            runtime_->poll();
            break;
        case Fate::pool_goes_first:
            pool_.reset();
            runtime_.reset();
            break;
        case Fate::runtime_goes_first:
            pool_.reset();
            break;
    }
    for (auto* rx : {&*rx1, &*rx2}) {
        auto reply = rx->try_receive();
        ASSERT_TRUE(reply.has_value());
        const core::Result<core::Status>& r = *reply;
        EXPECT_EQ(!r ? r.error() : *r ? std::string("ok") : r->error(), c.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fates, UnrunExecutorTest,
    ::testing::Values(RuntimeCase{"RunsAfterwards", false, Fate::runs, "ok"},
                      RuntimeCase{"RunsWithTheTaskWaiting", true, Fate::runs, "ok"},
                      RuntimeCase{"GoesUnrunAfterThePool", false, Fate::pool_goes_first, std::string(core::kSenderDropped)},
                      RuntimeCase{"GoesBeforeTheGroup", true, Fate::runtime_goes_first, std::string(core::kSenderDropped)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::database_pool::test
