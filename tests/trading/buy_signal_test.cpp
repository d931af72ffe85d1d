#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "strategy/rug_anticipator.hpp"
#include "support/trading_config_fake.hpp"
#include "trading/buy_signal.hpp"
#include "trading/trading_fixture.hpp"

namespace vexarin::trading::test {
namespace {

using core::Json;
using core::Result;
using core::Status;
using TradeList = std::vector<model::TradeRecord>;

// Longer than eight characters on purpose of the checks below: messages show only the start,
// "MintAAAA", while trades and orders are matched by the full mint.
constexpr const char* kMint = "MintAAAAbbbbccccdddd";

// Every neighbour of the pipeline as a stand-in that records being asked.
struct Neighbours {
    model::TradingConfiguration config;
    // When set, loading the configuration fails with this text and the pipeline has to turn to the
    // fallback.
    std::optional<std::string> config_error;
    Result<strategy::BuyDecision> decision = strategy::BuyDecision{true, std::nullopt, std::nullopt};
    Result<TradeList> open = TradeList{};
    Result<TradeList> token_trades = TradeList{};
    // Left empty, the analysis answers with a default verdict, which does not block.
    std::optional<Result<RugVerdict>> rug;
    Result<double> available = 10.0;
    Status buy = Status::success();

    // Calls in the order they arrive. Events are kept apart, so emitting one does not show up
    // here.
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<BuyOrder> orders;

    // Limits that a 0.1 SOL buy with no open trades stays well inside. Tests lower one of them, or
    // raise the holdings, to provoke a single refusal.
    Neighbours() {
        config.global.max_concurrent_trades = 3;
        config.global.max_trades_per_token = 1;
        config.global.buy_amount_sol = 0.1;
        config.global.max_total_sol_at_risk = 5.0;
        config.global.max_age_minutes = 10.0;
    }

    // The callbacks keep a pointer to this object and read its fields when called. It must
    // therefore outlive the services and stay where it is, and a field changed after this call
    // still takes effect.
    BuySignalServices services(const SharedConfig& fallback, core::Clock& clock) {
        BuySignalServices s;
        // A coroutine lambda reaches its captures through the closure object, so the services that
        // hold these lambdas must live until the pipeline has finished.
        s.trading_config = vexarin::testing::fresh_config([this]() -> core::Task<Result<model::TradingConfiguration>> {
            asked.push_back("config");
            if (config_error) co_return core::make_error(*config_error);
            co_return config;
        });
        s.config = fallback;
        s.should_buy = [this](const model::LiveTokenData&) -> core::Task<Result<strategy::BuyDecision>> {
            asked.push_back("strategy");
            co_return decision;
        };
        s.open_trades = [this]() -> core::Task<Result<TradeList>> {
            asked.push_back("open trades");
            co_return open;
        };
        s.trades_for_token = [this](std::string) -> core::Task<Result<TradeList>> {
            asked.push_back("token trades");
            co_return token_trades;
        };
        s.analyze_rug = [this](std::string) -> core::Task<Result<RugVerdict>> {
            asked.push_back("rug");
            co_return rug.value_or(RugVerdict{});
        };
        s.available_sol = [this]() -> core::Task<Result<double>> {
            asked.push_back("balance");
            co_return available;
        };
        s.emit = [this](std::string_view event, const Json& payload) {
            events.emplace_back(std::string(event), payload);
            return Status::success();
        };
        s.execute_buy = [this](BuyOrder order) -> core::Task<Status> {
            asked.push_back("buy");
            // The order is stored before the prepared status is returned, so a buy that fails is
            // still counted as attempted.
            orders.push_back(std::move(order));
            co_return buy;
        };
        // Time stands still at kNow for age checks, so a test sets an age by subtracting from
        // kNow. Waiting goes through the separate virtual clock.
        s.now_millis = [] { return kNow; };
        s.clock = &clock;
        return s;
    }
};

class BuySignalTest : public ::testing::Test {
protected:
    Status run_pipeline(model::LiveTokenData candidate) {
        // Built anew for each run and kept in a local, so it is still alive while the coroutine is
        // driven to its end.
        BuySignalServices services = n.services(fallback, rt.clock);
        return rt.run(process_buy_signal(services, std::move(candidate)));
    }

