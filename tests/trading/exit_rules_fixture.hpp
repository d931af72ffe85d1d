// The exit rules on a real pool over a temporary database: trades put in by
// SQL, the token cache, the configuration, the fee simulation, the balance
// report and the notice as test-owned stand-ins, the front end's events
// recorded, and the console lines captured. Each trade gets an id of its own:
// the peak store is process-wide.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/mem_cache.hpp"
#include "core/json.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "strategy/strategy_fixture.hpp"
#include "strategy/strategy_manager.hpp"
#include "support/trading_config_fake.hpp"
#include "trades/neighbour_fakes.hpp"
#include "trading/exit_rules.hpp"

namespace vexarin::trading::test {

using strategy::test::ConsoleCapture;
using database_pool::test::Columns;
using database_pool::test::put_trade;

// The trade a test puts in: an open simulation trade of MintA bought for
// 1 SOL at 0.5 SOL per token, 2 tokens, selling all at once.
struct TradeSetup {
    // Tests pick cache prices against this value: the change is (price / 0.5 - 1) * 100, so 0.4
    // gives -20 % and 0.7 gives +40 %.
    double buy_price = 0.5;
    double amount_sol = 1.0;
    double tokens = 2.0;            // bought and still held
    // Empty means the trade still holds all of tokens. A set 0.0 is kept as zero, which is how a
    // test gets a trade with nothing left to sell.
    std::optional<double> remaining;  // held, when it differs
    std::string status = "open";
    std::string mode = "simulation";
    std::string take_profit_mode = "sell_all";
    std::string steps_json = "[]";
    bool is_auto = true;
    bool auto_sell_forbidden = false;
    // The peak gain the trade starts with, in percent. The trailing stop can then be armed by the
    // row alone, without an earlier check at a higher price.
    double max_change_pct = 0.0;
};

struct ClosedReport {
    std::string trade_id;
    double realized_pnl = 0.0;
    double amount_sol = 0.0;
};

class ExitRulesTest : public database_pool::test::PoolTest {
protected:
    static constexpr std::int64_t kNowMs = 1'767'225'600'000;

    void SetUp() override {
        PoolTest::SetUp();
        // A failed ASSERT in the base class only leaves the base's own SetUp, so without this test
        // the lines below would go on with a pool that may not be there.
        if (HasFatalFailure()) return;
        neighbours_.pool = pool_;
        // With a retrace of 20 %, a peak of 40 % puts the trailing threshold at 40 * 0.8 = 32 %.
        // Protection raises the threshold only when it is higher, and a peak must exceed 20 % to
        // arm the stop at all.
        config_.global.stop_loss_pct = 20.0;
        config_.global.trailing_stop_enabled = true;
        config_.global.trailing_retrace_pct = 20.0;
        config_.global.min_trailing_protection = 5.0;
        config_.global.min_profit_for_trailing = 20.0;
        config_.global.slippage_percentage = 1.0;
        config_.active_strategy = "momentum";
        strategies_ = std::make_shared<strategy::StrategyManager>(pool_, [] { return kNowMs; });
        ASSERT_TRUE(strategies_->initialize_from_config(config_));
    }
    void TearDown() override {
        neighbours_.pool.reset();
        PoolTest::TearDown();
    }

    // A new trade; its id.
    std::string put(const TradeSetup& t) {
        // Static, because gtest builds a new fixture object for each test: a member would start
        // again at er-0 and reuse ids within the process.
        static std::atomic<int> next{0};
        const std::string id = "er-" + std::to_string(next++);
        put_trade(side(), id,
                  Columns{{"buy_price", t.buy_price},
                          {"amount_sol", t.amount_sol},
                          {"status", t.status},
                          {"mode", t.mode},
                          {"take_profit_mode", t.take_profit_mode},
                          {"steps_json", t.steps_json},
                          {"original_token_amount", t.tokens},
                          {"remaining_token_amount", t.remaining.value_or(t.tokens)},
                          {"auto", std::int64_t{t.is_auto ? 1 : 0}},
                          {"auto_sell_forbidden", std::int64_t{t.auto_sell_forbidden ? 1 : 0}},
                          {"max_change_pct", t.max_change_pct}});
        // The row was written through side(), not through the pool, so answers the pool had cached
        // before could hide it.
        database_pool::test::forget_cached_answers(*pool_);
        return id;
    }

    // Replaces the whole cached token, momentum included. The default momentum of 0.0 is below the
    // strategy's limit of 5, so a strategy check on an automatic trade sells unless a test passes
    // more.
    void price(double p, double momentum = 0.0) {
        model::LiveTokenData token;
        token.mint = "MintA";
        token.symbol = "FROG";
        token.current_price = p;
        token.momentum_score = momentum;
        tokens_["MintA"] = token;
    }

