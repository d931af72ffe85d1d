// The pool's typed reads on the seeded store (seeded_pool.hpp): what each
// answers, the worker's error texts passed on unchanged, the two reads whose
// failures read differently (trade statistics, a token's trades), the
// operations served by the write worker once it has ended, and the trading
// configuration assembled from three reads.

#include "app/startup_jobs.hpp"
#include "balances/trade_view_jobs.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/trade_write_jobs.hpp"
#include "manual/trading_config_jobs.hpp"
#include "services/cleanup_jobs.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "trades/history_jobs.hpp"
#include "trading/token_check_jobs.hpp"

namespace vexarin::database_pool::test {
namespace {

namespace db = vexarin::database;
using namespace std::chrono_literals;

// The ids stay in the order of the answer, so an expected text such as "t-steps,t-open" checks the
// sorting as well as the contents. An empty list gives an empty text.
std::string trade_ids(const TradeList& trades) {
    std::vector<std::string> out;
    for (const auto& t : trades) out.push_back(t.id);
    return fmt::format("{}", fmt::join(out, ","));
}

// Signatures are joined in answer order too, which lets "a3,a2,a1" and "a1,a2" tell newest first
// from oldest first.
std::string sigs(const TransactionList& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.signature);
    return fmt::format("{}", fmt::join(out, ","));
}

// The list is taken by value and sorted here, for reads whose row order the tests do not fix.
std::string sorted_text(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return fmt::format("{}", fmt::join(items, ","));
}

// The rate goes through core::format_float, so the expected texts hold its exact digits: "0" for
// no wins, "66.66666666666666" for two wins in three closed trades.
std::string stats_text(const model::TradeStats& s) {
    return fmt::format("total={} open={} closed={} wins={} losses={} rate={}", s.total, s.open_count, s.closed_count,
                       s.wins, s.losses, core::format_float(s.win_rate));
}

// A read and the text its answer is shown as; "error: {text}" for a failure.
using Show = std::function<core::Task<std::string>(DatabasePool&)>;

// Turns a read with any answer type into one that yields text, so that reads of different types
// fit in one table. The task and show are taken by value because they must live in the coroutine's
// frame until the read has finished; a reference to a temporary would dangle after the first
// suspension.
template <typename T, typename F>
core::Task<std::string> shown(core::Task<core::Result<T>> task, F show) {
    auto reply = co_await std::move(task);
    if (!reply) co_return "error: " + reply.error();
    // A void answer has no value to pass on, so show is called without an argument. The choice
    // must be made at compile time, since the other branch would not compile for void.
    if constexpr (std::is_void_v<T>) {
        co_return show();
    } else {
        co_return show(*reply);
    }
}

// One row of the table of successful reads. The read is kept as a function of the pool because the
// table is built when the tests are registered, before a fixture has a pool to offer.
struct ReadCase {
    std::string name;
    Show read;
    std::string answer;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name;
// without it, a failing case would be shown as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// A lookup that finds nothing is a successful answer, shown as "none", and so stays distinct from
// the "error: " texts.
std::string maybe_trade(const std::optional<TradeRecord>& t) { return t ? t->id : "none"; }

// The expected texts all describe the same seeded store, so changing one seeded trade or token can
// alter several rows here. For example, the closed trades t-closed, t-real and t-ancient stand
// behind the count 3, both pages of size 2 and the custom query's result. Each name becomes part
// of a test name, so names must be unique and hold only letters, digits and underscores.
std::vector<ReadCase> seeded_reads() {
    return {
        {"TradeById", [](DatabasePool& p) { return shown(p.request(GetTradeById{"t-closed"}), maybe_trade); }, "t-closed"},
        {"TradeByUnknownId", [](DatabasePool& p) { return shown(p.request(GetTradeById{"t-nope"}), maybe_trade); }, "none"},
        {"AllOpenTrades",
         [](DatabasePool& p) { return shown(p.request(GetAllOpenTrades{}), trade_ids); }, "t-steps,t-open"},
        {"AllOpenTradesFromCache",
         [](DatabasePool& p) { return shown(p.request(GetOpenTradesForCache{}), trade_ids); }, "t-steps,t-open"},
        {"OpenTradesForToken",
         [](DatabasePool& p) { return shown(p.request(GetOpenTradesForToken{"MintA"}), trade_ids); }, "t-open"},
        {"OpenTradesCount",
         [](DatabasePool& p) { return shown(get_open_trades_count(p), [](int n) { return std::to_string(n); }); },
         "2"},
        // The trade closed 400 days ago is past the 365-day window.
        {"CachedTradesForToken",
         [](DatabasePool& p) { return shown(get_cached_trades_for_token(p, "MintA"), trade_ids); }, "t-open,t-closed"},
        {"CachedTradesForUnknownToken",
         [](DatabasePool& p) { return shown(get_cached_trades_for_token(p, "MintQ"), trade_ids); }, ""},
        {"ClosedTradesAllAges",
         [](DatabasePool& p) { return shown(p.request(GetClosedTrades{std::nullopt}), trade_ids); },
         "t-closed,t-real,t-ancient"},
        {"ClosedTradesWithinAWeek", [](DatabasePool& p) { return shown(p.request(GetClosedTrades{7}), trade_ids); },
         "t-closed,t-real"},
        {"ClosedTradesCount",
         [](DatabasePool& p) {
             // std::to_string is overloaded and cannot be deduced as the show argument, so a
             // lambda picks the type.
             return shown(p.request(balances::jobs::GetClosedTradesCount{}), [](std::int64_t n) { return std::to_string(n); });
         },
         "3"},
        {"ClosedTradesCountByMode",
         [](DatabasePool& p) {
             // One of the three closed trades is in mode "real"; the other two appear in the
             // "simulation" page below.
             return shown(p.request(trades::jobs::GetClosedTradesCountByMode{"real"}), [](std::int64_t n) { return std::to_string(n); });
         },
         "1"},
        {"ClosedPageOfEveryMode",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetClosedTradesPaginated{0, 2}), trade_ids); }, "t-closed,t-real"},
        {"SecondClosedPageOfEveryMode",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetClosedTradesPaginated{1, 2}), trade_ids); }, "t-ancient"},
        {"ClosedPageOfOneMode",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetClosedTradesPaginatedByMode{0, 10, "simulation"}), trade_ids); },
         "t-closed,t-ancient"},
        {"TradeStatsByMode",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetTradeStatsByMode{"real"}), stats_text); },
         "total=1 open=0 closed=1 wins=0 losses=1 rate=0"},
        {"TradeStatsOfAModeWithoutTrades",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetTradeStatsByMode{""}), stats_text); },
         "total=0 open=0 closed=0 wins=0 losses=0 rate=0"},
        {"TokenMetadata",
         [](DatabasePool& p) {
             // A token without a creation block would show as -1, so "block 100" also proves that
             // the block was stored and read back.
             return shown(get_token_metadata(p, "MintB"), [](const std::optional<model::TokenMetadata>& m) {
                 return m ? fmt::format("{} block {}", m->mint, m->creation_block.value_or(-1)) : "none";
             });
         },
         "MintB block 100"},
        {"TokenMetadataOfUnknownMint",
         [](DatabasePool& p) {
             // MintC has no metadata row, and the read succeeds with an empty optional instead of
             // failing.
             return shown(get_token_metadata(p, "MintC"),
                          [](const std::optional<model::TokenMetadata>& m) { return m ? m->mint : "none"; });
         },
         "none"},
        {"AllTokenMetadata",
         [](DatabasePool& p) {
             // The mints are sorted before joining, so this case fixes which rows come back but
             // not their order.
             return shown(p.request(GetAllTokenMetadata{}), [](const std::vector<model::TokenMetadata>& all) {
                 std::vector<std::string> mints;
                 for (const auto& m : all) mints.push_back(m.mint);
                 return sorted_text(mints);
             });
         },
         "MintA,MintB,MintZ"},
        {"MetadataMints", [](DatabasePool& p) { return shown(p.request(ListMetadataMints{}), sorted_text); },
         "MintA,MintB,MintZ"},
        {"TokenExists",
         [](DatabasePool& p) {
             return shown(p.request(trading::jobs::CheckTokenExistsInMetadata{"MintZ"}), [](bool b) { return b ? "yes" : "no"; });
         },
         "yes"},
        {"TokenDoesNotExist",
         [](DatabasePool& p) {
             // The same unknown mint as in the metadata lookup above: here the answer is a plain
             // false, not an error.
             return shown(p.request(trading::jobs::CheckTokenExistsInMetadata{"MintC"}), [](bool b) { return b ? "yes" : "no"; });
         },
         "no"},
        {"TokenStats",
         [](DatabasePool& p) {
             // The four transactions are more than MintA's three, so the total covers the whole
             // table and not one token.
             return shown(p.request(GetTokenStats{}), [](const model::TokenStats& s) {
                 return fmt::format("tokens={} transactions={}", s.total_tokens, s.total_transactions);
             });
         },
         "tokens=3 transactions=4"},
        {"TransactionsByMintNewestFirst",
         [](DatabasePool& p) { return shown(p.request(GetTransactionsByMint{"MintA"}), sigs); }, "a3,a2,a1"},
        {"RecentTransactionsOfEveryMint",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetRecentTransactions{2}), sigs); }, "a3,a2"},
        {"RecentTransactionsOfAMintOldestFirst",
         [](DatabasePool& p) { return shown(p.request(GetRecentTransactionsByMint{"MintA", 2, false}), sigs); }, "a1,a2"},
        {"RecentTransactionsOfAMintWithoutFlag",
         [](DatabasePool& p) { return shown(p.request(GetRecentTransactionsByMint{"MintA", 2, std::nullopt}), sigs); },
         "a3,a2"},
        {"TransactionTimestamps",
         [](DatabasePool& p) {
             // Only the presence of the pair is shown. MintZ has a metadata row but no
             // transactions to take timestamps from, which must give an empty optional and not a
             // pair of zeros.
             return shown(p.request(services::jobs::GetTokenTransactionTimestamps{"MintZ"}),
                          [](const std::optional<std::pair<std::int64_t, std::int64_t>>& t) {
                              return t ? std::string("some") : std::string("none");
                          });
         },
         "none"},
        {"CustomQuery",
         [](DatabasePool& p) {
             // The alias n becomes the key of the JSON row, and the count keeps its number type: 3
             // and not "3".
             return shown(p.request(ExecuteCustomQuery{"SELECT count(*) AS n FROM trades WHERE status = 'closed'"}),
                          [](const std::vector<core::Json>& rows) { return core::dump_json(core::Json(rows)); });
         },
         R"([{"n":3}])"},
    };
}

