// The manual close as the running agent wires it: the commands registered
// before start-up has registered the pool, the handle and the realtime
// balance manager, a close through the router afterwards, and what the page
// receives from it and its announcements (the trade layer's detached ones
// included) once they have all run.
#include "app/manual_close_wiring.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/sell_engine_wiring.hpp"
#include "app/state.hpp"
#include "app/trade_wiring.hpp"
#include "app/vexarin_app.hpp"
#include "app/registered_app.hpp"
#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "cache/cache_test_support.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trading_config.hpp"
#include "shell/router.hpp"
#include "trading/sell_execution.hpp"
#include "trading/trade_notifier.hpp"
#include "support/registry_runtime.hpp"
#include "support/router_driver.hpp"

namespace vexarin::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

class ManualCloseWiringTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        if (HasFatalFailure()) return;
        // Registered first, as the agent does: nothing it reaches exists yet.
        const runtime::Runtime rt = testing::registry_runtime(clock_, io_.get_executor());
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_manual_close_commands(*router_, rt);

        install_trade_layer(rt);
        state::set_db_pool_global(pool_);
        state::set_app_handle(page_.handle());
        balances::BalanceServiceDeps deps;
        deps.pool = pool_;
        deps.executor = io_.get_executor();
        deps.clock = &clock_;
        deps.now_millis = [] { return kNow; };
        deps.app_handle = [] { return state::get_app_handle_clone(); };
        auto ledger = run(balances::BalanceService::create(deps));
        ASSERT_TRUE(ledger) << ledger.error();
        app_ = test::register_app_object(pool_, *ledger);
        auto manager = counted_manager(computations_);
        ASSERT_TRUE(manager->set_app_handle(page_.handle()));
        state::set_realtime_balance(manager);
    }
    void TearDown() override {
        router_.reset();
        trades::set_trade_neighbours({});
        state::set_realtime_balance(nullptr);
        state::set_app_handle(nullptr);
        state::set_app(nullptr);
        app_.reset();
        state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }

    // A realtime balance manager on the pool that counts its computations.
    std::shared_ptr<balances::RealtimeBalanceManager> counted_manager(std::shared_ptr<std::atomic<int>> count) {
        balances::BalanceSources sources = balances::pool_balance_sources(pool_, nullptr, [] { return kNow; });
        sources.read_figures = [read = sources.read_figures, count] {
            ++*count;
            return read();
        };
        balances::RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        return balances::RealtimeBalanceManager::start(io_.get_executor(), sources, options);
    }

    // Closes the trade at the page's price and runs until the command has
    // answered and the last of the close's three statistics has reached the
    // page: the close's own, and each of the trade layer's two announcements'.
    core::Json close(const std::string& id, double price) {
        return command("close_trade_by_id", {{"id", id}, {"sellPrice", price}, {"timestamp", kNow}});
    }
    core::Json command(std::string name, core::Json args) {
        const std::size_t statistics_before = page_.named("analytics-update").size();
        shell::CommandRequest request;
        request.command = std::move(name);
        request.args = std::move(args);
        const core::Json answer = testing::reply_json(testing::run_command(*router_, io_, clock_, std::move(request)));
        if (answer != 1) return answer;
        while (page_.named("analytics-update").size() < statistics_before + 3) {
            if (core::VirtualClock::run_ready(io_) > 0) continue;
            if (auto next = clock_.next_deadline()) {
                clock_.advance_to(*next);
                continue;
            }
            io_.restart();
            if (io_.run_one() == 0) break;
        }
        core::VirtualClock::run_ready(io_);
        return answer;
    }

    std::shared_ptr<core::Mutex<VexarinApp>> app_;
    std::shared_ptr<std::atomic<int>> computations_ = std::make_shared<std::atomic<int>>(0);
    cache::test::RecordingApp page_{io_.get_executor(), clock_};
    std::unique_ptr<shell::CommandRouter> router_;
};

