// The back-testing commands through a real CommandRouter and a real pool on a
// temporary database: the optimiser's state and its lock, the quick grid and
// its progress events, the float walks, refused grids, sorting and CSV export,
// one simulation, and the two data commands.

#include "backtest/commands.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backtest/grid.hpp"
#include "backtest/history_load.hpp"
#include "backtest/optimizer_state.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "database_pool/pool_fixture.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"

namespace vexarin::backtest::test {
namespace {

using shell::CommandReply;
using shell::CommandRequest;

// Carries the "error: " prefix because it is compared with what call() returns, and call() puts
// that prefix before a failed reply's text.
constexpr const char* kNotInitialized = "error: Optimizer not initialized. Call init_optimizer first.";
// The wrapped SOL mint: a well-formed address, so it gets past the address check that refuses
// "abc" further down.
constexpr const char* kMint = "So11111111111111111111111111111111111111112";

// Wires a router, an app handle and an event hub to the one io_context of the pool fixture. The
// test thread pumps that context itself through drain() and wait_for(), so replies and progress
// events arrive while a helper is pumping. A search runs on a thread of its own, which is why some
// tests can hold it still and go on using the router.
class BacktestCommandsTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the set-up would go on without a working pool.
        if (HasFatalFailure()) return;
        auto managed = std::make_shared<shell::ManagedState>();
        ASSERT_TRUE(managed->manage(state_));
        handle_ = std::make_shared<shell::AppHandle>(
            io_.get_executor(), std::make_shared<shell::EventHub>(io_.get_executor()), nullptr, managed);
        handle_->listen("optimization-progress", [this](const core::Json& p) { progress_.push_back(p); });
        router_.set_executor(io_.get_executor());
        // The service is a callback, so the pool is fetched when a command asks for it and not at
        // registration. It reads the fixture's pool_, which therefore has to outlive the router's
        // use of it.
        register_backtest_commands(router_, BacktestServices{[this] { return pool_; }});
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // Sends a command without waiting for its answer. The callback shares ownership of the reply
    // list, so a late reply still has somewhere to go after the caller has dropped its copy. A
    // list is used instead of a single slot so that a command answering twice shows up as size 2.
    std::shared_ptr<std::vector<CommandReply>> start(std::string command, const core::Json& args) {
        CommandRequest request;
        request.command = std::move(command);
        request.args = args;
        request.app = handle_;
        auto replies = std::make_shared<std::vector<CommandReply>>();
        EXPECT_TRUE(router_.handle(std::move(request), [replies](CommandReply r) { replies->push_back(std::move(r)); }));
        return replies;
    }

    // Everything ready on the test's runtime, the event listeners included.
    void drain() {
        // An io_context that has run out of work is stopped, and poll() then returns 0 until
        // restart() is called. Hence one restart before the first pass and one after each pass
        // that ran something; the loop ends at the first pass that finds nothing ready. poll()
        // does not block, so work still going on in another thread is not waited for.
        io_.restart();
        while (io_.poll() > 0) io_.restart();
    }

    // Pumps one handler at a time until a reply is in. There is no time limit, so a command that
    // does not answer hangs the test. The final drain() delivers progress events that were still
    // queued when the reply came, so progress_ can be checked right after the call.
    void wait_for(const std::shared_ptr<std::vector<CommandReply>>& replies) {
        while (replies->empty()) {
            io_.restart();
            io_.run_one();
        }
        drain();
    }

    // A success as JSON, a failure as "error: {text}".
    core::Json call(std::string command, const core::Json& args = core::Json::object()) {
        // Sends, waits and checks that exactly one reply came. A failure and a successful JSON
        // string both come back as a JSON string, told apart by the prefix alone; tests that need
        // the ok flag or the exact bytes use start() and read the reply themselves. Text that does
        // not parse gives a null value and a failed expectation.
        auto replies = start(std::move(command), args);
        wait_for(replies);
        EXPECT_EQ(replies->size(), 1u);
        const auto& reply = replies->front();
        if (!reply.ok) return "error: " + reply.text;
        auto parsed = core::parse_json(reply.text);
        EXPECT_TRUE(parsed) << reply.text;
        return parsed ? *parsed : core::Json();
    }

    // The ASSERT leaves this helper only, not the test that called it. Calling it again in a test
    // builds a new optimizer, which also drops the history the old one had loaded.
    void init() { ASSERT_EQ(call("init_optimizer"), "Optimizer initialized successfully"); }

    // Writes through the fixture's side connection, not through the pool the commands use. Token
    // amount, curve reserves and pool name are fixed; tests vary the columns given as arguments.
    void add_feed_trade(const std::string& signature, const std::string& mint, const std::string& trader,
                        const std::string& side, double sol, double price, double market_cap, std::int64_t t,
                        std::optional<double> score = std::nullopt) {
        SQLite::Statement insert(side_.value(),
                                 "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, "
                                 "token_amount, sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, "
                                 "market_cap_sol, pool, timestamp, comprehensive_score) "
                                 "VALUES (?1, ?2, ?3, ?4, 1000, ?5, 1000, 100, ?6, ?7, 'pump', ?8, ?9)");
        insert.bind(1, signature);
        insert.bind(2, mint);
        insert.bind(3, trader);
        insert.bind(4, side);
        insert.bind(5, sol);
        insert.bind(6, price);
        insert.bind(7, market_cap);
        insert.bind(8, static_cast<std::int64_t>(t));
        // Without a score the ninth parameter stays unbound, and SQLite stores an unbound
        // parameter as NULL.
        if (score) insert.bind(9, *score);
        insert.exec();
    }