// Each row of seeded_reads() becomes a test of its own with its own fixture object, so the rows do
// not depend on each other's order.
class ReadOperationsTest : public SeededPoolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadOperationsTest, AnswersFromTheStore) {
    auto read = GetParam().read(*pool_);
    // The shown text is compared whole, so an unexpected failure appears in the test output with
    // the worker's own error text.
    EXPECT_EQ(run(std::move(read)), GetParam().answer);
}

// The last argument names each test after its row instead of its index, which keeps test filters
// valid when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Seeded, ReadOperationsTest, ::testing::ValuesIn(seeded_reads()),
                         [](const auto& info) { return info.param.name; });

using ReadOperationsOnSeededStore = SeededPoolTest;

TEST_F(ReadOperationsOnSeededStore, ListTradesReturnsEveryTradeWithUnfinishedOnesCleared) {
    auto listed = run(list_trades(*pool_));
    ASSERT_TRUE(listed) << listed.error();
    // The ids are sorted because this test is about completeness: all five seeded trades must be
    // there, open and closed.
    EXPECT_EQ(sorted_text([&] {
                  std::vector<std::string> ids;
                  for (const auto& t : *listed) ids.push_back(t.id);
                  return ids;
              }()),
              "t-ancient,t-closed,t-open,t-real,t-steps");
    for (const auto& t : *listed) {
        // Closed trades are skipped, as the clearing applies to unfinished ones only; here those
        // are t-open and t-steps.
        if (t.status == model::TradeStatus::closed) continue;
        EXPECT_EQ(t.comprehensive_score, 0.0) << t.id;
        EXPECT_FALSE(t.macd_signal.has_value()) << t.id;
    }
}