// One close, one recalculation: the close, its statistics and the trade
// counters all show the snapshot taken once the close was stored.
TEST_F(ManualCloseWiringTest, OneCloseRecalculatesTheBalanceOnceAndEveryAnnouncementShowsIt) {
    ASSERT_EQ(close("t-open", 0.002), 1);
    const auto stored = run(pool_->request(database_pool::GetTradeById{"t-open"}));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, model::TradeStatus::closed);

    EXPECT_EQ(computations_->load(), 1);
    std::map<std::string, int> sent;
    for (const auto& name : page_.names()) ++sent[name];
    // Three trade counters each with the balance they show, and the manager's own once
    // (seven recalculations, seven of these and 26 events in all before they were shared).
    EXPECT_EQ(sent["realtime-balance-update"], 4);
    EXPECT_EQ(sent["analytics-update"], 3);
    EXPECT_EQ(sent["closed-trade"], 2) << "the trade layer's, and the close's own once the command is done";
    EXPECT_EQ(sent["balance-updated"], 1) << "the fill";
    EXPECT_EQ(page_.events().size(), 23u) << ::testing::PrintToString(page_.names());

    // t-open bought 1 SOL at 0.001 and sold at 0.002: every balance the page
    // got counts it closed, and so does every statistics' current balance.
    const auto balances = page_.named("realtime-balance-update");
    for (const auto& b : balances) {
        EXPECT_EQ(b.payload["open_trades"], 1) << "t-steps only";
        EXPECT_EQ(b.payload, balances.front().payload) << "one snapshot";
    }
    for (const auto& stats : page_.named("analytics-update")) {
        EXPECT_EQ(stats.payload["unified_stats"]["current_balance_sol"], balances.front().payload["total_sol"]);
    }
}

