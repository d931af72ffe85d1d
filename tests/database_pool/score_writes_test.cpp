// The scores of a rebuild's trades written as one request: each signature
// learns its own outcome, alone or committed beside the feed trades queued
// next to it, and a request whose transaction is lost reports every signature
// as failed with nothing of it stored.

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "database_pool/boxed_operations.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"

namespace vexarin::database_pool::test {
namespace {

std::vector<std::string> shown(const std::vector<core::Status>& outcomes) {
    std::vector<std::string> out;
    for (const auto& o : outcomes) out.push_back(o ? "ok" : o.error());
    return out;
}

struct ScoreCase {
    const char* name;
    // How the trigger treats the update of "s2": none, ABORT (that statement
    // only) or ROLLBACK (the whole transaction).
    const char* raise;
    double score;
    std::vector<std::string> signatures;
    std::vector<std::string> answers;
    // signature=score of the stored trades s1..s3 afterwards.
    std::string stored;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const ScoreCase kCases[] = {
    {"EverySignatureScored", nullptr, 9.5, {"s1", "s2", "s3"}, {"ok", "ok", "ok"}, "s1=9.5,s2=9.5,s3=9.5"},
    {"MissingSignatureChangesNothing", nullptr, 9.5, {"s1", "gone", "s3"}, {"ok", "ok", "ok"}, "s1=9.5,s2=,s3=9.5"},
    {"RefusedSignatureFailsAlone", "ABORT", 9.5, {"s1", "s2", "s3"}, {"ok", "no score for s2", "ok"},
     "s1=9.5,s2=,s3=9.5"},
    {"LostTransactionFailsEverySignature", "ROLLBACK", 9.5, {"s1", "s2", "s3"},
     {"no score for s2", "no score for s2", "no score for s2"}, "s1=,s2=,s3="},
    {"NonFiniteScoreRefused", nullptr, kNaN, {"s1", "s3"},
     {"Transaction score must be a finite number", "Transaction score must be a finite number"}, "s1=,s2=,s3="},
};

class ScoreWritesTest : public PoolTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(run(insert_raw_transaction(*pool_, feed_trade("s" + std::to_string(i), "MintA", now_ + i, 0.001))));
        }
    }

    void refuse_s2(const char* raise) {
        side().exec("DROP TRIGGER IF EXISTS refuse_s2");
        if (raise == nullptr) return;
        side().exec(fmt::format("CREATE TRIGGER refuse_s2 BEFORE UPDATE ON raw_transactions WHEN OLD.signature = 's2' "
                                "BEGIN SELECT RAISE({}, 'no score for s2'); END",
                                raise));
    }

    std::string stored_scores() {
        return text("SELECT group_concat(signature || '=' || ifnull(comprehensive_score, ''), ',') FROM "
                    "(SELECT * FROM raw_transactions WHERE signature LIKE 's_' ORDER BY signature)");
    }

    void clear_scores() { side().exec("UPDATE raw_transactions SET comprehensive_score = NULL"); }

    std::int64_t now_ = core::now_millis();
};

TEST_P(ScoreWritesTest, EachSignatureLearnsItsOutcome) {
    const bool beside_feed_trades = GetParam();
    for (const ScoreCase& c : kCases) {
        SCOPED_TRACE(c.name);
        refuse_s2(nullptr);
        clear_scores();
        refuse_s2(c.raise);
        if (!beside_feed_trades) {
            EXPECT_EQ(shown(run(update_transaction_scores(*pool_, c.signatures, c.score))), c.answers);
            EXPECT_EQ(stored_scores(), c.stored);
            continue;
        }
        // Held writer: a feed trade, the scores and another feed trade queue
        // up and are served as one group.
        Gate gate;
        ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
        gate.wait_entered();
        const std::string before = "f" + std::string(c.name);
        const std::string after = "g" + std::string(c.name);
        auto first = core::test::spawn(io_, insert_raw_transaction(*pool_, feed_trade(before, "MintB", now_, 0.002)));
        auto scores = core::test::spawn(io_, update_transaction_scores(*pool_, c.signatures, c.score));
        auto last = core::test::spawn(io_, insert_raw_transaction(*pool_, feed_trade(after, "MintB", now_ + 1, 0.003)));
        io_.restart();
        io_.poll();
        ASSERT_EQ(pool_->queued(Worker::write), 3u);
        gate.open();
        while (!first->finished() || !scores->finished() || !last->finished()) {
            io_.restart();
            io_.run_one();
        }
        ASSERT_TRUE(scores->value.has_value());
        EXPECT_EQ(shown(*scores->value), c.answers);
        EXPECT_EQ(stored_scores(), c.stored);
        // The feed trades beside it are stored whatever became of the scores.
        ASSERT_TRUE(first->value.has_value() && last->value.has_value());
        EXPECT_TRUE(first->value->ok());
        EXPECT_TRUE(last->value->ok());
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM raw_transactions WHERE signature IN ('{}', '{}')", before,
                                    after)),
                  2);
    }
}

INSTANTIATE_TEST_SUITE_P(Serving, ScoreWritesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BesideFeedTrades" : "Alone"; });

TEST_F(ScoreWritesTest, APoolThatCannotTakeTheRequestFailsEverySignature) {
    EXPECT_TRUE(run(update_transaction_scores(*pool_, {}, 1.0)).empty());
    pool_->stop_write_worker_for_testing();
    EXPECT_EQ(shown(run(update_transaction_scores(*pool_, {"s1", "s2"}, 1.0))),
              (std::vector<std::string>{"Database pool disconnected", "Database pool disconnected"}));
}

}  // namespace
}  // namespace vexarin::database_pool::test