TEST_F(ReadOperationsOnSeededStore, TradeFromCacheCarriesItsOwnCopyOfTheSteps) {
    auto found = run(pool_->request(GetTradeWithSteps{"t-steps"}));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // The names are bound by reference, so the edits below change the answer itself. That is what
    // makes the check meaningful: were the separate list and trade.steps one storage, the edits
    // would show in both.
    auto& [trade, steps] = **found;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].id, "tp1");
    EXPECT_EQ(steps[1].id, "tp2");
    steps[0].status = model::StepStatus::executed;
    steps.pop_back();
    // The separate list has lost tp2 and its tp1 is executed, yet the trade keeps two steps with
    // the first still pending.
    ASSERT_EQ(trade.steps.size(), 2u);
    EXPECT_EQ(trade.steps[0].status, model::StepStatus::pending);

    // An unknown id succeeds with no value, so callers must test the result and the optional
    // separately.
    auto missing = run(pool_->request(GetTradeWithSteps{"t-nope"}));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());
}

TEST_F(ReadOperationsOnSeededStore, TransactionsByMintStopAtTheNewest5000) {
    std::vector<model::RawTransaction> rows;
    // The rows lie one minute apart, from 6000 minutes ago (m0000) to one minute ago (m5999).
    // Distinct timestamps make the newest 5000 unambiguous, and four-digit names keep the
    // signatures equally long.
    for (int i = 0; i < 6000; ++i) {
        rows.push_back(feed_trade(fmt::format("m{:04}", i), "MintM", now_ - 6000 * kMinute + i * kMinute, 0.001));
    }
    // The rows are inserted in one batch on the write worker itself. An ASSERT in this lambda
    // leaves only the lambda; the size check below then stops the test.
    on_worker(Worker::write, [&rows](database::Database& db) {
        auto stored = database::insert_raw_transactions_batch(db, rows);
        ASSERT_TRUE(stored) << stored.error();
    });

    auto found = run(pool_->request(GetTransactionsByMint{"MintM"}));
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 5000u);
    // Of the indexes 0 to 5999, the newest 5000 are 1000 to 5999, so the answer starts at m5999
    // and ends at m1000. A limit applied to the oldest rows would give m4999 and m0000 instead.
    EXPECT_EQ(found->front().signature, "m5999");
    EXPECT_EQ(found->back().signature, "m1000");
    // The size and both ends could be right with the middle shuffled, so the descending order is
    // checked over the whole list.
    EXPECT_TRUE(std::is_sorted(found->begin(), found->end(),
                               [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; }));
}