// The radar forgets a token that has not traded for a day, open trade or not:
// the close is then priced from the token's newest stored feed trade, else the
// trade's own last recorded price, and with neither it is refused. The page's
// price is never booked, and the page's time never dates the close.
TEST_F(ManualCloseWiringTest, ACloseOfATokenGoneFromTheCacheIsPricedByTheAgentAndDatedByItsClock) {
    using database_pool::test::put_trade;
    // MintQ has no stored feed trade, its trade last recorded 0.004; MintN has no price at all.
    put_trade(side(), "t-quiet", {{"mint", std::string("MintQ")}, {"open_date", now_ - database_pool::test::kHour}, {"current_price", 0.004}});
    put_trade(side(), "t-blind", {{"mint", std::string("MintN")}, {"open_date", now_ - database_pool::test::kHour}, {"current_price", 0.0}});
    database_pool::test::forget_cached_answers(*pool_);
    struct Case {
        const char* name;
        const char* command;
        const char* key;
        const char* target;  // the id or the mint
        const char* trade;   // the trade it acts on
        core::Json page;
        core::Json expected;  // the stored sell price, or a piece of the error answered
    };
    const std::vector<Case> cases{
        {"1 SOL a token on the page, by id", "close_trade_by_id", "id", "t-open", "t-open", 1.0,
         "error: Close price 1 SOL differs from the current price 0.002 SOL by 49900.00%"},
        {"1 SOL a token on the page, by mint", "close_trade", "mint", "MintA", "t-open", 1.0,
         "error: Close price 1 SOL differs from the current price 0.002 SOL by 49900.00%"},
        {"a price for a token the agent knows no price of", "close_trade_by_id", "id", "t-blind", "t-blind", 0.001,
         "error: Current price not available - trade cannot be closed automatically"},
        {"the same by mint", "close_trade", "mint", "MintN", "t-blind", 0.001,
         "error: Current price not available - trade cannot be closed automatically"},
        {"the newest stored feed trade's price", "close_trade_by_id", "id", "t-open", "t-open", nullptr, 0.002},
        {"the trade's own last recorded price", "close_trade", "mint", "MintQ", "t-quiet", 0.00401, 0.004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t before = core::now_millis();
        const core::Json answer =
            command(c.command, {{c.key, c.target}, {"sellPrice", c.page}, {"timestamp", 1}});
        const std::int64_t after = core::now_millis();
        const auto stored = run(pool_->request(database_pool::GetTradeById{c.trade}));
        ASSERT_TRUE(stored && *stored);
        if (c.expected.is_string()) {
            ASSERT_TRUE(answer.is_string()) << answer;
            EXPECT_THAT(answer.get<std::string>(), ::testing::HasSubstr(c.expected.get<std::string>()));
            EXPECT_EQ((*stored)->status, model::TradeStatus::open);
            continue;
        }
        EXPECT_EQ(answer, 1);
        EXPECT_EQ((*stored)->status, model::TradeStatus::closed);
        // Stored as the sale was booked: the agent's price less the simulated
        // exit's slippage.
        const double slippage = trading::simulated_sale_slippage(model::GlobalTradingConfig{}.slippage_percentage);
        EXPECT_NEAR((*stored)->sell_price.value_or(0.0), c.expected.get<double>() * (1.0 - slippage / 100.0), 1e-15);
        const std::int64_t closed_at = (*stored)->close_date.value_or(0);
        EXPECT_GE(closed_at, before) << "the agent's clock dates the close, not the page's timestamp 1";
        EXPECT_LE(closed_at, after);
        EXPECT_GT(closed_at, (*stored)->open_date);
    }
}

// A simulated manual close costs what an automatic exit of the same trade
// costs: the sell engines' pricing of a simulated sale (its slippage and its
// fees), booked on the trade, and the same fees, no estimate of its own, in
// the ledger's fill.
TEST_F(ManualCloseWiringTest, ASimulatedManualClosePaysTheAutomaticExitsSlippageAndFees) {
    // t-open holds 1000 tokens (1 SOL at 0.001); the agent's price is 0.002.
    const runtime::Runtime rt = testing::registry_runtime(clock_, io_.get_executor());
    trading::SellEngineServicesPtr engines = production_sell_engine_services(rt);
    const double slippage = trading::simulated_sale_slippage(model::GlobalTradingConfig{}.slippage_percentage);
    const fees::PricedSwapFees automatic =
        run(trading::price_simulated_sale(*engines, {"MintA", 1000.0, slippage, 0.002}));
    const fees::TradeFeesBreakdown& b = automatic.breakdown;
    ASSERT_GT(b.total_fees_sol, 0.0);
    ASSERT_GT(b.slippage_impact_sol, 0.0);

    ASSERT_EQ(command("close_trade_by_id", {{"id", "t-open"}, {"sellPrice", nullptr}, {"timestamp", kNow}}), 1);
    const auto stored = run(pool_->request(database_pool::GetTradeById{"t-open"}));
    ASSERT_TRUE(stored && *stored);
    const model::TradeRecord& t = **stored;
    EXPECT_NEAR(t.total_sold_sol, b.gross_amount_sol, 1e-12) << "the sale's slippage is paid";
    EXPECT_LT(t.total_sold_sol, 2.0);
    EXPECT_NEAR(t.total_fees_sol, b.total_fees_sol, 1e-12);
    EXPECT_NEAR(t.realized_pnl, b.gross_amount_sol - 1.0, 1e-12);
    EXPECT_NEAR(t.net_pnl, t.realized_pnl - t.total_fees_sol, 1e-12);

    // The ledger logs the fees the trade booked.
    const auto logged = [&](const char* type) {
        return count(fmt::format("SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log "
                                 "WHERE trade_id = 't-open' AND fee_type = '{}'",
                                 type));
    };
    EXPECT_NEAR(logged("Exchange") + logged("Network"), std::llround(b.total_fees_sol * 1e9), 2);
    EXPECT_NEAR(logged("Slippage"), std::llround(b.slippage_impact_sol * 1e9), 1);
}

// The services are made once, at registration, and look each collaborator up
// when a close uses it: a manager registered between two closes is the one
// the second close recalculates with.
TEST_F(ManualCloseWiringTest, TheCommandsSeeCollaboratorsRegisteredAfterThem) {
    ASSERT_EQ(close("t-open", 0.002), 1);
    ASSERT_EQ(computations_->load(), 1);

    auto later = std::make_shared<std::atomic<int>>(0);
    state::set_realtime_balance(counted_manager(later));

    ASSERT_EQ(close("t-steps", 0.01), 1);
    EXPECT_EQ(computations_->load(), 1);
    EXPECT_EQ(later->load(), 1);
}

// The notice the running agent sends after a manual close, as after every
// other close: the trade's net P&L, and the balance (Total) of the snapshot
// the close settled, read without another recalculation.
TEST_F(ManualCloseWiringTest, AManualCloseSendsItsTradesNoticeWithTheBalanceItSettled) {
    struct Recorder final : trading::TradeClosedNotifier {
        std::vector<model::TradeNotification> received;
        core::Task<core::Status> notify_trade_closed(model::TradeNotification n) override {
            received.push_back(std::move(n));
            co_return core::Status::success();
        }
    };
    auto recorder = std::make_shared<Recorder>();
    trading::set_trade_closed_notifier(recorder);
    ASSERT_EQ(close("t-open", 0.002), 1);
    for (int i = 0; i < 1000 && recorder->received.empty(); ++i) {
        if (core::VirtualClock::run_ready(io_) > 0) continue;
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(5));
    }
    trading::set_trade_closed_notifier(nullptr);
    ASSERT_EQ(recorder->received.size(), 1u);
    const model::TradeNotification& n = recorder->received.front();
    const auto stored = run(pool_->request(database_pool::GetTradeById{"t-open"}));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(n.trade_id, "t-open");
    EXPECT_EQ(n.pnl_sol, (*stored)->net_pnl);
    const auto balances = page_.named("realtime-balance-update");
    ASSERT_FALSE(balances.empty());
    EXPECT_EQ(core::Json(n.global_stats.current_balance_sol), balances.front().payload["total_sol"]);
    EXPECT_EQ(computations_->load(), 1);
}

}  // namespace
}  // namespace vexarin::app
