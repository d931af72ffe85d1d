// A token whose figures went non-finite fails the same way on every rebuild:
// its warning is written once (and again at most every half minute with the
// count held back), not once per trade.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "cache/cache_test_support.hpp"
#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "radar/transaction_processing.hpp"
#include "runtime/radar_phase.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using model::LiveTokenData;
using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

// Feeds many trades of the same mint through process_token_transaction, with a replacement rebuild
// that yields bad figures or fails, and counts the captured log lines holding a given text. The
// trades differ only in signature, so any line beyond the first is a repeat.
class RepeatedWarningsTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked for here.
        if (HasFatalFailure()) return;
        runtime::radar_initialization_in_progress().store(false);
    }

    // The step and the pool writes it queued.
    core::Status process(std::string signature, TransactionProcessingServices s) {
        model::RawTransaction t;
        t.signature = std::move(signature);
        t.mint = "MintA";
        // The status is taken before the queued writes run, so a write that fails in the loop
        // below shows up in the log and not in the result.
        core::Status status = run(process_token_transaction(std::move(t), std::move(s)));
        while (steps_pending() > 0) {
            // An io_context that ran out of work stays stopped, and run_one would return at once
            // without restart.
            io_.restart();
            io_.run_one();
        }
        return status;
    }

    static std::size_t lines_with(const core::LogCapture& logs, std::string_view text) {
        std::size_t n = 0;
        // Adds 0 or 1 per record, so a message containing the text twice still counts once.
        for (const auto& r : logs.records()) n += r.message.find(text) != std::string::npos;
        return n;
    }

    cache::test::CleanCache clean_cache_;
};

TEST_F(RepeatedWarningsTest, ANonFiniteScoreIsReportedOnceNotOnEveryRebuild) {
    // The running system's score write, behind a rebuild whose price overflowed.
    auto s = production_transaction_processing_services(vexarin::testing::registry_runtime());
    s.rebuild = [](std::string mint) -> core::Task<core::Result<LiveTokenData>> {
        LiveTokenData t;
        t.mint = std::move(mint);
        t.current_price = std::numeric_limits<double>::infinity();
        // The rebuild itself succeeds; it is this NaN that the score write rejects.
        t.comprehensive_score = std::numeric_limits<double>::quiet_NaN();
        co_return t;
    };
    s.pool = [this] { return pool_; };
    s.update_cache_price = {};
    s.app = [] { return std::shared_ptr<shell::AppHandle>(); };
    core::LogCapture logs;

    for (int i = 0; i < 40; ++i) ASSERT_TRUE(process("a" + std::to_string(i), s).ok()) << i;

    EXPECT_EQ(lines_with(logs, "⚠️ [TX-PROCESSING] Failed to update transaction score for signature a0: "
                               "Transaction score must be a finite number"),
              1u);
    // The wider text would also catch a line naming a1 to a39, which the check above cannot see.
    EXPECT_EQ(lines_with(logs, "[TX-PROCESSING]"), 1u) << "the 39 rebuilds after it are held back";
}

TEST_F(RepeatedWarningsTest, ARebuildThatKeepsFailingIsReportedOnceForEachTokenAndCause) {
    TransactionProcessingServices s;
    s.rebuild = [](std::string) -> core::Task<core::Result<LiveTokenData>> {
        co_return core::Result<LiveTokenData>::failure("the price is not a finite number");
    };
    core::LogCapture logs;

    // Each of the 20 calls must still return the failure; only its log line is held back.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(process("b" + std::to_string(i), s).ok()) << i;

    EXPECT_EQ(lines_with(logs, "❌ [TX-PROCESSING] Failed to recalculate token MintA: the price is not a finite number"),
              1u);
}

}  // namespace
}  // namespace vexarin::radar