    SellEngineServicesPtr services() {
        auto s = std::make_shared<SellEngineServices>();
        s->runtime.pool = [this] { return pool_; };
        s->runtime.app_handle = [this] { return app_; };
        s->runtime.executor = io_.get_executor();
        s->runtime.clock = &clock_;
        s->runtime.now_millis = [] { return kNowMs; };
        s->neighbours = neighbours_.make();
        // Must follow make(), whose assignment to neighbours would replace this recorder.
        s->neighbours.events.emit_closed_trade = [this](trades::AppHandlePtr,
                                                         model::TradeRecord t) -> core::Task<core::Status> {
            std::lock_guard lock(mutex_);
            closed_trade_events_.push_back(std::move(t));
            co_return core::Status::success();
        };
        s->trading_config = vexarin::testing::fresh_config(
            [this]() -> core::Task<core::Result<model::TradingConfiguration>> {
            // With an error set, the engine has no configuration to read and falls back to its
            // stop loss of 15 %.
            if (config_error_) co_return core::Result<model::TradingConfiguration>::failure(*config_error_);
            co_return config_;
        });
        s->cached_token = [this](const std::string& mint) -> std::optional<model::LiveTokenData> {
            auto it = tokens_.find(mint);
            if (it == tokens_.end()) return std::nullopt;
            return it->second;
        };
        s->simulate_sell_fees = [this](SellFeeRequest request) -> core::Task<core::Result<fees::PricedSwapFees>> {
            // Recorded before the outcome is chosen, so a refused simulation still counts as one
            // request.
            fee_requests_.push_back(request);
            // On this failure the engine uses its estimate: 600 tokens at 0.6 with 1 % + 5 %
            // slippage bring 600 * 0.6 * 0.94 = 338.4 SOL.
            if (!simulated_fees_) co_return core::Result<fees::PricedSwapFees>::failure("simulation refused");
            co_return *simulated_fees_;
        };
        s->trade_closed = [this](std::string id, double realized, double amount) -> core::Task<void> {
            std::lock_guard lock(mutex_);
            closed_reports_.push_back({std::move(id), realized, amount});
            co_return;
        };
        s->send_trade_notification = [this](std::string id) -> core::Task<core::Status> {
            std::lock_guard lock(mutex_);
            notices_.push_back(std::move(id));
            co_return core::Status::success();
        };
        return s;
    }

    // Each engine gets newly built services, but they all record into this fixture's lists, so
    // results add up over several checks.
    IndividualSellEngine engine(const std::string& id) {
        IndividualSellEngine e;
        e.trade_id = id;
        e.pool = pool_;
        e.strategy_manager = strategies_;
        e.services = services();
        return e;
    }

    // One evaluation, then whatever it left detached (the notice, the
    // announcements) until nothing is ready.
    core::Status check(const std::string& id, bool strategy_check = false, std::uint64_t check_count = 1) {
        IndividualSellEngine e = engine(id);
        // The rules change this value by reference. It is carried over to the next check, as a
        // caller that checks repeatedly would do.
        double last_reported = last_reported_;
        auto status = run(check_sell_conditions(e, app_, check_count, clock_.now(), last_reported, strategy_check));
        last_reported_ = last_reported;
        core::VirtualClock::run_ready(io_);
        return status;
    }

    // Reads the trade from the database, not from a cached answer. ASSERT cannot be used in a
    // function that returns a value, so a failed read marks the test as failed and yields a
    // default record.
    model::TradeRecord stored(const std::string& id) {
        database_pool::test::forget_cached_answers(*pool_);
        auto read = run(pool_->request(database_pool::GetTradeById{id}));
        EXPECT_TRUE(read && *read) << (read ? "not found" : read.error());
        return read && *read ? **read : model::TradeRecord{};
    }

    // The trade store's money rule on a stored trade.
    static void expect_money_rule(const model::TradeRecord& t) {
        double sold_tokens = 0.0;
        for (const auto& step : t.steps) {
            // Pending and cancelled steps sold nothing. For two executed steps of 600 and 400
            // tokens the sum is 1000, which may not exceed the original amount beyond rounding.
            if (step.status == model::StepStatus::executed) sold_tokens += step.sell_token_amount.value_or(0.0);
        }
        EXPECT_LE(sold_tokens, t.original_token_amount * (1 + 1e-9)) << t.id;
        if (t.status == model::TradeStatus::closed) {
            // For 1 SOL paid, 0.47 SOL received and 0.004 SOL of fees, the realised P&L is -0.53
            // and the net P&L -0.534.
            EXPECT_NEAR(t.realized_pnl, t.total_sold_sol - t.amount_sol, 1e-9) << t.id;
            EXPECT_NEAR(t.net_pnl, t.realized_pnl - t.total_fees_sol, 1e-9) << t.id;
            EXPECT_DOUBLE_EQ(t.remaining_token_amount, 0.0) << t.id;
        }
    }

    std::vector<std::string> event_lines() const { return neighbours_.lines(); }
    bool saw_event_named(const std::string& name) const {
        for (const auto& line : neighbours_.lines()) {
            // The space after the name keeps a longer event name with the same beginning from
            // matching.
            if (line.rfind(name + " ", 0) == 0 || line == name) return true;
        }
        return false;
    }

    // The sale's console lines, kept out of the test output and read by the tests.
    ConsoleCapture console_;
    trades::test::RecordingNeighbours neighbours_{io_.get_executor()};
    runtime::AppHandlePtr app_ = std::make_shared<shell::AppHandle>(io_.get_executor(), nullptr, nullptr, nullptr);
    model::TradingConfiguration config_;
    std::optional<std::string> config_error_;
    std::map<std::string, model::LiveTokenData> tokens_;
    // Empty makes the simulation fail, so a test must set it to have its own figures booked.
    std::optional<fees::PricedSwapFees> simulated_fees_;
    std::shared_ptr<strategy::StrategyManager> strategies_;
    // NaN equals no number, so the first check cannot take its value for one already reported.
    double last_reported_ = std::numeric_limits<double>::quiet_NaN();

    std::mutex mutex_;
    // Grows over all checks of a test; a test that counts requests per case clears it between
    // cases.
    std::vector<SellFeeRequest> fee_requests_;
    std::vector<model::TradeRecord> closed_trade_events_;
    std::vector<ClosedReport> closed_reports_;
    std::vector<std::string> notices_;
};

}  // namespace vexarin::trading::test
