// What a caller sees when the pool cannot answer as asked: a refused request
// ("Database pool disconnected"), a request its worker drops unanswered
// ("Database operation cancelled"), a store call that fails (the kind's
// prefix followed by the store's error), and a reply nobody waits for any
// more (the request still runs; only CloseTrade says so in the log).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "database_pool/request_cases.hpp"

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
    ASSERT_TRUE(pool_->run_boxed(Channel::write, gate.hold()));
    gate.wait_entered();
    auto queued = core::test::spawn(io_, pool_->request<std::uint64_t>(Channel::write, [](auto r) {
        return DeleteTradeById{"t-closed", std::move(r)};
    }));
    core::VirtualClock::run_ready(io_);
    ASSERT_EQ(pool_->queued(Channel::write), 1u);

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
    auto refused = ask<std::uint64_t>(Channel::write, [](auto r) { return DeleteTradeById{"t-closed", std::move(r)}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Database pool disconnected");
    bool ran = false;
    EXPECT_FALSE(pool_->run_boxed(Channel::write, BoxedOperation([&ran](database::Database&) { ran = true; })));
    EXPECT_FALSE(ran);
    auto still_there = ask<std::optional<TradeRecord>>(Channel::read, [](auto r) {
        return GetTradeById{"t-closed", std::move(r)};
    });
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

TEST_F(PoolErrorTest, AReadKindOnTheWriteChannelIsDroppedWithTwoWarnings) {
    LogCapture capture;
    auto reply = ask<std::optional<TradeRecord>>(Channel::write, [](auto r) {
        return GetTradeById{"t-open", std::move(r)};
    });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Database operation cancelled");
    EXPECT_EQ(pool_lines(capture),
              (std::vector<std::string>{
                  "WARN ⚠️ Received read operation in write worker: GetTradeById",
                  "WARN 🔄 Read operations should not reach write worker - this operation will be ignored",
              }));

    // The next write is served as usual.
    auto deleted = ask<std::uint64_t>(Channel::write, [](auto r) { return DeleteTradeById{"t-open", std::move(r)}; });
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, 1u);
}

TEST_F(PoolErrorTest, AWriteKindOnTheReadChannelIsDroppedSilentlyAndNotRun) {
    LogCapture capture;
    auto reply = ask<std::uint64_t>(Channel::read, [](auto r) { return DeleteTradeById{"t-open", std::move(r)}; });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Database operation cancelled");
    std::vector<std::string> lines;
    for (auto& line : pool_lines(capture, LogLevel::Trace)) {
        if (line.find("💚") == std::string::npos) lines.push_back(line);  // the monitor's tick
    }
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(count("SELECT count(*) FROM trades WHERE id = 't-open'"), 1);

    auto next = ask<std::int32_t>(Channel::read, [](auto r) { return GetOpenTradesCount{std::move(r)}; });
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, 2);
}

TEST_F(PoolErrorTest, ARequestThatThrowsDoesNotTakeItsWorkerDown) {
    for (Channel channel : {Channel::read, Channel::write}) {
        SCOPED_TRACE(channel == Channel::read ? "read" : "write");
        LogCapture capture;
        // A boxed operation whose statement throws, and that never answers.
        auto [tx, rx] = core::oneshot<core::Result<std::int64_t>>();
        ASSERT_TRUE(pool_->run_boxed(channel, BoxedOperation([tx = std::move(tx)](database::Database& d) mutable {
            tx.send(d.connection().execAndGet("SELECT no_such_column FROM trades").getInt64());
        })));
        auto reply = run(rx.receive());
        EXPECT_FALSE(reply) << "the reply sender went with the request";
        // The worker goes on.
        EXPECT_EQ(run(boxed_count(*pool_, channel)), "trades=5");
        const std::string worker = channel == Channel::read ? "read" : "write";
        EXPECT_EQ(pool_lines(capture, LogLevel::Warn),
                  std::vector<std::string>{"ERROR 💥 Database " + worker +
                                           " worker request failed unexpectedly: no such column: no_such_column"});
    }
}

// ---------------------------------------------------------------- store failures

struct FailureCase {
    std::string kind;  // a case of request_cases.hpp
    Channel channel;
    std::string prefix;
    std::string warning = {};  // the worker's warning before the reply, "{e}" for the store error
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.kind; }

