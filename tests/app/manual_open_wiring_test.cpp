// The smart trade's simulated buy and sell reach manual trading once it is
// installed: the trade is stored under the simulation prefix through the
// opening's own checks, and the sell closes the token's trades through the
// manual close.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/manual_open_wiring.hpp"
#include "app/state.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "cache/mem_cache.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "database/database.hpp"
#include "database/trade_opening.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "swap/manual_trading.hpp"
#include "swap/smart_trade.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

class ManualOpenWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        database::forget_schema_setups_for_testing();
        auto pool = database_pool::DatabasePool::create(home_.path() / "vexarin.db",
                                                        database_pool::PoolServices{io_.get_executor()});
        ASSERT_TRUE(pool) << pool.error();
        pool_ = *pool;
        rt_.pool = [this] { return pool_; };
        rt_.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        rt_.app_handle = [] { return runtime::AppHandlePtr{}; };
        rt_.executor = io_.get_executor();
        rt_.clock = &clock_;
        rt_.now_millis = [] { return std::int64_t{1'767'225'600'000}; };
        // The realtime balance manager start-up registers: a buy is checked
        // against the balance it shows.
        balances::RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        state::set_realtime_balance(balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, rt_.now_millis), options));
    }
    void TearDown() override {
        state::set_realtime_balance(nullptr);
        swap::set_manual_trading(nullptr);
        if (pool_) pool_->close();
    }

    // Runs the task; the ledger look-up's pauses pass in virtual time.
    template <typename T>
    T drive(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        while (!outcome->finished()) {
            io_.restart();
            if (io_.poll() > 0) continue;
            if (auto next = clock_.next_deadline()) {
                clock_.advance_to(*next);
                continue;
            }
            io_.run_one();
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    testing::TempHome home_;
    asio::io_context io_;
    core::VirtualClock clock_;
    std::shared_ptr<database_pool::DatabasePool> pool_;
    runtime::Runtime rt_;
};

TEST_F(ManualOpenWiringTest, TheSmartTradesSimulatedBuyOpensAndItsSellClosesThroughManualTrading) {
    // The buy engine's swap simulation asks an aggregator that is not there:
    // the simulation fails on this machine and the estimate stands.
    std::filesystem::create_directories(home_.config_dir());
    std::ofstream(home_.config_dir() / "settings.conf") << "JUPITER_API_URL=http://127.0.0.1:9\n";
    swap::set_manual_trading(nullptr);
    install_manual_trading(rt_);
    ASSERT_TRUE(swap::manual_trading());

    swap::SmartTradeServices services;
    services.real.pool = rt_.owned_pool;
    services.wall_millis = rt_.now_millis;
    swap::SmartTradeRequest request{.mint = "WiringMint111111111111111111111111111111111",
                                    .symbol = "WIRE",
                                    .name = "Wire",
                                    .amount_sol = 0.1,
                                    .current_price = 0.00002,
                                    .action = "buy"};
    // The agent prices the buy: the token is in its cache at the page's price.
    model::LiveTokenData quoted;
    quoted.mint = request.mint;
    quoted.current_price = 0.00002;
    cache::put_cached_token_mem(request.mint, quoted);
    auto answer = drive(swap::execute_trade_smart(services, request));
    cache::remove_from_mem_cache(request.mint);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["message"], "Simulation trade executed successfully");

    auto open = drive(pool_->request(database_pool::GetAllOpenTrades{}));
    ASSERT_TRUE(open) << open.error();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ(open->front().mint, request.mint);
    EXPECT_EQ(open->front().mode, model::TradeMode::simulation);
    EXPECT_EQ(open->front().id.rfind("sim-", 0), 0u) << open->front().id;
    // Priced as the buy engine prices a simulated buy whose simulation failed.
    EXPECT_DOUBLE_EQ(open->front().buy_price, 0.00002);
    EXPECT_DOUBLE_EQ(open->front().total_fees_sol, 0.000515);

    // The close prices itself: the page's price must agree with the agent's own.
    model::LiveTokenData live;
    live.mint = request.mint;
    live.current_price = 0.00003;
    cache::put_cached_token_mem(request.mint, live);
    auto closing = drive(swap::manual_trading()->close_trade(request.mint, 0.00003, std::nullopt, 1));
    cache::remove_from_mem_cache(request.mint);
    ASSERT_TRUE(closing) << closing.error();
    EXPECT_EQ(*closing, 1u);
    auto after = drive(pool_->request(database_pool::GetAllOpenTrades{}));
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->empty());
}

// The page's real sale closes one trade through manual trading's close by
// id, the close button's own procedure: the trade closes once, and a trade it
// does not know is refused.
TEST_F(ManualOpenWiringTest, OneTradeClosesThroughTheCloseButtonsProcedure) {
    std::filesystem::create_directories(home_.config_dir());
    std::ofstream(home_.config_dir() / "settings.conf") << "JUPITER_API_URL=http://127.0.0.1:9\n";
    install_manual_trading(rt_);
    ASSERT_TRUE(swap::manual_trading());
    const std::string mint = "WiringMint111111111111111111111111111111111";
    {
        auto db = database::Database::open(home_.path() / "vexarin.db");
        ASSERT_TRUE(db) << db.error();
        model::TradeRecord trade;
        trade.id = "sim-1";
        trade.mint = mint;
        trade.symbol = "WIRE";
        trade.name = "Wire";
        trade.amount_sol = 0.1;
        trade.buy_price = 0.00002;
        trade.original_token_amount = 5000.0;
        trade.remaining_token_amount = 5000.0;
        trade.open_date = 1'767'225'000'000;
        trade.mode = model::TradeMode::simulation;
        auto inserted = database::insert_recovered_trade(*db, trade);
        ASSERT_TRUE(inserted) << inserted.error();
    }
    model::LiveTokenData live;
    live.mint = mint;
    live.current_price = 0.00003;
    cache::put_cached_token_mem(mint, live);
    auto closing = drive(swap::manual_trading()->close_trade_by_id("sim-1"));
    auto again = drive(swap::manual_trading()->close_trade_by_id("sim-1"));
    auto unknown = drive(swap::manual_trading()->close_trade_by_id("sim-404"));
    cache::remove_from_mem_cache(mint);
    ASSERT_TRUE(closing) << closing.error();
    EXPECT_EQ(*closing, 1u);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Trade sim-1 is already closed");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Trade not found");
    auto trade = drive(pool_->request(database_pool::GetTradeById{"sim-1"}));
    ASSERT_TRUE(trade && *trade);
    EXPECT_EQ((*trade)->status, model::TradeStatus::closed);
}

}  // namespace
}  // namespace vexarin::app