// ---------------------------------------------------------------- store failures

struct FailureCase {
    std::string name;
    // Dropping the table makes the store fail inside the read, after the pool itself was built
    // without trouble.
    std::string drop;  // the table taken away before the read
    Show read;
    // The text ends with ": " because the store's own message must follow directly.
    std::string prefix;  // the worker's text before the store's error
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Reads that answer the same question may still carry different texts: the two reads of all open
// trades start with "Get all open trades failed: " and "Failed to get open trades: ". Each row
// fixes one such text, so a reworded or shared message shows up here under the name of its read.
std::vector<FailureCase> failing_reads() {
    return {
        {"TradeById", "trades", [](DatabasePool& p) { return shown(p.request(GetTradeById{"t-open"}), maybe_trade); },
         "Get trade by id failed: "},
        {"TradeFromCache", "trades",
         [](DatabasePool& p) {
             // The answer is not looked at: a read that succeeded in spite of the missing table
             // would show "value", which lacks the "error: " prefix and fails the test.
             return shown(p.request(GetTradeWithSteps{"t-open"}),
                          [](const std::optional<TradeWithSteps>&) { return std::string("value"); });
         },
         "Failed to get trade: "},
        {"ListTrades", "trades", [](DatabasePool& p) { return shown(list_trades(p), trade_ids); },
         "List trades failed: "},
        {"AllOpenTrades", "trades", [](DatabasePool& p) { return shown(p.request(GetAllOpenTrades{}), trade_ids); },
         "Get all open trades failed: "},
        {"AllOpenTradesFromCache", "trades",
         [](DatabasePool& p) { return shown(p.request(GetOpenTradesForCache{}), trade_ids); },
         "Failed to get open trades: "},
        {"OpenTradesForToken", "trades",
         [](DatabasePool& p) { return shown(p.request(GetOpenTradesForToken{"MintA"}), trade_ids); },
         "Get open trades failed: "},
        {"CachedTradesForToken", "trades",
         [](DatabasePool& p) { return shown(get_cached_trades_for_token(p, "MintA"), trade_ids); },
         "Get open trades failed: "},
        {"ClosedTradesPaginated", "trades",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetClosedTradesPaginated{0, 10}), trade_ids); },
         "Get closed trades paginated failed: "},
        {"ClosedTradesPaginatedByMode", "trades",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetClosedTradesPaginatedByMode{0, 10, "real"}), trade_ids); },
         "Get closed trades paginated by mode failed: "},
        {"ClosedTradesCountByMode", "trades",
         [](DatabasePool& p) {
             return shown(p.request(trades::jobs::GetClosedTradesCountByMode{"real"}), [](std::int64_t n) { return std::to_string(n); });
         },
         "Get closed trades count by mode failed: "},
        {"TradeStatsByMode", "trades",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetTradeStatsByMode{"real"}), stats_text); },
         "Get trade stats by mode failed: "},
        {"TokenMetadata", "tokens_metadata",
         [](DatabasePool& p) {
             // The mint has a seeded row, so the failure comes from the dropped table and not from
             // an unknown token.
             return shown(get_token_metadata(p, "MintA"),
                          [](const std::optional<model::TokenMetadata>&) { return std::string("value"); });
         },
         "Get token metadata failed: "},
        {"TransactionsByMint", "raw_transactions",
         [](DatabasePool& p) { return shown(p.request(GetTransactionsByMint{"MintA"}), sigs); },
         "Get transactions by mint failed: "},
        {"RecentTransactions", "raw_transactions",
         [](DatabasePool& p) { return shown(p.request(trades::jobs::GetRecentTransactions{5}), sigs); },
         "Get recent transactions failed: "},
        {"RecentTransactionsByMint", "raw_transactions",
         [](DatabasePool& p) { return shown(p.request(GetRecentTransactionsByMint{"MintA", 5, true}), sigs); },
         "Get recent transactions by mint failed: "},
        {"CustomQuery", "trades",
         [](DatabasePool& p) {
             // This text names the write worker, unlike the other texts in the table.
             return shown(p.request(ExecuteCustomQuery{"SELECT id FROM trades"}),
                          [](const std::vector<core::Json>&) { return std::string("rows"); });
         },
         "Execute custom query in write worker failed: "},
        {"TradingConfigurationStruct", "strategy_configs",
         [](DatabasePool& p) {
             // Only one of the three tables behind the configuration is dropped. The reads of the
             // other two still succeed, so the text must be that of the strategy read, passed on
             // by the assembling operation.
             return shown(get_trading_configuration_struct(p),
                          [](const model::TradingConfiguration&) { return std::string("value"); });
         },
         "Get all strategy configs failed: "},
    };
}

