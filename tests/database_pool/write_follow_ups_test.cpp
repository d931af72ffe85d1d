// Which writes start which follow-ups: every write kind of the request table
// is asked once, and the follow-ups the worker started are compared with
// the few kinds that have any; after a failed write there are none.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/request_cases.hpp"
#include "services/cleanup_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

using Calls = std::vector<std::string>;

// Follow-ups of the write cases that have any; every other write case has none.
const std::map<std::string, Calls>& follow_ups_of() {
    static const std::map<std::string, Calls> table = {
        {"InsertRawTransaction", {"statistics"}},
        {"InsertTokenMetadata", {"sync MintN", "statistics"}},
        {"CleanupToBestTokens", {"statistics"}},
        {"ClearAllData", {"statistics"}},
        {"CleanupTokensByMintList", {"mint-list MintZ"}},        // MintA is kept for its open trade
        {"CleanupTokensByMintList_quiet", {"mint-list MintZ"}},  // MintA is kept: it traded since
        // A kept token (RetireIdleToken) starts none.
        {"RetireIdleToken_quiet", {"mint-list MintZ"}},
    };
    return table;
}

class WriteFollowUpTest : public SeededPoolTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(WriteFollowUpTest, StartsItsFollowUpsOnlyAfterSuccess) {
    const auto& c = GetParam();
    if (!c.setup_sql.empty()) side().exec(c.setup_sql);
    EXPECT_EQ(run(c.ask(*pool_)), c.reply);
    auto it = follow_ups_of().find(c.name);
    EXPECT_EQ(follow_ups_->take(), it == follow_ups_of().end() ? Calls{} : it->second);
}

TEST_P(WriteFollowUpTest, StartsNoneWhenTheWriteFails) {
    const auto& c = GetParam();
    on_worker(Worker::write, [](database::Database& d) {
        d.connection().exec(
            "DROP TABLE trades; DROP TABLE tokens_metadata; DROP TABLE raw_transactions; DROP TABLE custom_configs;"
            "DROP TABLE global_trading_config; DROP TABLE strategy_configs; DROP TABLE active_strategy;"
            "DROP TABLE token_features;");
    });
    const std::string reply = run(c.ask(*pool_));
    if (reply.rfind("error: ", 0) != 0) GTEST_SKIP() << "cannot fail: " << reply;
    EXPECT_EQ(follow_ups_->take(), Calls{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteFollowUpTest, ::testing::ValuesIn(write_cases()),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

using FollowUpEdgeTest = SeededPoolTest;

// A mint-list cleanup that deletes nothing warns with the number of mints it
// was given, and still hands every requested mint to the cache task.
TEST_F(FollowUpEdgeTest, AMintListCleanupThatDeletesNothingWarns) {
    struct Case {
        Mints mints;
        std::string warning;  // empty: none
        Calls calls;
    };
    const std::vector<Case> cases = {
        {{"Gone1", "Gone2", "Gone3"},
         "⚠️ [DB-WORKER] WARNING: Expected to delete 3 tokens but deleted 0! This indicates a problem.",
         {"mint-list Gone1,Gone2,Gone3"}},
        {{}, "", {"mint-list "}},
        {{"MintZ", "Gone1"}, "", {"mint-list MintZ,Gone1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls[0]);
        core::LogCapture capture;
        auto counts = ask(services::jobs::CleanupTokensByMintList{c.mints, {}});
        ASSERT_TRUE(counts) << counts.error();
        std::vector<std::string> warnings;
        for (const auto& r : capture.records()) {
            if (r.target.rfind("vexarin::database_pool", 0) == 0 && r.level == core::LogLevel::Warn) {
                warnings.push_back(r.message);
            }
        }
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        EXPECT_EQ(follow_ups_->take(), c.calls);
    }
}

}  // namespace
}  // namespace vexarin::database_pool::test