// The kinds whose store call swallows a database error (the OBV reads
// nothing, the inactive-token selection finds nothing, the existence check
// reads false, the bundle count treats the token as unknown) are not here:
// they answer normally.
std::vector<FailureCase> failure_cases() {
    const auto r = Channel::read;
    const auto w = Channel::write;
    return {
        {"GetTradeStats", r, "Get trade stats failed: "},
        {"GetTradeStatsByMode", r, "Get trade stats by mode failed: "},
        {"GetOpenTradesForToken", r, "Get open trades failed: "},
        {"GetAllOpenTrades", r, "Get all open trades failed: "},
        {"GetOpenTradesForCache", r, "Failed to get open trades: "},
        {"GetOpenTradesCount", r, "Get open trades count failed: "},
        {"GetActiveTradeMints", r, "Get active trade mints failed: "},
        {"GetClosedTrades", r, "Get closed trades failed: "},
        {"GetClosedTradesPaginated", r, "Get closed trades paginated failed: "},
        {"GetClosedTradesPaginatedByMode", r, "Get closed trades paginated by mode failed: "},
        {"GetClosedTradesCount", r, "Get closed trades count failed: "},
        {"GetClosedTradesCountByMode", r, "Get closed trades count by mode failed: "},
        // Both queries fail: the open trades' text wins.
        {"GetTradesForToken", r, "Get open trades failed: "},
        {"GetTradeById", r, "Get trade by id failed: "},
        {"GetTradeWithSteps", r, "Failed to get trade: "},
        {"LoadTradingCache", r, "Load trading cache failed: "},
        {"CalculateStepSellAmount", r, "Calculate step sell amount failed: "},
        {"GetPendingSteps", r, "Get pending steps failed: "},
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
        {"GetTokenStats", r, "Get token stats failed: "},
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
        {"CheckMintHasTransactions", r, "Get transactions by mint failed: "},
        {"CheckFeedTradeStored", r, "Check feed trade failed: "},
        {"ExecuteCustomQuery", r, "Execute custom query failed: "},
        {"ExecuteTakeProfitStep", w, "Execute take profit step failed: "},
        {"InsertTradeWithLimitCheck", w, "Insert trade with limit check failed: "},
        {"CloseOpenTradeByMintWithSnapshot", w, "Close trade with snapshot failed: "},
        {"CloseOpenTradeByMintWithSnapshotAndReason", w, "Close trade with snapshot and reason failed: "},
        {"CloseTrade", w, "Close trade failed: "},
        {"CloseTradeById", w, "Close trade failed: "},
        {"UpdateTradeCurrentPrice", w, "Update trade current price failed: "},
        {"UpdateOpenTradesLiveData", w, "Update live data failed: "},
        {"UpdateTradeRecord", w, "Update trade from cache failed: "},
        {"UpdatePartialTrade", w, "Update partial trade from cache failed: "},
        {"AutoCloseBlockedTrades", w, "Auto close blocked trades failed: "},
        {"ClearTrades", w, "Clear trades failed: "},
        {"SetAutoSellForbidden", w, "Set auto sell forbidden failed: "},
        {"SaveGlobalTradingConfig", w, "Save global trading config failed: "},
        {"SaveStrategyConfig", w, "Save strategy config failed: "},
        {"SetActiveStrategy", w, "Set active strategy failed: "},
        {"GetTradingConfiguration", w, "Get trading configuration failed: "},
        {"CleanupOrphanedTradesAtStartup", w, "Cleanup orphaned trades failed: "},
        {"DeleteTokenCompletely", w, "Delete token completely failed: "},
        {"CleanupOldData", w, "Cleanup old data failed: "},
        {"CleanupOldTransactionsAggressive", w, "Cleanup old transactions aggressive failed: "},
        {"CleanupOrphanedTransactions", w, "Cleanup orphaned transactions failed: "},
        {"CleanupOrphanedFeatures", w, "Cleanup orphaned features failed: "},
        {"CleanupToBestTokens", w, "Cleanup to best tokens failed: ", "❌ [DB-WORKER] Cleanup failed: {e}"},
        {"CleanupTokensByMintList", w, "Cleanup by mint list failed: ", "❌ [DB-WORKER] Mint-based cleanup failed: {e}"},
        {"CheckAndCleanupTokenTrades", w, "Check and cleanup token trades failed: "},
        {"ForceCloseTradeTokenRemoved", w, "Force close trade token removed failed: "},
        {"ClearAllData", w, "Clear all data failed: "},
        {"DeleteTradeById", w, "Delete trade failed: "},
        {"InsertRawTransaction", w, "Insert raw transaction failed: "},
        {"InsertRawTransactionsBatch", w, "Batch insert raw transactions failed: "},
        {"InsertTokenMetadata", w, "Insert token metadata failed: "},
        {"InsertTokenMetadataBatch", w, "Batch insert token metadata failed: "},
        {"UpdateTokenDecimals", w, "Update token decimals failed: "},
        {"UpdateInitialBondingCurveSupply", w, "Update initial_bonding_curve_supply failed: "},
        {"UpdateDevInitialBuy", w, "Update dev_initial_buy failed: "},
        {"SetCreationBlock", w, "Set creation block failed: "},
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
    on_worker(Channel::write, [](database::Database& d) {
        d.connection().exec(
            "DROP TABLE trades; DROP TABLE tokens_metadata; DROP TABLE raw_transactions; DROP TABLE custom_configs;"
            "DROP TABLE global_trading_config; DROP TABLE strategy_configs; DROP TABLE active_strategy;"
            "DROP TABLE token_features;");
    });
    LogCapture capture;
    const std::string reply = run(case_named(c.kind).ask(*pool_, c.channel));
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
                             return info.param.kind + (info.param.channel == Channel::read ? "_on_read" : "_on_write");
                         });