    VirtualRuntime rt;
    Neighbours n;
    // Starts as a default configuration and matters only in tests where the cache load fails.
    SharedConfig fallback = std::make_shared<core::Mutex<model::TradingConfiguration>>();
};

// Each refusal in pipeline order: what it asked before stopping, what it said.
struct RefusalCase {
    const char* name;
    std::function<void(Neighbours&, model::LiveTokenData&)> arrange;
    std::vector<std::string> asked;
    std::vector<std::string> console;   // standard-output lines, exactly
    std::vector<std::string> warnings;  // fragments of warning lines
};

TEST_F(BuySignalTest, EachCheckRefusesInItsOrderWithItsText) {
    // The configuration is asked for twice: once for the first checks and again for the limits,
    // after the open trades are read. Dropping or moving either read changes this list and so
    // fails the later cases.
    const std::vector<std::string> through_limits = {"config", "strategy", "open trades", "config"};
    auto plus = [&](std::vector<std::string> tail) {
        auto all = through_limits;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<RefusalCase> cases = {
        {"trading switch off", [](Neighbours& n, auto&) { n.config.global.trading_enabled = false; }, {"config"},
         {"🚫 MintAAAA - Auto Trading DISABLED"}, {}},
        {"score just below the floor", [](Neighbours&, auto& t) { t.comprehensive_score = 19.99; }, {"config"}, {}, {}},
        {"a score that is no number", [](Neighbours&, auto& t) { t.comprehensive_score = std::nan(""); }, {"config"}, {},
         {}},
        {"data one millisecond too old",
         [](Neighbours& n, auto& t) {
             n.config.global.max_age_minutes = 1.0;
             // 60,001 ms is just over the one-minute limit, yet both figures print as 1.0m because
             // the message rounds to one decimal.
             t.last_transaction = kNow - 60'001;
         },
         {"config"}, {"🚫 MintAAAA - Data too old (1.0m > 1.0m)"}, {}},
        {"the strategy says no", [](Neighbours& n, auto&) { n.decision = strategy::BuyDecision{}; },
         {"config", "strategy"}, {}, {}},
        {"as many open trades as allowed",
         [](Neighbours& n, auto&) {
             // Three open trades meet the limit of three: reaching it already refuses. They belong
             // to other mints, so the per-token limit is not what stops this.
             n.open = TradeList{open_trade("A", 0.1), open_trade("B", 0.1), open_trade("C", 0.1)};
         },
         through_limits, {}, {}},
        {"SOL at risk over the limit",
         [](Neighbours& n, auto&) {
             n.config.global.max_total_sol_at_risk = 0.3;
             // The planned buy counts too: 0.1 + 0.2 already open plus 0.1 makes 0.4, over the
             // limit of 0.3.
             n.open = TradeList{open_trade("A", 0.1), open_trade("B", 0.2)};
         },
         through_limits, {}, {"🚫 [BUY-BLOCKED] Token MintAAAA: SOL risk limit exceeded (0.30 + 0.10 > 0.30)"}},
        {"no trade per token allowed", [](Neighbours& n, auto&) { n.config.global.max_trades_per_token = 0; },
         through_limits, {}, {"🚫 [BUY-BLOCKED] Token MintAAAA: Max trades per token reached (0/0)"}},
        {"already an open trade of the token",
         [](Neighbours& n, auto&) { n.open = TradeList{open_trade(kMint, 0.1)}; }, through_limits, {},
         {"Max trades per token reached (1/1)"}},
        {"buy once only with a closed trade of the token",
         [](Neighbours& n, auto&) {
             // This switch is what causes the read of the token's trades; cases without it go from
             // the limits straight to the rug analysis. The open list stays empty, so only the
             // closed trade can refuse.
             n.config.global.buy_once_only = true;
             auto closed = open_trade(kMint, 0.1);
             closed.status = model::TradeStatus::closed;
             n.token_trades = TradeList{closed};
         },
         plus({"token trades"}), {},
         {"🔒 [BUY-BLOCKED] Token MintAAAA: Buy Once Only enabled - already traded this token before"}},
        {"rug score 75", [](Neighbours& n, auto&) { n.rug = RugVerdict{75.0, {"dev sold", "wash trading"}}; },
         plus({"rug"}),
         {"🚨🚫 [RUG-BLOCKED] Token MintAAAA - HIGH RISK DETECTED (Score: 75)", "   Reasons: dev sold, wash trading"},
         {}},
        {"rug score 85", [](Neighbours& n, auto&) { n.rug = RugVerdict{85.0, {"liquidity pulled"}}; }, plus({"rug"}),
         {"🚨🚫 [RUG-BLOCKED] Token MintAAAA - CONFIRMED RUG DETECTED (Score: 85)", "   Reasons: liquidity pulled"}, {}},
        {"balance below the buy and its fees", [](Neighbours& n, auto&) { n.available = 0.1004; },
         plus({"rug", "balance"}), {},
         {"🚨 [BUY-ENGINE] SECURITY BLOCK: Insufficient balance for safe trading. Required: 0.100500 SOL (trade + "
          "fees), Available: 0.100400 SOL"}},
        {"a 5 SOL buy on 5.01 SOL",
         [](Neighbours& n, auto&) {
             // The required sum adds 0.5 % here: 5.0 + 0.025 = 5.025. A balance of 5.01 covers the
             // trade but not its fees.
             n.config.global.buy_amount_sol = 5.0;
             n.available = 5.01;
         },
         plus({"rug", "balance"}), {},
         {"🚨 [BUY-ENGINE] SECURITY BLOCK: Insufficient balance for safe trading. Required: 5.025000 SOL (trade + "
          "fees), Available: 5.010000 SOL"}},
        {"a real 5 SOL buy on 5.003 SOL",
         [](Neighbours& n, auto&) {
             // Real mode asks for a smaller margin, 0.005005 SOL on 5 SOL instead of 0.025. The
             // balance of 5.003 lies between the bare amount and that sum, so it still refuses.
             n.config.global.trading_mode = "real";
             n.config.global.buy_amount_sol = 5.0;
             n.available = 5.003;
         },
         plus({"rug", "balance"}), {},
         {"🚨 [BUY-ENGINE] SECURITY BLOCK: Insufficient balance for safe trading. Required: 5.005005 SOL (trade + "
          "fees), Available: 5.003000 SOL"}},
        {"no balance manager",
         [](Neighbours& n, auto&) { n.available = Result<double>::failure("Balance manager not available"); },
         plus({"rug", "balance"}), {}, {"⚠️ [BUY-ENGINE] Could not check balance: Balance manager not available"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log, orders and settings of the previous case. It has to come before arrange,
        // whose changes it would otherwise wipe out.
        n = Neighbours{};
        auto candidate = token(kMint, 50.0);
        c.arrange(n, candidate);
        // Both captures must exist before the run, or the lines it writes are missed.
        ConsoleCapture console;
        core::LogCapture log;
        // A refusal is an ordinary outcome, so the status is success even though nothing was
        // bought.
        EXPECT_TRUE(run_pipeline(candidate));
        EXPECT_EQ(n.asked, c.asked);
        EXPECT_EQ(console.lines(), c.console);
        // Looks only for the listed fragments: an extra warning, or one in a case with an empty
        // list, goes unnoticed. The console lines above are compared in full.
        for (const auto& warning : c.warnings) EXPECT_TRUE(log.contains(warning)) << warning;
        EXPECT_TRUE(n.orders.empty());
    }
}

TEST_F(BuySignalTest, ACandidateThatPassesEverythingIsBoughtWithTheStrategysData) {
    // Three candles come with the approval so that the test can follow them into the order, where
    // their count is checked.
    strategy::BuyDecision approved{true, std::vector<model::OHLCVData>(3), std::nullopt};
    n.decision = approved;
    // 45 falls in the band from 40 up to 70, which prints a warning and goes on to the balance
    // check.
    n.rug = RugVerdict{45.0, {"young token"}};  // a warning only
    ConsoleCapture console;
    core::LogCapture log;
    // 600,000 ms is exactly the ten minutes allowed, and 20.0 is exactly the lowest score
    // accepted.
    EXPECT_TRUE(run_pipeline(token(kMint, 20.0, kNow - 600'000)));  // the floor and the age limit themselves pass
    EXPECT_EQ(n.asked, (std::vector<std::string>{"config", "strategy", "open trades", "config", "rug", "balance", "buy"}));
    // Ends the test if no order arrived, since the next lines index the first one.
    ASSERT_EQ(n.orders.size(), 1u);
    EXPECT_EQ(n.orders[0].token.mint, kMint);
    ASSERT_TRUE(n.orders[0].candles);
    EXPECT_EQ(n.orders[0].candles->size(), 3u);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "⚠️ [RUG-WARNING] Token MintAAAA - Suspicious activity (Score: 45), proceeding with caution",
                  "   Reasons: young token",
                  "✅ [BUY-ENGINE] Balance check passed: 10.000000 SOL available (required: 0.100500 SOL)"}));
    EXPECT_TRUE(log.contains("🎯 [BUY-APPROVED] Token MintAAAA passed ALL criteria! Proceeding with trade execution..."));
}

// Failures to read the strategy, the open trades or the buy itself come back as errors with their
// text unchanged. A failed buy-once read or rug analysis does not stop the pipeline, and the
// purchase goes ahead.
TEST_F(BuySignalTest, FailuresThatEndThePipelineAndThoseThatDoNot) {
    struct Case {
        const char* name;
        std::function<void(Neighbours&)> arrange;
        std::optional<std::string> error;  // none: success
        // Means that the buy was attempted, not that it succeeded: "Swap failed" has an error and
        // an order.
        bool bought;
    };
    const std::vector<Case> cases = {
        {"strategy fails", [](Neighbours& n) { n.decision = Result<strategy::BuyDecision>::failure("no candles"); },
         "no candles", false},
        {"open trades unreadable", [](Neighbours& n) { n.open = Result<TradeList>::failure("Database pool disconnected"); },
         "Database pool disconnected", false},
        {"buy execution fails", [](Neighbours& n) { n.buy = Status::failure("Swap failed"); }, "Swap failed", true},
        {"buy-once read fails",
         [](Neighbours& n) {
             // Without this switch the token's trades would not be read, and the prepared failure
             // would never be met.
             n.config.global.buy_once_only = true;
             n.token_trades = Result<TradeList>::failure("Database operation failed");
         },
         std::nullopt, true},
        {"rug analysis fails", [](Neighbours& n) { n.rug = Result<RugVerdict>::failure("no trades"); }, std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        n = Neighbours{};
        c.arrange(n);
        auto outcome = run_pipeline(token(kMint, 50.0));
        if (c.error) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), *c.error);
        } else {
            EXPECT_TRUE(outcome);
        }
        EXPECT_EQ(n.orders.size(), c.bought ? 1u : 0u);
    }
}

TEST_F(BuySignalTest, BalanceRefusalsAnnounceThemselvesToThePage) {
    n.available = 0.1004;
    ASSERT_TRUE(run_pipeline(token(kMint, 50.0)));
    ASSERT_EQ(n.events.size(), 1u);
    EXPECT_EQ(n.events[0].first, "insufficient-balance-error");
    const Json& low = n.events[0].second;
    // Fixes the number of keys, so a field added to or dropped from the payload fails here even if
    // the values checked below are intact.
    EXPECT_EQ(low.size(), 7u);
    // The required sum is computed, 0.1 plus 0.5 %, so a tiny rounding difference is allowed.
    EXPECT_NEAR(low.at("required_balance").get<double>(), 0.1005, 1e-12);
    EXPECT_DOUBLE_EQ(low.at("available_balance").get<double>(), 0.1004);
    EXPECT_DOUBLE_EQ(low.at("trade_amount").get<double>(), 0.1);
    EXPECT_EQ(low.at("token_mint"), kMint);
    EXPECT_EQ(low.at("token_symbol"), "SYM");
    EXPECT_EQ(low.at("timestamp"), kNow);

    // Also empties the recorded events, which is why one event is expected again.
    n = Neighbours{};
    n.available = Result<double>::failure("Balance manager not available");
    ASSERT_TRUE(run_pipeline(token(kMint, 50.0)));
    ASSERT_EQ(n.events.size(), 1u);
    const Json& unreadable = n.events[0].second;
    // Compared as a whole: with no balance to report, this payload carries the reason and a
    // message instead of the required and available sums.
    EXPECT_EQ(unreadable, (Json{{"error", "Balance manager not available"},
                                {"message", "Could not verify wallet balance. Trading blocked for safety."},
                                {"timestamp", kNow},
                                {"trade_amount", 0.1}}));
}

TEST_F(BuySignalTest, AFailingCacheFallsBackToTheEnginesOwnConfiguration) {
    n.config_error = "Database pool not available";
    {
        // The guard lives only in this block. Still held during the run, it would make the
        // pipeline wait for the lock and give up, as in the next test.
        auto guard = fallback->try_lock();
        ASSERT_TRUE(guard);
        (*guard)->global.trading_enabled = false;
    }
    ConsoleCapture console;
    core::LogCapture log;
    EXPECT_TRUE(run_pipeline(token(kMint, 50.0)));
    EXPECT_TRUE(log.contains("Failed to load config from cache, using cached: Database pool not available"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"🚫 MintAAAA - Auto Trading DISABLED"});
}

TEST_F(BuySignalTest, ABusyFallbackConfigurationRefusesAfterOneSecond) {
    n.config_error = "Database pool not available";
    // Kept to the end of the test, so the pipeline never obtains the lock and has to run into its
    // timeout.
    auto held = fallback->try_lock();
    ASSERT_TRUE(held);
    core::LogCapture log;
    BuySignalServices services = n.services(fallback, rt.clock);
    // Spawned rather than run to completion, so that the test can move the clock itself and look
    // at the task in between.
    auto outcome = rt.spawn(process_buy_signal(services, token(kMint, 50.0)));
    // Pins the limit from both sides: still waiting at 999 ms, finished at 1,000 ms.
    rt.clock.run_for(rt.io, std::chrono::milliseconds(999));
    EXPECT_TRUE(outcome->pending());
    rt.clock.run_for(rt.io, std::chrono::milliseconds(1));
    ASSERT_TRUE(outcome->finished());
    // Giving up on the lock counts as a refusal, so the status is success and the strategy is not
    // consulted.
    EXPECT_TRUE(*outcome->value);
    EXPECT_TRUE(log.contains("DEADLOCK PREVENTED: Config fallback lock timeout in meets_buy_criteria"));
    EXPECT_EQ(n.asked, std::vector<std::string>{"config"});
}

TEST_F(BuySignalTest, TheScansOneConfigurationDecidesWithoutAskingTheCache) {
    // A separate copy, so the configuration behind the cache keeps its limit of 5.0 SOL. Had the
    // pipeline read that one, 0.00 + 0.10 would have passed.
    auto snapshot = std::make_shared<model::TradingConfiguration>(n.config);
    snapshot->global.max_total_sol_at_risk = 0.05;  // below one buy: blocked by the risk limit
    BuySignalServices services = n.services(fallback, rt.clock);
    services.scan_config = snapshot;
    core::LogCapture log;
    EXPECT_TRUE(rt.run(process_buy_signal(services, token(kMint, 50.0))));
    // Neither of the two configuration reads takes place: the snapshot serves the first checks and
    // the limits alike.
    EXPECT_EQ(n.asked, (std::vector<std::string>{"strategy", "open trades"}));
    EXPECT_TRUE(log.contains("SOL risk limit exceeded (0.00 + 0.10 > 0.05)"));
    EXPECT_TRUE(n.orders.empty());
}

TEST(RugBands, ScoresFallIntoTheirBands) {
    using strategy::RugVerdict;
    // The edges belong to the higher band: 40 is already suspicious, 70 high risk and 80 a
    // confirmed rug, with values just below them staying in the lower one. Inside this test
    // RugVerdict is the strategy's set of bands; elsewhere in the file the name means the struct
    // of score and reasons.
    const std::vector<std::pair<double, RugVerdict>> table = {
        {0.0, RugVerdict::clean},          {39.99, RugVerdict::clean},     {40.0, RugVerdict::suspicious},
        {69.99, RugVerdict::suspicious},   {70.0, RugVerdict::high_risk},  {79.99, RugVerdict::high_risk},
        {80.0, RugVerdict::confirmed_rug}, {100.0, RugVerdict::confirmed_rug},
    };
    for (const auto& [score, band] : table) EXPECT_EQ(strategy::rug_verdict(score), band) << score;
}

}  // namespace
}  // namespace vexarin::trading::test