// A separate suite, because these cases destroy part of the store and are judged by prefix, not by
// the full answer.
class FailingReadTest : public SeededPoolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingReadTest, PassesTheWorkersTextOn) {
    // The table goes before the read is created, so the read cannot have got its rows already.
    side().exec("DROP TABLE " + GetParam().drop);
    auto read = GetParam().read(*pool_);
    const std::string answer = run(std::move(read));
    // Position 0 makes this a prefix test: nothing may be put in front of the worker's text.
    EXPECT_EQ(answer.rfind("error: " + GetParam().prefix, 0), 0u) << answer;
    // The store's reason must survive too; only its stable part is compared, not the whole
    // message.
    EXPECT_NE(answer.find("no such table"), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(StoreFails, FailingReadTest, ::testing::ValuesIn(failing_reads()),
                         [](const auto& info) { return info.param.name; });

using TradeStatsTest = SeededPoolTest;

TEST_F(TradeStatsTest, CoversEveryTradeOfEveryMode) {
    core::LogCapture capture;
    // The rate counts closed trades only: 2 wins of 3 closed give 66.67, while 2 of all 5 trades
    // would give 40. The operation returns plain statistics without an error, so the log must be
    // checked as well.
    EXPECT_EQ(stats_text(run(get_trade_stats(*pool_))), "total=5 open=2 closed=3 wins=2 losses=1 rate=66.66666666666666");
    EXPECT_FALSE(capture.contains("zeros"));
}

// This read differs from those in failing_reads(): its caller receives default statistics and can
// learn of the failure only from the log.
TEST_F(TradeStatsTest, AFailedQueryGivesZerosAndAWarning) {
    side().exec("DROP TABLE trades");
    core::LogCapture capture;
    EXPECT_EQ(run(get_trade_stats(*pool_)), model::TradeStats{});
    bool warned = false;
    for (const auto& r : capture.records()) {
        // Level and text must match in the same record; two separate searches could be satisfied
        // by two unrelated lines.
        if (r.level == core::LogLevel::Warn && r.message.find("Get trade stats failed: ") != std::string::npos) {
            warned = true;
        }
    }
    EXPECT_TRUE(warned);
}

// ---------------------------------------------------------------- waiting

TEST_F(ReadOperationsOnSeededStore, AReadWaitsBehindABusyWorkerWithoutATimeLimit) {
    // The gate keeps the read worker inside a job until open() is called, so what is requested
    // meanwhile has to queue.
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
    // Without this wait the gate's own job could still be in the queue and would be counted along
    // with the two reads below.
    gate.wait_entered();
    auto first = core::test::spawn(io_, pool_->request(GetTradeById{"t-open"}));
    auto second = core::test::spawn(io_, get_cached_trades_for_token(*pool_, "MintA"));
    // Lets both spawned coroutines run up to the point where their requests are queued; before
    // that the queue length would say nothing.
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(pool_->queued(Worker::read), 2u);
    // The hour passes in virtual time only. A limit based on this clock would end the reads here,
    // but both must still be pending.
    clock_.run_for(io_, 1h);
    EXPECT_TRUE(first->pending());
    EXPECT_TRUE(second->pending());

    gate.open();
    while (first->pending() || second->pending()) {
        // An io_context that ran out of work stays stopped, and run_one would then return at once
        // on every pass. Restarting it before each step lets the replies be handled when the
        // worker delivers them.
        io_.restart();
        io_.run_one();
    }
    ASSERT_TRUE(first->value.has_value());
    ASSERT_TRUE(*first->value) << first->value->error();
    // The first dereference takes the finished result out of the spawned task's optional, the
    // second takes the trade lookup out of the result; the two asserts above make both valid.
    EXPECT_EQ(maybe_trade(**first->value), "t-open");
    ASSERT_TRUE(second->value.has_value());
    ASSERT_TRUE(*second->value) << second->value->error();
    EXPECT_EQ(trade_ids(**second->value), "t-open,t-closed");
}

// ---------------------------------------------------------------- the write worker's reads

TEST_F(ReadOperationsOnSeededStore, OperationsOfTheWriteWorkerAreRefusedOnceItHasEnded) {
    // The same request succeeds first, so the refusal after the stop can only come from the ended
    // worker.
    auto config = run(pool_->request(manual::jobs::GetTradingConfiguration{}));
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->is_object());

    pool_->stop_write_worker_for_testing();
    auto refused_config = run(pool_->request(manual::jobs::GetTradingConfiguration{}));
    ASSERT_FALSE(refused_config);
    EXPECT_EQ(refused_config.error(), "Database pool disconnected");
    auto refused_delete = run(pool_->request(DeleteTokenCompletely{"MintZ"}));
    ASSERT_FALSE(refused_delete);
    EXPECT_EQ(refused_delete.error(), "Database pool disconnected");
    auto refused_sweep = run(pool_->request(app::jobs::CleanupOrphanedTradesAtStartup{}));
    ASSERT_FALSE(refused_sweep);
    EXPECT_EQ(refused_sweep.error(), "Database pool disconnected");
    // The refused deletion must have had no effect: MintZ still has its one row.
    EXPECT_EQ(count("SELECT count(*) FROM tokens_metadata WHERE mint = 'MintZ'"), 1);

    // Reads go on: they never depended on the write worker.
    auto still = run(pool_->request(trading::jobs::CheckTokenExistsInMetadata{"MintZ"}));
    ASSERT_TRUE(still) << still.error();
    EXPECT_TRUE(*still);
}

TEST_F(ReadOperationsOnSeededStore, DeletingATokenCompletelyRemovesItsMetadata) {
    auto deleted = run(pool_->request(DeleteTokenCompletely{"MintZ"}));
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(count("SELECT count(*) FROM tokens_metadata WHERE mint = 'MintZ'"), 0);
    // Of the three seeded metadata rows, those of MintA and MintB remain, so the deletion reached
    // no other token.
    EXPECT_EQ(count("SELECT count(*) FROM tokens_metadata"), 2);
}

// ---------------------------------------------------------------- trading configuration

class TradingConfigurationTest : public PoolTest {
protected:
    // The base setup must come first, since it provides the store that side() works on. Emptying
    // the three tables then gives every test a known start, whatever rows the setup left in them.
    void SetUp() override {
        PoolTest::SetUp();
        // A fatal failure in the base setup returns only from that function, so it has to be
        // checked here before the store is used.
        if (HasFatalFailure()) return;
        side().exec("DELETE FROM global_trading_config");
        side().exec("DELETE FROM active_strategy");
        side().exec("DELETE FROM strategy_configs");
    }