    // Shared with the managed state that the commands see, so a test can reach in to set the
    // search hook, change the answer limit or look at the optimizer's lock.
    std::shared_ptr<OptimizerState> state_ = std::make_shared<OptimizerState>();
    std::shared_ptr<shell::AppHandle> handle_;
    shell::CommandRouter router_;
    // Filled by the listener on the thread that pumps io_, so it needs no lock. It is not cleared
    // between calls: a test that runs several searches sees the events of all of them.
    std::vector<core::Json> progress_;
};

// Spells out the 24 keys of the eight ranges, each with a min, a max and a step. A field added to
// the grid has to be added here too, or the commands will not receive it.
core::Json grid_json(const OptimizationParams& g) {
    return core::Json{
        {"entry_score_min", g.entry_score_min}, {"entry_score_max", g.entry_score_max},
        {"entry_score_step", g.entry_score_step}, {"bundle_threshold_min", g.bundle_threshold_min},
        {"bundle_threshold_max", g.bundle_threshold_max}, {"bundle_threshold_step", g.bundle_threshold_step},
        {"bundle_timeframe_ms_min", g.bundle_timeframe_ms_min}, {"bundle_timeframe_ms_max", g.bundle_timeframe_ms_max},
        {"bundle_timeframe_ms_step", g.bundle_timeframe_ms_step}, {"take_profit_min", g.take_profit_min},
        {"take_profit_max", g.take_profit_max}, {"take_profit_step", g.take_profit_step},
        {"stop_loss_min", g.stop_loss_min}, {"stop_loss_max", g.stop_loss_max}, {"stop_loss_step", g.stop_loss_step},
        {"min_liquidity_min", g.min_liquidity_min}, {"min_liquidity_max", g.min_liquidity_max},
        {"min_liquidity_step", g.min_liquidity_step}, {"min_volume_24h_min", g.min_volume_24h_min},
        {"min_volume_24h_max", g.min_volume_24h_max}, {"min_volume_24h_step", g.min_volume_24h_step},
        {"min_buy_sell_ratio_min", g.min_buy_sell_ratio_min}, {"min_buy_sell_ratio_max", g.min_buy_sell_ratio_max},
        {"min_buy_sell_ratio_step", g.min_buy_sell_ratio_step}};
}

// Every range one value (its lowest), steps 1.
OptimizationParams single_set() {
    OptimizationParams g;
    g.entry_score_min = g.entry_score_max = 50.0;
    g.bundle_threshold_min = g.bundle_threshold_max = 5;
    g.bundle_timeframe_ms_min = g.bundle_timeframe_ms_max = 500;
    g.take_profit_min = g.take_profit_max = 40.0;
    g.stop_loss_min = g.stop_loss_max = 10.0;
    g.min_liquidity_min = g.min_liquidity_max = 6000.0;
    g.min_volume_24h_min = g.min_volume_24h_max = 5.0;
    g.min_buy_sell_ratio_min = g.min_buy_sell_ratio_max = 1.5;
    // The steps must be above zero even where a range holds one value: the grid check refuses a
    // zero step on exactly such a range, as the "float step 0" case shows.
    g.entry_score_step = g.take_profit_step = g.stop_loss_step = g.min_liquidity_step = g.min_volume_24h_step =
        g.min_buy_sell_ratio_step = 1.0;
    g.bundle_threshold_step = 1;
    g.bundle_timeframe_ms_step = 1;
    return g;
}

TEST_F(BacktestCommandsTest, CommandsThatNeedTheOptimizerAnswerBeforeInit) {
    const std::pair<const char*, core::Json> calls[] = {
        {"calculate_combinations", {{"params", grid_json(quick_grid())}}},
        {"run_optimization", {{"params", grid_json(quick_grid())}}},
        {"run_quick_optimization", core::Json::object()},
        {"simulate_single_config", {{"config", {60, 5, 5000, 50, 20, 5000, 0, 0}}}},
        {"get_real_trades_for_token", {{"mint", kMint}}},
        {"get_active_strategy_config", core::Json::object()},
    };
    // Each command must give the same refusal, so the missing optimizer is reported ahead of
    // anything else about the request.
    for (const auto& [command, args] : calls) EXPECT_EQ(call(command, args), kNotInitialized) << command;
    EXPECT_TRUE(progress_.empty());
}

TEST_F(BacktestCommandsTest, InitNeedsARegisteredPoolAndReplacesTheOptimizer) {
    init();
    // A second init is not an error. The count after it shows that the replacement optimizer is
    // usable.
    init();
    EXPECT_EQ(call("calculate_combinations", {{"params", grid_json(quick_grid())}}), 8640);

    // A second router whose service returns a null pool. call() is tied to router_, so the request
    // is sent and pumped by hand here, and the text is compared without the "error: " prefix that
    // call() would add.
    shell::CommandRouter bare(io_.get_executor());
    register_backtest_commands(bare, BacktestServices{[] { return runtime::PoolPtr(); }});
    CommandRequest request;
    request.command = "init_optimizer";
    request.app = handle_;
    std::vector<CommandReply> replies;
    bare.handle(std::move(request), [&](CommandReply r) { replies.push_back(std::move(r)); });
    while (replies.empty()) {
        io_.restart();
        io_.run_one();
    }
    EXPECT_EQ(replies.front().text, "Database pool not available - ensure the app is initialized");
}

TEST_F(BacktestCommandsTest, QuickGridWalksEverySetAndReportsEveryHundred) {
    init();
    core::LogCapture log;
    const core::Json results = call("run_quick_optimization");
    ASSERT_TRUE(results.is_array()) << results;
    ASSERT_EQ(results.size(), 8640u);
    // Nothing stored: every total is 0, so the stable sort keeps walk order.
    EXPECT_EQ(results[0]["config"],
              (core::Json{{"entry_score", 40.0}, {"bundle_threshold", 5}, {"bundle_timeframe_ms", 500},
                          {"take_profit_pct", 20.0}, {"stop_loss_pct", 10.0}, {"min_liquidity_usd", 4000.0},
                          {"min_volume_24h", 0.0}, {"min_buy_sell_ratio", 1.0}, {"ignore_stop_loss", false},
                          {"ignore_take_profit", false}, {"ignore_trailing_stop", false}}));
    core::Json second = results[0]["config"];
    second["min_buy_sell_ratio"] = 2.0;
    // Neighbouring results differ in the buy/sell ratio alone, so that is the innermost loop of
    // the walk.
    EXPECT_EQ(results[1]["config"], second);
    // Entry score is the outermost loop. Each of its values covers 2160 sets, and 8640 / 2160
    // gives four values, so index 2159 is the last set at 40 and index 2160 the first at 50.
    EXPECT_EQ(results[2160]["config"]["entry_score"], 50.0);
    EXPECT_EQ(results[2159]["config"]["entry_score"], 40.0);

    // One event per full hundred: 8640 / 100 rounds down to 86. The last 40 sets send none, so the
    // final event reports 8600 sets, about 99.5 percent, and the reply itself marks the end.
    ASSERT_EQ(progress_.size(), 86u);
    for (std::size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_EQ(progress_[i]["completed"], (i + 1) * 100);
        EXPECT_EQ(progress_[i]["total_combinations"], 8640);
        EXPECT_GE(progress_[i]["estimated_remaining_seconds"].get<double>(), 0.0);
    }
    EXPECT_DOUBLE_EQ(progress_.back()["progress_pct"].get<double>(), 8600.0 / 8640.0 * 100.0);
    // The first set stays the best of equal totals.
    EXPECT_EQ(progress_.back()["best_config"], results[0]["config"]);
    EXPECT_EQ(progress_.back()["best_pnl"], 0.0);

    // The run's log: its summary, never a line per set.
    std::size_t per_set = 0, summaries = 0;
    // Counts by message text, so rewording either log line means changing the searched words here;
    // otherwise the check for zero lines per set would pass without testing anything.
    for (const auto& record : log.records()) {
        per_set += record.message.find("Simulating strategy") != std::string::npos;
        summaries += record.message.find("Optimization complete in") != std::string::npos;
    }
    EXPECT_EQ(per_set, 0u);
    EXPECT_EQ(summaries, 1u);
}

// The count and the walk reach their numbers by different routes and may differ by one. The count
// fits a quotient rounded down plus one, while the walk adds the step again and again and stops
// once the sum passes the maximum.
TEST_F(BacktestCommandsTest, FloatRangesAccumulateTheirSteps) {
    init();
    OptimizationParams ratio = single_set();
    ratio.min_buy_sell_ratio_min = 1.0;
    ratio.min_buy_sell_ratio_max = 2.0;
    ratio.min_buy_sell_ratio_step = 0.1;
    // (2.0 - 1.0) / 0.1 is 10, plus one gives 11. In the walk, the rounding errors of ten
    // additions put the sum just above 2.0, so the eleventh value is dropped and the tenth,
    // 1.9000000000000008, is the last.
    EXPECT_EQ(call("calculate_combinations", {{"params", grid_json(ratio)}}), 11);
    core::Json walked = call("run_optimization", {{"params", grid_json(ratio)}});
    ASSERT_EQ(walked.size(), 10u);
    EXPECT_EQ(walked[9]["config"]["min_buy_sell_ratio"].get<double>(), 1.9000000000000008);

    OptimizationParams take_profit = single_set();
    take_profit.take_profit_min = 0.0;
    take_profit.take_profit_max = 0.7;
    take_profit.take_profit_step = 0.1;
    // Here the rounding goes the other way. 0.7 / 0.1 comes out just below 7 in doubles, so it
    // rounds down to 6 and the count is 7, while seven additions of 0.1 land on 0.7 itself and the
    // walk includes it as an eighth value.
    EXPECT_EQ(call("calculate_combinations", {{"params", grid_json(take_profit)}}), 7);
    walked = call("run_optimization", {{"params", grid_json(take_profit)}});
    ASSERT_EQ(walked.size(), 8u);
    EXPECT_EQ(walked[7]["config"]["take_profit_pct"].get<double>(), 0.7);

    OptimizationParams upside_down = single_set();
    upside_down.stop_loss_min = 20.0;
    upside_down.stop_loss_max = 10.0;
    // A range whose minimum lies above its maximum is not refused. The count answers 1, while the
    // walk visits no set and returns an empty list; the integer range below behaves the same way
    // in the walk.
    EXPECT_EQ(call("calculate_combinations", {{"params", grid_json(upside_down)}}), 1);
    EXPECT_EQ(call("run_optimization", {{"params", grid_json(upside_down)}}), core::Json::array());
    upside_down = single_set();
    upside_down.bundle_threshold_min = 10;
    upside_down.bundle_threshold_max = 5;
    EXPECT_EQ(call("run_optimization", {{"params", grid_json(upside_down)}}), core::Json::array());
    // None of the walks above reaches 100 sets, the interval at which a progress event is sent.
    EXPECT_TRUE(progress_.empty());
}

// Each case spoils one aspect of a valid single-set grid. Both commands must give the same
// refusal, which ends in the name of the offending field, or in "combinations" when the size of
// the grid is the problem.
TEST_F(BacktestCommandsTest, RefusesGridsBeforeAnyWork) {
    init();
    struct Case {
        const char* name;
        void (*change)(OptimizationParams&);
        const char* key;
    };
    const Case cases[] = {
        {"float step 0", [](OptimizationParams& g) { g.stop_loss_step = 0.0; }, "stop_loss_step"},
        {"negative float step", [](OptimizationParams& g) { g.entry_score_step = -1.0; }, "entry_score_step"},
        {"threshold step 0", [](OptimizationParams& g) { g.bundle_threshold_step = 0; }, "bundle_threshold_step"},
        {"threshold stepping past u32",
         [](OptimizationParams& g) {
             // From 4294967290, steps of 3 give 4294967293 and then 4294967296, which is 2^32 and
             // wraps to 0 in 32 bits. Zero is below the maximum, so a plain loop would start over
             // and not end.
             g.bundle_threshold_min = 4294967290u;
             g.bundle_threshold_max = 4294967295u;
             g.bundle_threshold_step = 3;
         },
         "bundle_threshold_step"},
        {"timeframe step 0", [](OptimizationParams& g) { g.bundle_timeframe_ms_step = 0; }, "bundle_timeframe_ms_step"},
        {"timeframe stepping past i64",
         [](OptimizationParams& g) {
             // The same trap in 64 bits: the first step ends in 805, within the maximum ending in
             // 807, but the next would need 810, beyond the largest signed value, and signed
             // overflow is undefined behaviour.
             g.bundle_timeframe_ms_min = 9223372036854775800;
             g.bundle_timeframe_ms_max = 9223372036854775807;
             g.bundle_timeframe_ms_step = 5;
         },
         "bundle_timeframe_ms_step"},
        {"more than 100,000 sets",
         [](OptimizationParams& g) {
             // With the step of 1 this makes 1001 entry scores times 101 ratios, or 101,101 sets,
             // just over the limit.
             g.entry_score_min = 0.0;
             g.entry_score_max = 1000.0;
             g.min_buy_sell_ratio_min = 0.0;
             g.min_buy_sell_ratio_max = 100.0;
         },
         "combinations"},
        {"a step too small to move the sum",
         [](OptimizationParams& g) {
             // Doubles near 1e20 lie 16384 apart, so adding 1.0 gives the same number back and the
             // walk would stay at its first value.
             g.min_liquidity_min = 1e20;
             g.min_liquidity_max = 2e20;
             g.min_liquidity_step = 1.0;
         },
         "combinations"},
    };
    for (const auto& c : cases) {
        OptimizationParams g = single_set();
        c.change(g);
        const std::string expected = std::string("error: Invalid optimization grid: ") + c.key;
        EXPECT_EQ(call("calculate_combinations", {{"params", grid_json(g)}}), expected) << c.name;
        EXPECT_EQ(call("run_optimization", {{"params", grid_json(g)}}), expected) << c.name;
    }
    // Exactly 100,000 sets is allowed.
    OptimizationParams g = single_set();
    // 1000 entry scores times 100 ratios. check_grid is called directly, so the limit is tested
    // without walking that many sets.
    g.entry_score_min = 1.0;
    g.entry_score_max = 1000.0;
    g.min_buy_sell_ratio_min = 1.0;
    g.min_buy_sell_ratio_max = 100.0;
    EXPECT_TRUE(check_grid(g));
    // JSON has no way to write infinity or NaN, so these two cases go straight to check_grid. The
    // error names the field and not "combinations", so non-finite values are caught before the
    // sets are counted.
    g.take_profit_max = std::numeric_limits<double>::infinity();
    EXPECT_EQ(check_grid(g).error(), "Invalid optimization grid: take_profit_max");
    g = single_set();
    g.min_volume_24h_min = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(check_grid(g).error(), "Invalid optimization grid: min_volume_24h_min");
}

// The entry score serves as a label here: the sorting ignores it, so the order of the scores in
// the answer tells which input row ended up where.
core::Json result_with(double total_pnl, double win_rate, double entry_score) {
    BacktestResult r;
    r.config.entry_score = entry_score;
    r.total_pnl = total_pnl;
    r.win_rate = win_rate;
    return core::Json(r);
}

// Runs without init(), since the results come in with the request and no optimizer is needed.
// Sorting is descending, and the limit is applied after it.
TEST_F(BacktestCommandsTest, TopResultsSortStablyAndCut) {
    const core::Json three = core::Json::array({result_with(0.1, 50, 1), result_with(0.3, 70, 2), result_with(0.2, 50, 3)});
    auto entry_scores = [](const core::Json& list) {
        std::vector<double> out;
        for (const auto& r : list) out.push_back(r["config"]["entry_score"].get<double>());
        return out;
    };
    EXPECT_EQ(entry_scores(call("get_top_results", {{"results", three}, {"sortBy", "pnl"}, {"limit", 10}})),
              (std::vector<double>{2, 3, 1}));
    // Rows 1 and 3 tie at 50 percent and have to keep their input order behind row 2. The next
    // call cuts inside that tie, so row 1 stays and row 3 goes.
    EXPECT_EQ(entry_scores(call("get_top_results", {{"results", three}, {"sortBy", "win_rate"}, {"limit", 10}})),
              (std::vector<double>{2, 1, 3}));
    EXPECT_EQ(entry_scores(call("get_top_results", {{"results", three}, {"sortBy", "win_rate"}, {"limit", 2}})),
              (std::vector<double>{2, 1}));
    EXPECT_EQ(call("get_top_results", {{"results", three}, {"sortBy", "pnl"}, {"limit", 0}}), core::Json::array());
    // Metric names must match exactly: neither other letter case nor the field name total_pnl is
    // accepted. The list is empty on purpose, showing that the name is checked even when there is
    // nothing to sort.
    for (const char* unknown : {"PNL", "total_pnl"}) {
        EXPECT_EQ(call("get_top_results", {{"results", core::Json::array()}, {"sortBy", unknown}, {"limit", 5}}),
                  std::string("error: Unknown sort metric: ") + unknown);
    }
}

TEST_F(BacktestCommandsTest, ExportsCsvWithItsHeaderAndFixedDecimals) {
    const std::string header =
        "entry_score,bundle_threshold,bundle_timeframe_ms,take_profit_pct,stop_loss_pct,min_liquidity_usd,"
        "min_volume_24h,min_buy_sell_ratio,total_trades,win_rate,total_pnl,average_pnl,max_drawdown,sharpe_ratio,"
        "profit_factor\n";
    const core::Json bare = call("export_results_csv", {{"results", core::Json::array()}});
    EXPECT_EQ(bare, header);
    // Pins the header's length in bytes; the lock test below uses the same 215 to recognise an
    // empty export.
    EXPECT_EQ(header.size(), 215u);

    BacktestResult r;
    r.config.entry_score = 50.0;
    r.config.bundle_threshold = 5;
    r.config.bundle_timeframe_ms = 500;
    r.config.take_profit_pct = 40.0;
    r.config.stop_loss_pct = 10.0;
    r.config.min_liquidity_usd = 6000.0;
    r.config.min_volume_24h = 5.0;
    r.config.min_buy_sell_ratio = 1.5;
    r.total_trades = 12;
    r.win_rate = 58.333333;
    r.total_pnl = 0.123456;
    r.average_pnl = 0.010288;
    r.max_drawdown = 0.05;
    r.sharpe_ratio = 1.2;
    r.profit_factor = 2;
    // The settings are written as short as possible, so 50.0 becomes 50. The win rate gets two
    // decimals, 58.333333 to 58.33, and the five figures after it get four, 0.123456 to 0.1235 and
    // 0.05 to 0.0500. The trade count stays a whole number.
    EXPECT_EQ(call("export_results_csv", {{"results", core::Json::array({core::Json(r)})}}),
              header + "50,5,500,40,10,6000,5,1.5,12,58.33,0.1235,0.0103,0.0500,1.2000,2.0000\n");
}

TEST_F(BacktestCommandsTest, ACommandSentDuringASearchWaitsForIt) {
    init();
    // The search stops before its first set until released.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook runs on the search's thread before each set, with the number of sets done so far.
    // It acts at 0 only, because a promise may be set just once and a second set_value() would
    // throw. The shared future is copied into the hook, while entered is held by reference and
    // must outlive the search.
    state_->searches->before_set = [&entered, released](std::uint64_t completed) {
        if (completed != 0) return;
        entered.set_value();
        released.wait();
    };
    auto search = start("run_quick_optimization", core::Json::object());
    auto reached = entered.get_future();
    // Polled: once the search holds, the runtime has nothing to run.
    while (reached.wait_for(std::chrono::seconds(0)) != std::future_status::ready) drain();
    auto count = start("calculate_combinations", {{"params", grid_json(quick_grid())}});
    // Everything the runtime can do is done: the count is parked on the lock.
    drain();
    EXPECT_TRUE(count->empty());
    EXPECT_TRUE(search->empty());
    // The search keeps the optimizer locked for its whole run, not set by set; that is why the
    // count cannot slip in between.
    EXPECT_TRUE(state_->optimizer.is_locked());
    // The lock-free commands still answer meanwhile.
    EXPECT_EQ(call("export_results_csv", {{"results", core::Json::array()}}).get<std::string>().size(), 215u);

    release.set_value();
    wait_for(search);
    wait_for(count);
    ASSERT_EQ(search->size(), 1u);
    ASSERT_EQ(count->size(), 1u);
    EXPECT_EQ(count->front().text, "8640");
    // The hook refers to a local promise of this test, so it is removed before that promise is
    // destroyed.
    state_->searches->before_set = nullptr;
}

TEST_F(BacktestCommandsTest, ASearchRunsBelowThePriorityOfTheAgentsThreads) {
    init();
    add_feed_trade("s1", "MintB", "w1", "buy", 0.5, 1.0, 100, 1000);
    // On Linux a nice value belongs to a thread, so the process id gives that of the main thread,
    // and the hook passes its own thread id to read the search's.
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    std::vector<int> seen;
    state_->searches->before_set = [&seen](std::uint64_t completed) {
        if (completed == 0) seen.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
    };
    ASSERT_TRUE(call("run_quick_optimization").is_array());
    state_->searches->before_set = nullptr;
    ASSERT_EQ(seen.size(), 1u);
    // The search adds 10 to the nice value it starts from, and 19 is the highest there is: a start
    // at 0 gives 10, a start at 12 gives 19 and not 22.
    EXPECT_EQ(seen[0], std::min(own + 10, 19));
}

TEST_F(BacktestCommandsTest, ShutdownStopsASearchBetweenTwoSets) {
    init();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    state_->searches->before_set = [&entered, released](std::uint64_t completed) {
        // Holds the search after five finished sets, so it is stopped with partial results in
        // hand. The reply must still be the stop error and not those five sets.
        if (completed != 5) return;
        entered.set_value();
        released.wait();
    };
    auto search = start("run_quick_optimization", core::Json::object());
    auto reached = entered.get_future();
    while (reached.wait_for(std::chrono::seconds(0)) != std::future_status::ready) drain();
    // Shutdown waits for the search: from a thread of its own here.
    std::thread stopper([this] { state_->searches->stop_all(); });
    while (!state_->searches->stopping()) std::this_thread::yield();
    // Released only once stopping() is true. Any earlier, the search could walk on through its
    // remaining sets before the stop request was made.
    release.set_value();
    stopper.join();
    wait_for(search);
    ASSERT_EQ(search->size(), 1u);
    EXPECT_EQ(search->front(), (CommandReply{false, std::string(SEARCH_STOPPED)}));
    EXPECT_TRUE(progress_.empty());
    // Nothing starts any more.
    EXPECT_EQ(call("run_quick_optimization"), "error: " + std::string(SEARCH_STOPPED));
    state_->searches->before_set = nullptr;
}

TEST_F(BacktestCommandsTest, ASearchWhoseAnswerWouldPassItsLimitIsAnsweredWithAnErrorGivingItsSize) {
    init();
    for (int i = 0; i < 40; ++i) {
        // Counting from 100 keeps the names equally long, so text order equals number order and
        // Mint100 comes first in the answer. Each token gets a buy at 1.0 and one at 1.6 a second
        // later, enough for each set to trade it, as the 40 entries checked below show.
        const std::string mint = "Mint" + std::to_string(100 + i);
        add_feed_trade("a" + std::to_string(i), mint, "w1", "buy", 0.5, 1.0, 100, 1000 + i);
        add_feed_trade("b" + std::to_string(i), mint, "w2", "buy", 0.5, 1.6, 100, 2000 + i);
    }
    // Far below what this search needs: 40 quoted names of seven letters with their commas take
    // almost 400 bytes per set, and over 8640 sets that is more than 3.4 million bytes for the
    // names alone.
    state_->limits.max_answer_bytes = 100'000;
    const core::Json refused = call("run_quick_optimization");
    ASSERT_TRUE(refused.is_string()) << refused.dump().substr(0, 200);
    const std::string text = refused.get<std::string>();
    EXPECT_EQ(text.rfind("error: Optimization too large: its answer would take ", 0), 0u) << text;
    // The agent keeps serving: the same search within the limit answers every
    // set, each with its tokens, in as many bytes as the refusal said.
    state_->limits = SearchLimits{};
    // start() is used because the raw reply text is needed. Parsing it and writing it out again
    // could change its length.
    auto replies = start("run_quick_optimization", core::Json::object());
    wait_for(replies);
    ASSERT_EQ(replies->size(), 1u);
    ASSERT_TRUE(replies->front().ok) << replies->front().text;
    const std::string& answer = replies->front().text;
    // The size named in the refusal must match the real answer to the byte, so a change to how
    // results are written also has to be reflected in how that size is worked out.
    EXPECT_NE(text.find(" MB (" + std::to_string(answer.size()) + " bytes) for its 8640 sets"), std::string::npos)
        << text;
    const auto answered = core::parse_json(answer);
    ASSERT_TRUE(answered && answered->is_array());
    ASSERT_EQ(answered->size(), 8640u);
    EXPECT_EQ((*answered)[0]["tokens_traded"].size(), 40u);
    EXPECT_EQ((*answered)[0]["tokens_traded"][0], "Mint100");
}

TEST_F(BacktestCommandsTest, SimulatesOneConfigurationOverTheStoredTrades) {
    init();
    // These six fields are required. The fields left out are filled in: a bundle threshold of 5, a
    // timeframe of 5000 ms and the ignore flags off, as the first answer shows.
    const core::Json six = {{"entry_score", 60},       {"take_profit_pct", 50},    {"stop_loss_pct", 20},
                            {"min_liquidity_usd", 5000}, {"min_volume_24h", 0}, {"min_buy_sell_ratio", 0}};
    core::Json empty = call("simulate_single_config", {{"config", six}});
    EXPECT_EQ(empty["config"]["bundle_threshold"], 5);
    EXPECT_EQ(empty["config"]["bundle_timeframe_ms"], 5000);
    EXPECT_EQ(empty["config"]["ignore_trailing_stop"], false);
    EXPECT_EQ(empty["summary"]["total_trades"], 0);
    EXPECT_EQ(empty["summary"]["profit_factor"], 0.0);
    EXPECT_EQ(empty["trades"], core::Json::array());
    EXPECT_EQ(empty["tokens_traded"], core::Json::array());

    // Token B: a fallback entry at 1.0 and a take profit at 1.6; token A: one
    // buy too small for an entry.
    add_feed_trade("s1", "MintB", "w1", "buy", 0.5, 1.0, 100, 1000);
    add_feed_trade("s2", "MintB", "w2", "buy", 0.5, 1.6, 100, 2000, 70.0);
    add_feed_trade("s3", "MintA", "w3", "buy", 0.001, 1.0, 100, 1500);
    // Every simulation of one optimiser replays its first load: trades stored
    // since are not read until init_optimizer (the page shown again, or its
    // Refresh) loads anew; the answer says how many it read, and when.
    const auto unix_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    core::Json stale = call("simulate_single_config", {{"config", six}});
    EXPECT_EQ(stale["summary"]["total_trades"], 0);
    EXPECT_EQ(stale["history"]["transactions"], 0);
    EXPECT_EQ(stale["history"]["loaded_at"], empty["history"]["loaded_at"]);
    // Taken between the two loads, so it bounds both: the first load is no later and the second no
    // earlier. The comparisons allow equality, since both can fall within the same millisecond.
    const std::int64_t before_refresh = unix_ms();
    EXPECT_LE(empty["history"]["loaded_at"].get<std::int64_t>(), before_refresh);
    init();
    const core::Json fresh = call("simulate_single_config", {{"config", six}});
    EXPECT_EQ(fresh["history"]["transactions"], 3);
    EXPECT_GE(fresh["history"]["loaded_at"].get<std::int64_t>(), before_refresh);
    EXPECT_LE(fresh["history"]["loaded_at"].get<std::int64_t>(), unix_ms());
    const std::string text = [&] {
        auto replies = start("simulate_single_config", {{"config", six}});
        wait_for(replies);
        return replies->front().text;
    }();
    // These checks read the raw text to pin the key order, which is alphabetical, and the number
    // format, such as 0.0 for a whole double. The hold time is 2000 - 1000 = 1000 ms.
    EXPECT_EQ(text.substr(0, 11), R"({"config":{)");
    EXPECT_NE(text.find(R"("summary":{"average_hold_time_ms":1000,"average_loss":0.0,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("tokens_traded":["MintB"],"trades":[{"entry_price":1.0,"entry_timestamp":1000,)"
                        R"("exit_price":1.6,"exit_reason":"take_profit","exit_timestamp":2000,"index":0,"mint":"MintB",)"),
              std::string::npos)
        << text;
    auto answer = core::parse_json(text);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["summary"]["winning_trades"], 1);
    // Take profit is set at 50 percent, so the trade at 1.6 triggers it, and the exit is booked at
    // 1.6 and not at the 1.5 threshold. The 0.06 equals 60 percent on a stake of 0.1.
    EXPECT_NEAR((*answer)["summary"]["total_pnl"].get<double>(), 0.06, 1e-12);

