// The sell engine's copy of its trade: once the engine has it, a decision
// costs no read of the pool; every other write of the trade's row (a step
// booked elsewhere, an edited take-profit plan, a close by another path, a
// clear) is seen by the next decision; and a close that lands while a
// decision is under way (held at a deterministic point) is never followed by
// a second sale.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/oneshot.hpp"
#include "database/database.hpp"
#include "exit_rules_fixture.hpp"
#include "support/trading_config_fake.hpp"
#include "swap/sales_under_way.hpp"
#include "trades/trade_operations.hpp"

namespace vexarin::trading::test {
namespace {

using database_pool::Worker;

constexpr const char* kTwoSteps =
    R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
    R"({"id":"s2","profit_pct_target":50.0,"sell_percentage":50.0,"status":"pending"}])";

class EngineCopyTest : public ExitRulesTest {
protected:
    void SetUp() override {
        ExitRulesTest::SetUp();
        config_.global.trailing_stop_enabled = false;
    }

    // An engine kept across checks, as its monitoring task keeps it, whose
    // trade-update events are recorded whole.
    IndividualSellEngine kept_engine(const std::string& id) {
        IndividualSellEngine e = engine(id);
        auto s = std::make_shared<SellEngineServices>(*e.services);
        s->neighbours.events.emit_trade_update = [this](trades::AppHandlePtr,
                                                        model::TradeRecord t) -> core::Task<core::Status> {
            std::lock_guard lock(mutex_);
            shown_.push_back(std::move(t));
            co_return core::Status::success();
        };
        e.services = std::move(s);
        return e;
    }

    core::Status check_on(IndividualSellEngine& e, bool strategy_check = false) {
        double last_reported = last_reported_;
        auto status = run(check_sell_conditions(e, app_, 1, clock_.now(), last_reported, strategy_check));
        last_reported_ = last_reported;
        core::VirtualClock::run_ready(io_);
        return status;
    }

    std::uint64_t reads() const { return pool_->served(Worker::read); }

    // A write of the trade's row on the pool's writing connection, as any
    // other path of the agent makes one.
    void write_row(const std::string& sql, const std::string& id) {
        on_worker(Worker::write, [sql, id](database::Database& db) {
            SQLite::Statement q(db.connection(), sql);
            q.bind(1, id);
            q.exec();
        });
    }

    bool step_announced(const std::string& id) const { return neighbours_.saw("take-profit-executed " + id); }