    // Kind is named by the caller and the field types are deduced. The fields fill the job by
    // position, so they must be passed in the order in which the job declares them.
    template <typename Kind, typename... Fields>
    void write(Fields... fields) {
        auto done = ask(Kind{std::move(fields)...});
        // This assert ends only the helper; the test goes on, with the failure recorded.
        ASSERT_TRUE(done) << done.error();
    }
};

// Empty tables are a valid state and not an error: each of the three parts falls back to its own
// default.
TEST_F(TradingConfigurationTest, NothingStoredGivesTheDefaultsWithRsiActive) {
    auto config = run(get_trading_configuration_struct(*pool_));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->global, model::GlobalTradingConfig{});
    EXPECT_EQ(config->active_strategy, "rsi");
    EXPECT_EQ(config->strategies, model::default_strategies());
}

// The values stored here differ from what an empty store gives, such as mode "real" against
// "simulation", so a part still taken from the defaults would be noticed.
TEST_F(TradingConfigurationTest, StoredRowsReplaceTheDefaultsWhole) {
    model::GlobalTradingConfig global;
    global.trading_mode = "real";
    global.buy_amount_sol = 0.25;
    write<SaveGlobalTradingConfig>(global);
    write<strategy::jobs::SetActiveStrategy>(std::string("momentum"));
    model::StrategyParameters params;
    params.entry_threshold = 42.0;
    params.custom_params = core::Json{{"window", 7}};
    write<strategy::jobs::SaveStrategyConfig>(std::string("momentum"), params);

    auto config = run(get_trading_configuration_struct(*pool_));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->global, global);
    EXPECT_EQ(config->active_strategy, "momentum");
    // One stored strategy means exactly one in the answer. The default strategies are not merged
    // in, so the size check would fail if they were.
    ASSERT_EQ(config->strategies.size(), 1u);
    EXPECT_EQ(config->strategies.at("momentum"), params);

    // The short mode read must agree with the global row that the full configuration was assembled
    // from.
    auto mode = run(get_current_trading_mode(*pool_));
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(*mode, "real");
}

TEST_F(TradingConfigurationTest, TheFirstFailingReadEndsIt) {
    // The global settings table still exists, so that read passes and the active strategy is the
    // first to fail.
    side().exec("DROP TABLE active_strategy");
    auto config = run(get_trading_configuration_struct(*pool_));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().rfind("Get active strategy failed: ", 0), 0u) << config.error();

    // Now two of the reads would fail. Getting the text of the global settings shows that they are
    // read first and that the assembly ends there, without trying the others or joining the texts.
    side().exec("DROP TABLE global_trading_config");
    auto first = run(get_trading_configuration_struct(*pool_));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().rfind("Get global trading config failed: ", 0), 0u) << first.error();
}

// The fixture has emptied the settings table, so the mode comes from the fallback. A change of
// that fallback would decide whether an unconfigured store trades for real, which is why the exact
// text is fixed here.
TEST_F(TradingConfigurationTest, NoStoredSettingsMeanSimulationMode) {
    auto mode = run(get_current_trading_mode(*pool_));
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(*mode, "simulation");
}

}  // namespace
}  // namespace vexarin::database_pool::test