    // Several required fields are missing here; the message names the first one after entry_score.
    EXPECT_EQ(call("simulate_single_config", {{"config", {{"entry_score", 60}}}}),
              "error: invalid args `config` for command `simulate_single_config`: missing field `take_profit_pct`");
}

TEST_F(BacktestCommandsTest, LoadsTheStoreChunkByChunkIntoTheSameHistory) {
    // Two tokens, one with two trades at the same time (the signature orders them).
    add_feed_trade("s1", "MintB", "w1", "buy", 0.5, 1.0, 100, 1000);
    add_feed_trade("s3", "MintB", "w2", "sell", 0.2, 1.6, 100, 2000);
    add_feed_trade("s2", "MintB", "w1", "buy", 0.3, 1.5, 100, 2000, 70.0);
    add_feed_trade("s4", "MintA", "w3", "buy", 0.001, 1.0, 100, 1500);
    add_feed_trade("s5", "MintC", "w3", "buy", 0.4, 2.0, 100, 1200);
    // The reference load: 1000 is far more than the five stored rows, so nothing is split.
    auto whole = run(load_history(*pool_, 1000));
    ASSERT_TRUE(whole) << whole.error();
    // Size 1 separates the trades of MintB, including the two that share a timestamp, so a token
    // has to be joined up again across chunks. Size 5 equals the number of stored rows.
    for (const std::int64_t chunk : {1, 2, 3, 4, 5}) {
        auto chunked = run(load_history(*pool_, chunk));
        ASSERT_TRUE(chunked) << chunked.error();
        ASSERT_EQ(chunked->tokens().size(), 3u) << chunk;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& a = whole->tokens()[i];
            const auto& b = chunked->tokens()[i];
            EXPECT_EQ(a.mint, b.mint);
            EXPECT_EQ(a.traders, b.traders);
            EXPECT_EQ(a.volume, b.volume);
            ASSERT_EQ(a.trades.size(), b.trades.size()) << chunk << " " << a.mint;
            for (std::size_t j = 0; j < a.trades.size(); ++j) {
                EXPECT_EQ(a.trades[j].price, b.trades[j].price);
                EXPECT_EQ(a.trades[j].trader, b.trades[j].trader);
            }
        }
    }
    // Tokens are ordered by mint and not by first trade: MintB was stored first and has the
    // earliest trade, yet MintA comes before it.
    EXPECT_EQ(whole->tokens()[1].mint, "MintB");
    EXPECT_EQ(whole->tokens()[1].trades[1].price, 1.5);  // s2 before s3 at 2,000 ms
    // Distinct traders are counted, not trades: w1 trades twice in MintB and w2 once.
    EXPECT_EQ(whole->tokens()[1].traders, 2u);
}