// ---------------------------------------------------------------- requester gone

// A request whose caller has gone (its reply receiver destroyed while the
// request waited in the queue) still runs to the end; its reply is dropped.
struct GoneCase {
    std::string name;
    std::function<DbOperation()> make;  // with a reply nobody receives
    std::string effect_sql;
    std::string effect;
    std::string logged;  // the one line the pool logs, if any
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

template <typename T, typename Build>
std::function<DbOperation()> unanswered(Build build) {
    return [build] {
        auto [tx, rx] = core::oneshot<core::Result<T>>();
        return DbOperation(build(std::move(tx)));  // rx goes here
    };
}

std::vector<GoneCase> gone_cases() {
    return {
        {"DeleteTradeById",
         unanswered<std::uint64_t>([](auto r) { return DeleteTradeById{"t-closed", std::move(r)}; }),
         "SELECT count(*) FROM trades WHERE id = 't-closed'", "0", ""},
        {"DeleteTokenCompletely",
         unanswered<void>([](auto r) { return DeleteTokenCompletely{"MintZ", std::move(r)}; }),
         "SELECT count(*) FROM tokens_metadata WHERE mint = 'MintZ'", "0", ""},
        {"CloseTrade",
         unanswered<void>([](auto r) {
             return CloseTrade{stop_loss_sale("t-open"), std::move(r)};
         }),
         "SELECT status FROM trades WHERE id = 't-open'", "closed",
         "ERROR 💥 Failed to send CloseTrade reply for t-open: Ok(())"},
        {"CloseTrade_failing",
         unanswered<void>([](auto r) {
             return CloseTrade{stop_loss_sale("nope"), std::move(r)};
         }),
         "SELECT count(*) FROM trades WHERE status = 'closed'", "3",
         "ERROR 💥 Failed to send CloseTrade reply for nope: Err(\"Close trade failed: "},
    };
}

class RequesterGoneTest : public SeededPoolTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(RequesterGoneTest, TheRequestStillRunsAndItsReplyIsDropped) {
    const auto& c = GetParam();
    LogCapture capture;
    Gate gate;
    ASSERT_TRUE(pool_->run_boxed(Channel::write, gate.hold()));
    gate.wait_entered();
    ASSERT_TRUE(pool_->send(Channel::write, c.make()));
    gate.open();
    // A later write on the same queue: once it is answered, the dropped one has run.
    auto after = ask<std::uint64_t>(Channel::write, [](auto r) { return DeleteTradeById{"nope", std::move(r)}; });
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