    std::vector<model::TradeRecord> shown_;
};

TEST_F(EngineCopyTest, OnceTheEngineHasItsTradeADecisionReadsNothingFromThePool) {
    const std::string id = put({});
    IndividualSellEngine e = kept_engine(id);
    price(0.55);
    ASSERT_TRUE(check_on(e));

    // Prices that fire no rule: each ends in the no-sell ending (the price
    // stored, the trade shown) without a read.
    for (const double p : {0.56, 0.54, 0.5, 0.45}) {
        price(p);
        const std::uint64_t before = reads();
        ASSERT_TRUE(check_on(e)) << p;
        EXPECT_EQ(reads() - before, 0u) << "reads of one decision at price " << p;
        ASSERT_FALSE(shown_.empty());
        // What is shown is the trade with the figures just stored.
        const double change = (p - 0.5) / 0.5 * 100.0;
        EXPECT_DOUBLE_EQ(shown_.back().current_price, p);
        EXPECT_NEAR(shown_.back().change_pct, change, 1e-9);
        EXPECT_NEAR(shown_.back().pnl, 1.0 * change / 100.0, 1e-9);
        EXPECT_EQ(shown_.back().status, model::TradeStatus::open);
    }
    // The writes still go through the pool, and match what was shown.
    const model::TradeRecord t = stored(id);
    EXPECT_DOUBLE_EQ(t.current_price, shown_.back().current_price);
    EXPECT_DOUBLE_EQ(t.change_pct, shown_.back().change_pct);
    EXPECT_DOUBLE_EQ(t.pnl, shown_.back().pnl);
    EXPECT_DOUBLE_EQ(t.max_change_pct, shown_.back().max_change_pct);
    EXPECT_NEAR(t.max_change_pct, 12.0, 1e-9);
}

// A write of the trade by another path, between two decisions of one engine.
struct ChangeCase {
    const char* name;
    TradeSetup trade;
    double before_price;  // the first decision, which reads the trade
    // The other path's write of the row ("?1" the trade id).
    std::string change;
    double after_price;
    std::function<void(const std::string& id, const core::Status&)> expect;
};

TEST_F(EngineCopyTest, AWriteOfTheTradeByAnotherPathIsSeenByTheNextDecision) {
    const TradeSetup stepped{.tokens = 1000.0, .take_profit_mode = "partial_steps", .steps_json = kTwoSteps};
    const std::vector<ChangeCase> cases{
        {"a step booked elsewhere is not sold again", stepped, 0.52,
         R"(UPDATE trades SET status = 'partial', remaining_token_amount = 500.0, total_sold_sol = 275.0,
            steps_json = '[{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"executed",
                            "sell_token_amount":500.0,"sell_amount_sol":275.0},
                           {"id":"s2","profit_pct_target":50.0,"sell_percentage":50.0,"status":"pending"}]'
            WHERE id = ?1)",
         0.56,
         [this](const std::string& id, const core::Status& status) {
             EXPECT_TRUE(status);
             EXPECT_FALSE(step_announced(id));
             const model::TradeRecord t = stored(id);
             EXPECT_EQ(t.status, model::TradeStatus::partial);
             EXPECT_DOUBLE_EQ(t.remaining_token_amount, 500.0);
             ASSERT_EQ(t.steps.size(), 2u);
             EXPECT_EQ(t.steps[1].status, model::StepStatus::pending);
         }},
        {"an edited take-profit plan is used at its new levels",
         TradeSetup{.tokens = 1000.0,
                    .take_profit_mode = "partial_steps",
                    .steps_json = R"([{"id":"s1","profit_pct_target":50.0,"sell_percentage":50.0,"status":"pending"},)"
                                  R"({"id":"s2","profit_pct_target":80.0,"sell_percentage":50.0,"status":"pending"}])"},
         0.56, R"(UPDATE trades SET steps_json = ')" + std::string(kTwoSteps) + R"(' WHERE id = ?1)", 0.56,
         [this](const std::string& id, const core::Status& status) {
             EXPECT_TRUE(status);
             EXPECT_TRUE(step_announced(id));
             const model::TradeRecord t = stored(id);
             ASSERT_EQ(t.steps.size(), 2u);
             EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
             EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 500.0, 1e-6);
         }},
        {"a trade the user keeps from automatic sales is not sold", TradeSetup{}, 0.55,
         "UPDATE trades SET auto_sell_forbidden = 1 WHERE id = ?1", 0.3,
         [this](const std::string& id, const core::Status& status) {
             EXPECT_TRUE(status);
             EXPECT_TRUE(closed_reports_.empty());
             EXPECT_EQ(stored(id).status, model::TradeStatus::open);
         }},
        {"a cleared trade is left alone", TradeSetup{}, 0.55, "DELETE FROM trades WHERE ?1 IS NOT NULL", 0.3,
         [this](const std::string&, const core::Status& status) {
             EXPECT_TRUE(status);
             EXPECT_TRUE(closed_reports_.empty());
             EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
             EXPECT_EQ(shown_.size(), 1u) << "a cleared trade is shown again";
         }},
        // SQLite empties a table at once for a delete without a condition,
        // which reaches no row hook unless the store asks for rows one by one.
        {"a trade cleared with every other row is left alone", TradeSetup{}, 0.55, "DELETE FROM trades", 0.3,
         [this](const std::string&, const core::Status& status) {
             EXPECT_TRUE(status);
             EXPECT_TRUE(closed_reports_.empty());
             EXPECT_EQ(shown_.size(), 1u) << "a cleared trade is shown again";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closed_reports_.clear();
        shown_.clear();
        const std::string id = put(c.trade);
        IndividualSellEngine e = kept_engine(id);
        price(c.before_price);
        ASSERT_TRUE(check_on(e));
        ASSERT_FALSE(step_announced(id));

        const std::string sql = c.change;
        if (sql.find("?1") != std::string::npos) {
            write_row(sql, id);
        } else {
            on_worker(Worker::write, [sql](database::Database& db) { db.connection().exec(sql); });
        }
        price(c.after_price);
        const core::Status status = check_on(e);
        c.expect(id, status);
    }
}