TEST_F(BacktestCommandsTest, RealTradesOfAMintOldestFirstWithItsMintBound) {
    init();
    // The address is checked before anything is looked up, so text with quotes and text that is
    // too short get the same error. A well-formed mint without trades is no error and gives an
    // empty list.
    EXPECT_EQ(call("get_real_trades_for_token", {{"mint", "x' OR '1'='1"}}), "error: Invalid mint address");
    EXPECT_EQ(call("get_real_trades_for_token", {{"mint", "abc"}}), "error: Invalid mint address");
    EXPECT_EQ(call("get_real_trades_for_token", {{"mint", kMint}}), core::Json::array());

    // The newer trade is inserted first, so the order of the answer must come from open_date. The
    // older one is still open, with no sell price, close date or reason, and has a zero amount
    // beside a non-zero realized_pnl.
    side().exec(std::string("INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date, "
                            "close_date, status, mode, realized_pnl, close_reason) VALUES "
                            "('t2', '") + kMint + "', 'SYM', 'Name', 0.5, 2.0, 3.0, 2000, 3000, 'closed', 'real', "
                            "0.25, 'Take Profit'),"
                            "('t1', '" + kMint + "', 'SYM', 'Name', 0.0, 1.0, NULL, 1000, NULL, 'open', "
                            "'simulation', 0.7, NULL)");
    const core::Json trades = call("get_real_trades_for_token", {{"mint", kMint}});
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0]["id"], "t1");
    EXPECT_TRUE(trades[0]["sell_price"].is_null());
    EXPECT_TRUE(trades[0]["close_date"].is_null());
    // With an amount of 0 there is nothing to divide the profit by, and the percentage is 0.0 in
    // spite of the stored 0.7.
    EXPECT_EQ(trades[0]["realized_pnl_pct"], 0.0);
    // This row is stored with mode 'simulation', so the flag does not follow the mode column.
    EXPECT_EQ(trades[0]["is_real"], true);
    // 0.25 gained on 0.5 is 50 percent; the price move from 2.0 to 3.0 gives the same figure.
    EXPECT_EQ(trades[1]["realized_pnl_pct"], 50.0);
    EXPECT_EQ(trades[1]["exit_reason"], "Take Profit");
    EXPECT_EQ(trades[1]["open_date"], 2000);
    EXPECT_EQ(trades[1].size(), 15u);
}

// Checks the shape of the answer and not its values: which sections are there, a few of their keys
// and the 16 fields of the global part. A field added to or dropped from that part means changing
// the count.
TEST_F(BacktestCommandsTest, ActiveStrategyConfigFromTheStoredSettings) {
    init();
    const core::Json config = call("get_active_strategy_config");
    ASSERT_TRUE(config.is_object()) << config;
    EXPECT_TRUE(config["strategy_name"].is_string());
    EXPECT_EQ(config["global"].size(), 16u);
    EXPECT_TRUE(config["global"]["take_profit"].contains("sell_all_at_pct"));
    EXPECT_TRUE(config["strategy"].contains("entry_threshold"));
    EXPECT_TRUE(config["strategy"].contains("custom_params"));
}

}  // namespace
}  // namespace vexarin::backtest::test
