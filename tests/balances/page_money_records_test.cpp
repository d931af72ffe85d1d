// The records the page counts money from, as the agent sends them, beside
// the agent's own figures for the same trades: a partly sold trade and an
// untouched open one in simulation, each priced by the sell engine. The page's
// units read tests/data/page/trade_money_records.json and must draw these
// figures from these records; this test keeps the file equal to what the
// agent sends today (VEXARIN_UPDATE_GOLDEN=1 rewrites it; review the
// difference before committing it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "balances/command_fixture.hpp"
#include "balances/snapshot_calculation.hpp"
#include "balances/complete_state_command.hpp"
#include "core/json.hpp"
#include "database/live_trade_money.hpp"
#include "database/take_profit_steps.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/trade_change_events.hpp"
#include "support/test_data.hpp"
#include "trades/read_commands.hpp"

namespace vexarin::balances {
namespace {

using core::Json;
using database_pool::Worker;

constexpr double kInitial = 1.0;
constexpr const char* kPartial = "sim-partial";
constexpr const char* kUntouched = "sim-open";

class PageMoneyRecordsTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        set_mode("simulation");
        set_initial_balance(kInitial);
        trades::register_read_commands(router_, pool_lookup());
        CompleteStateServices state;
        state.pool_now = [this] { return pool(); };
        state.manager = [this] { return manager(); };
        state.now_millis = [this] { return now_ms_; };
        register_complete_state_command(router_, state);
    }

    template <typename F>
    void write(F f) {
        on_worker(Worker::write, std::move(f));
        database_pool::test::forget_cached_answers(*pool_);
    }

    // A buy of 100,000 tokens with its buy fee (0.58 % of the amount) booked.
    void buy(const std::string& id, const std::string& mint, double amount, double price,
             std::vector<model::TradeStep> steps) {
        const double tokens = std::round(amount / price);
        trade(id, {{"mint", mint},
                   {"amount_sol", amount},
                   {"buy_price", price},
                   {"current_price", price},
                   {"take_profit_mode", std::string(steps.empty() ? "sell_all" : "partial_steps")},
                   {"original_token_amount", tokens},
                   {"remaining_token_amount", tokens},
                   {"total_fees_sol", amount * 0.0058},
                   {"steps_json", model::steps_to_json_text(steps)}});
        database_pool::test::forget_cached_answers(*pool_);
    }

    // The sell engine's price move: stored with the trade, seen by the cache.
    void move_price(const std::string& id, const std::string& mint, double buy_price, double price) {
        prices_[mint] = price;
        write([&](database::Database& db) {
            EXPECT_TRUE(database::update_trade_current_price(db, id, price, (price - buy_price) / buy_price * 100.0));
        });
    }

    model::TradeRecord stored(const std::string& id) {
        auto read = run(pool_->request(database_pool::GetTradeById{id}));
        EXPECT_TRUE(read && *read) << id;
        return read && *read ? **read : model::TradeRecord{};
    }
};

TEST_F(PageMoneyRecordsTest, ThePageGetsTheRecordsTheAgentCountsItsFiguresFrom) {
    // Bought 100,000 tokens for 0.1 SOL; the first step sold a quarter at +5 %,
    // the price is now +5.68 %.
    const double buy_a = 0.000001;
    buy(kPartial, "MintA", 0.1, buy_a,
        {{.id = "s1", .profit_pct_target = 5, .sell_percentage = 25, .status = model::StepStatus::pending},
         {.id = "s2", .profit_pct_target = 10, .sell_percentage = 25, .status = model::StepStatus::pending}});
    write([&](database::Database& db) {
        auto tokens = database::calculate_step_sell_amount(db, kPartial, 25.0, 1.0);
        ASSERT_TRUE(tokens) << tokens.error();
        const double step_price = 0.00000105;
        EXPECT_TRUE(database::execute_trade_step(db, {.trade_id = kPartial,
                                                      .step_id = "s1",
                                                      .sell_price = step_price,
                                                      .sol_received = *tokens * step_price,
                                                      .fees = 0.00015,
                                                      .sell_response = std::nullopt}));
    });
    move_price(kPartial, "MintA", buy_a, 0.0000010568);
    // Bought for 0.2 SOL, nothing sold, the price +5 %.
    const double buy_b = 0.000002;
    buy(kUntouched, "MintB", 0.2, buy_b, {});
    move_price(kUntouched, "MintB", buy_b, 0.0000021);

    Json records = Json::object();
    records["open_trades"] = call("get_open_trades");
    records["open_trades_for_token"] = call("get_open_trades_for_token", Json{{"mint", "MintA"}});
    records["complete_state"] = call("get_complete_state");
    records["trade_updates"] = Json::array();
    Json agent = Json::object();
    agent["pnl"] = Json::object();
    agent["price"] = Json::object();
    double locked = 0.0;
    for (const char* id : {kPartial, kUntouched}) {
        const model::TradeRecord t = stored(id);
        records["trade_updates"].push_back(events::trade_update(t, now_ms_).payload);
        const double price = prices_.at(t.mint);
        const double pnl = database::live_trade_money(database::holding_of(t), price).pnl_sol;
        EXPECT_NEAR(t.pnl, pnl, 1e-9) << id << ": the stored P&L is the one counted";
        agent["pnl"][id] = pnl;
        agent["price"][t.mint] = price;
        locked += t.amount_sol;
    }
    auto snapshot = run(calculate_balance_snapshot(sources(), ManualUpdate{}));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_NEAR(snapshot->locked_sol, locked, 1e-9);
    agent["locked_sol"] = snapshot->locked_sol;
    agent["total_sol"] = snapshot->total_sol;
    records["agent"] = agent;

    ASSERT_EQ(records["open_trades"].size(), 2u) << records["open_trades"].dump();
    ASSERT_EQ(records["open_trades_for_token"].size(), 1u) << records["open_trades_for_token"].dump();
    EXPECT_NEAR(records["complete_state"].value("lockedSol", -1.0), snapshot->locked_sol, 1e-9)
        << records["complete_state"].dump();

    // A step's execution time is the wall clock's: the one figure of the
    // records that changes from run to run, and no part of the money.
    for (const char* list : {"open_trades", "open_trades_for_token", "trade_updates"}) {
        for (Json& trade : records[list]) {
            for (Json& step : trade["steps"]) {
                if (!step["executed_at"].is_null()) step["executed_at"] = now_ms_;
            }
        }
    }
    const std::string text = records.dump(2) + "\n";
    if (const char* update = std::getenv("VEXARIN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(testing::test_data_path("page", "trade_money_records.json"), std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, testing::read_test_data("page", "trade_money_records.json"))
        << "the agent sends other records than the page's units are fed; rewrite the file with "
           "VEXARIN_UPDATE_GOLDEN=1 and run the page's units on it";
}

}  // namespace
}  // namespace vexarin::balances
