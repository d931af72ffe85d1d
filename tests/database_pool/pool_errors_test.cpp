// What a caller sees when the pool cannot answer as asked: a refused request
// ("Database pool disconnected"), a request its worker drops unanswered
// ("Database operation cancelled", when the worker ends), a store call that fails (the kind's
// prefix followed by the store's error), and a reply nobody waits for any
// more (the request still runs; only CloseTrade says so in the log).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "database_pool/request_cases.hpp"
#include "trades/clear_jobs.hpp"
#include "trades/close_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

using core::LogCapture;
using core::LogLevel;

// The pool's own log lines ("level message"), without the store's.
std::vector<std::string> pool_lines(const LogCapture& capture, LogLevel at_most = LogLevel::Info) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
        if (r.target.rfind("vexarin::database_pool", 0) != 0) continue;
        if (static_cast<int>(r.level) > static_cast<int>(at_most)) continue;
        out.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
    }
    return out;
}

using PoolErrorTest = SeededPoolTest;

TEST_F(PoolErrorTest, AfterTheWriteWorkerHasEndedWritesAreRefusedAndQueuedOnesDropped) {
    LogCapture capture;
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();
    auto queued = core::test::spawn(io_, pool_->request(trades::jobs::DeleteTradeById{"t-closed"}));
    core::VirtualClock::run_ready(io_);
    ASSERT_EQ(pool_->queued(Worker::write), 1u);

    pool_->stop_write_worker_for_testing();
    // The queued request went with the worker: its caller sees it dropped.
    while (queued->pending()) {
        io_.restart();
        io_.run_one();
    }
    ASSERT_TRUE(queued->value.has_value());
    EXPECT_EQ(queued->value->error(), "Database operation cancelled");
    gate.open();

    // Later writes are refused at once, boxed ones too; reads still work and
    // show that the dropped delete never ran.
    auto refused = ask(trades::jobs::DeleteTradeById{"t-closed"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Database pool disconnected");
    bool ran = false;
    EXPECT_FALSE(run_on_worker(*pool_, Worker::write, [&ran](database::Database&) { ran = true; }));
    EXPECT_FALSE(ran);
    auto still_there = ask(GetTradeById{"t-closed"});
    ASSERT_TRUE(still_there) << still_there.error();
    EXPECT_TRUE(still_there->has_value());

    // The worker said why it stopped, once (the destructor waits for it).
    pool_.reset();
    EXPECT_EQ(pool_lines(capture, LogLevel::Error),
              (std::vector<std::string>{
                  "ERROR 💥 Database write worker stopped! Channel closed or disconnected",
                  "ERROR ⚠️  This will cause 'Database operation cancelled' errors",
                  "ERROR 📡 Write channel is closed - no more operations can be processed",
              }));
}

TEST_F(PoolErrorTest, ARequestThatThrowsDoesNotTakeItsWorkerDown) {
    for (Worker channel : {Worker::read, Worker::write}) {
        SCOPED_TRACE(channel == Worker::read ? "read" : "write");
        LogCapture capture;
        // A function whose statement throws, and that never answers.
        auto [tx, rx] = core::oneshot<core::Result<std::int64_t>>();
        ASSERT_TRUE(run_on_worker(*pool_, channel, [tx = std::move(tx)](database::Database& d) mutable {
            tx.send(d.connection().execAndGet("SELECT no_such_column FROM trades").getInt64());
        }));
        auto reply = run(rx.receive());
        EXPECT_FALSE(reply) << "the reply sender went with the request";
        // The worker goes on.
        EXPECT_EQ(run(worker_count(*pool_, channel)), "trades=5");
        const std::string worker = channel == Worker::read ? "read" : "write";
        EXPECT_EQ(pool_lines(capture, LogLevel::Warn),
                  std::vector<std::string>{"ERROR 💥 Database " + worker +
                                           " worker request failed unexpectedly: no such column: no_such_column"});
    }
}

// ---------------------------------------------------------------- store failures

struct FailureCase {
    std::string kind;  // a case of request_cases.hpp
    Worker channel;    // the job's worker (the case's name says it)
    std::string prefix;
    std::string warning = {};  // the worker's warning before the reply, "{e}" for the store error
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.kind; }

// A job whose store call swallows a database error would answer normally:
// none is left among the pool's jobs.
std::vector<FailureCase> failure_cases() {
    const auto r = Worker::read;
    const auto w = Worker::write;
    return {
        {"GetTradeStats", r, "Get trade stats failed: "},
        {"GetTradeStatsByMode", r, "Get trade stats by mode failed: "},
        {"GetOpenTradesForToken", r, "Get open trades failed: "},
        {"GetAllOpenTrades", r, "Get all open trades failed: "},
        {"GetOpenTradesForCache", r, "Failed to get open trades: "},
        {"GetOpenTradesCount", r, "Get open trades count failed: "},
        {"GetClosedTrades", r, "Get closed trades failed: "},
        {"GetClosedTradesPaginated", r, "Get closed trades paginated failed: "},
        {"GetClosedTradesPaginatedByMode", r, "Get closed trades paginated by mode failed: "},
        {"GetClosedTradesCount", r, "Get closed trades count failed: "},
        {"GetClosedTradesCountByMode", r, "Get closed trades count by mode failed: "},
        // Both queries fail: the open trades' text wins.
        {"GetTradesForToken", r, "Get open trades failed: "},
        {"GetTradeById", r, "Get trade by id failed: "},
        {"GetTradeWithSteps", r, "Failed to get trade: "},
        {"GetGlobalTradingConfig", r, "Get global trading config failed: "},
        {"GetActiveStrategy", r, "Get active strategy failed: "},
        {"GetStrategyConfig", r, "Get strategy config failed: "},
        {"GetAllStrategyConfigs", r, "Get all strategy configs failed: "},
        {"GetCustomConfig", r, "Database error: "},
        {"ListTrades", r, "List trades failed: "},
        {"GetTokenMetadata", r, "Get token metadata failed: "},
        {"GetTokenMetadataByMint", r, "Get token metadata failed: "},
        {"GetAllTokenMetadata", r, "Get all token metadata failed: "},
        {"ListMetadataMints", r, "List metadata mints failed: "},
        {"CheckTokenExistsInMetadata", r, "Check token exists in metadata failed: "},
        {"GetTokenStats", w, "Get token stats failed: "},
        {"GetTransactionsByMint", r, "Get transactions by mint failed: "},
        {"GetRecentTransactions", r, "Get recent transactions failed: "},
        {"GetRecentTransactionsByMint", r, "Get recent transactions by mint failed: "},
        {"GetAllTransactionsForMint", r, "Get all transactions failed: "},
        {"GetTokenTransactionTimestamps", r, "Get token transaction timestamps failed: "},
        {"GetTokenPriceChange", r, "Get token price change failed: "},
        {"GetTokenPriceStats", r, "Get token price stats failed: "},
        {"GetTimeSincePricePeak", r, "Get time since price peak failed: "},
        {"HasDevSoldRecently", r, "Check dev sold failed: "},
        {"GetLiveTokensData", r, "Get live tokens data failed: "},
        {"GetLiveTokenDataByMint", r, "Get live token data by mint failed: "},
        {"CheckMintsHaveTransactions", r, "Get transactions by mint failed: "},
        {"ExecuteTakeProfitStep", w, "Execute take profit step failed: "},
        {"CloseTrade", w, "Close trade failed: "},
        {"CloseTradeById", w, "Close trade failed: "},
        {"ClearTrades", w, "Clear trades failed: "},
        {"SaveGlobalTradingConfig", w, "Save global trading config failed: "},
        {"SaveStrategyConfig", w, "Save strategy config failed: "},
        {"SetActiveStrategy", w, "Set active strategy failed: "},
        {"GetTradingConfiguration", w, "Get trading configuration failed: "},
        {"CleanupOrphanedTradesAtStartup", w, "Cleanup orphaned trades failed: "},
        {"DeleteTokenCompletely", w, "Delete token completely failed: "},
        {"CleanupOldData", w, "Cleanup old data failed: "},
        {"CleanupToBestTokens", w, "Cleanup to best tokens failed: ", "❌ [DB-WORKER] Cleanup failed: {e}"},
        {"CleanupTokensByMintList", w, "Cleanup by mint list failed: ", "❌ [DB-WORKER] Mint-based cleanup failed: {e}"},
        {"ClearAllData", w, "Clear all data failed: "},
        {"DeleteTradeById", w, "Delete trade failed: "},
        {"InsertRawTransaction", w, "Insert raw transaction failed: "},
        {"InsertTokenMetadata", w, "Insert token metadata failed: "},
        {"UpdateInitialBondingCurveSupply", w, "Update initial_bonding_curve_supply failed: "},
        {"RetireIdleToken", w, "Cleanup by mint list failed: ", "❌ [DB-WORKER] Mint-based cleanup failed: {e}"},
        {"DeleteArchivedToken", w, "Delete token completely failed: "},
        {"ExecuteCustomQuery", w, "Execute custom query in write worker failed: "},
    };
}

class StoreFailureTest : public SeededPoolTest, public ::testing::WithParamInterface<FailureCase> {};

// Every table the requests read or write is dropped through the write
// worker's own connection, so each store call fails with SQLite's error.
TEST_P(StoreFailureTest, RepliesTheKindsPrefixAndTheStoreError) {
    const auto& c = GetParam();
    on_worker(Worker::write, [](database::Database& d) {
        d.connection().exec(
            "DROP TABLE trades; DROP TABLE tokens_metadata; DROP TABLE raw_transactions; DROP TABLE custom_configs;"
            "DROP TABLE global_trading_config; DROP TABLE strategy_configs; DROP TABLE active_strategy;"
            "DROP TABLE token_features;");
    });
    LogCapture capture;
    const std::string reply = run(case_named(c.kind).ask(*pool_));
    ASSERT_EQ(reply.rfind("error: " + c.prefix, 0), 0u) << reply;
    const std::string store_error = reply.substr(std::string("error: ").size() + c.prefix.size());
    EXPECT_NE(store_error.find("no such table"), std::string::npos) << reply;

    std::vector<std::string> expected_lines;
    if (!c.warning.empty()) {
        std::string line = c.warning;
        line.replace(line.find("{e}"), 3, store_error);
        expected_lines.push_back("WARN " + line);
    }
    // Nothing else is logged for an error reply (CloseTrade says it failed).
    auto lines = pool_lines(capture, LogLevel::Warn);
    if (c.kind == "CloseTrade") {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "ERROR ❌ Failed to close trade t-open: " + store_error);
    } else {
        EXPECT_EQ(lines, expected_lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return info.param.kind + (info.param.channel == Worker::read ? "_on_read" : "_on_write");
                         });

// ---------------------------------------------------------------- requester gone

// A request whose caller has gone (its reply receiver destroyed while the
// request waited in the queue) still runs to the end; its reply is dropped.
struct GoneCase {
    std::string name;
    std::function<bool(DatabasePool&)> send;  // queues a job whose reply nobody receives
    std::string effect_sql;
    std::string effect;
    std::string logged;  // the one line the pool logs, if any
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

template <Job J>
std::function<bool(DatabasePool&)> unanswered(J job) {
    // The receiver of the answer goes at once.
    return [job](DatabasePool& pool) { return pool.submit(job).has_value(); };
}

std::vector<GoneCase> gone_cases() {
    return {
        {"DeleteTradeById",
         unanswered(trades::jobs::DeleteTradeById{"t-closed"}),
         "SELECT count(*) FROM trades WHERE id = 't-closed'", "0", ""},
        {"DeleteTokenCompletely",
         unanswered(DeleteTokenCompletely{"MintZ"}),
         "SELECT count(*) FROM tokens_metadata WHERE mint = 'MintZ'", "0", ""},
        {"CloseTrade",
         unanswered(trades::jobs::CloseTrade{stop_loss_sale("t-open")}),
         "SELECT status FROM trades WHERE id = 't-open'", "closed",
         "ERROR 💥 Failed to send CloseTrade reply for t-open: Ok(())"},
        {"CloseTrade_failing",
         unanswered(trades::jobs::CloseTrade{stop_loss_sale("nope")}),
         "SELECT count(*) FROM trades WHERE status = 'closed'", "3",
         "ERROR 💥 Failed to send CloseTrade reply for nope: Err(\"Close trade failed: "},
    };
}

class RequesterGoneTest : public SeededPoolTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(RequesterGoneTest, TheRequestStillRunsAndItsReplyIsDropped) {
    const auto& c = GetParam();
    LogCapture capture;
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
    gate.wait_entered();
    ASSERT_TRUE(c.send(*pool_));
    gate.open();
    // A later write on the same queue: once it is answered, the dropped one has run.
    auto after = ask(trades::jobs::DeleteTradeById{"nope"});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(text(c.effect_sql), c.effect);

    std::vector<std::string> undelivered;
    for (const auto& line : pool_lines(capture, LogLevel::Warn)) {
        if (line.find("💥") != std::string::npos) undelivered.push_back(line);
    }
    if (c.logged.empty()) {
        EXPECT_EQ(undelivered, std::vector<std::string>{});
    } else {
        ASSERT_EQ(undelivered.size(), 1u);
        EXPECT_EQ(undelivered[0].rfind(c.logged, 0), 0u) << undelivered[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RequesterGoneTest, ::testing::ValuesIn(gone_cases()),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vexarin::database_pool::test