TEST_F(EngineCopyTest, ATradeClosedByAnotherPathIsNeverSoldAgain) {
    const std::string id = put({});
    IndividualSellEngine e = kept_engine(id);
    price(0.55);
    ASSERT_TRUE(check_on(e));

    auto closing = trades::close_trade_by_id(*pool_, neighbours_.make(), id, 0.55, kNowMs);
    ASSERT_TRUE(run(std::move(closing)));
    price(0.3);  // −40 %: the stop loss would fire on an open trade
    auto status = check_on(e);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Trade already closed");
    EXPECT_TRUE(closed_reports_.empty());
    const model::TradeRecord t = stored(id);
    EXPECT_DOUBLE_EQ(t.sell_price.value_or(0), 0.55);
    expect_money_rule(t);

    // Known closed from then on, without a read.
    const std::uint64_t before = reads();
    EXPECT_FALSE(check_on(e));
    EXPECT_EQ(reads() - before, 0u);
}

// The engine decides on its copy, is held (its configuration read does not
// answer), and meanwhile the manual close claims the trade, closes it and
// lets go. Released, the engine's stop loss must find the trade changed and
// sell nothing: one close, at the manual close's price.
TEST_F(EngineCopyTest, AManualCloseThatLandsWhileADecisionIsHeldIsTheOnlyClose) {
    const std::string id = put({});
    IndividualSellEngine e = kept_engine(id);
    price(0.55);
    ASSERT_TRUE(check_on(e));

    auto [release, held] = core::oneshot<void>();
    auto receiver = std::make_shared<core::OneshotReceiver<void>>(std::move(held));
    auto entered = std::make_shared<bool>(false);
    auto s = std::make_shared<SellEngineServices>(*e.services);
    s->trading_config = vexarin::testing::fresh_config(
        [this, receiver, entered]() -> core::Task<core::Result<model::TradingConfiguration>> {
        *entered = true;
        (void)co_await receiver->receive();
        co_return config_;
    });
    e.services = std::move(s);

    price(0.3);  // −40 %: the stop loss fires once the configuration comes
    double last_reported = last_reported_;
    auto deciding = core::test::spawn(io_, check_sell_conditions(e, app_, 1, clock_.now(), last_reported, false));
    while (!*entered) {
        io_.restart();
        io_.run_one();
    }
    ASSERT_FALSE(deciding->finished());

    {
        // What the manual close does: claim, close, let go.
        std::optional<swap::SaleClaim> claim = swap::claim_sale(id);
        ASSERT_TRUE(claim);
        auto closing = trades::close_trade_by_id(*pool_, neighbours_.make(), id, 0.55, kNowMs);
        ASSERT_TRUE(run(std::move(closing)));
    }

    release.send();
    while (!deciding->finished()) {
        io_.restart();
        io_.run_one();
    }
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(deciding->value.has_value());
    EXPECT_TRUE(*deciding->value) << deciding->value->error();
    EXPECT_TRUE(closed_reports_.empty());
    EXPECT_TRUE(notices_.empty());
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_DOUBLE_EQ(t.sell_price.value_or(0), 0.55);
    expect_money_rule(t);

    // The next decision knows it closed.
    auto next = check_on(e);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "Trade already closed");
}

}  // namespace
}  // namespace vexarin::trading::test
