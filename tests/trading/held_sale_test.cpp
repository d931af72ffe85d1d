// A sale of a trade whose outcome the chain has not told holds the trade's
// other sales back, and every such hold ends: against the loopback market,
// on the paths the agent takes (the seller's answer, the chain's poll, the
// next start's recovery), the trade's books follow the wallet to the lamport.
// - a take-profit step whose route's rent took all it brought (a pool's
//   per-user account the step opened) is booked as what it is, and the
//   forced stop loss then sells the rest;
// - a step whose transaction is served late holds the rest back only until
//   the chain says it landed: the stop loss sells what the wallet holds at
//   once, and the step is booked once it can be read.
#include "trading/ledger_sale_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vexarin::trading {
namespace {

using namespace std::chrono_literals;
using test::kBuyLamports;
using test::kTradeId;
using test::lamports_of;
using test::LedgerSaleTest;

constexpr const char* kStopLossReason = "🚨 FORCE STOP LOSS -50.00% (threshold -15.00%)";

class HeldSaleTest : public LedgerSaleTest {
protected:
    // What the wallet holds in SOL as the books say it: what it started
    // with, less the seeded buy made outside the agent (its input and its
    // fee), plus the trade's net P&L, less every fee no trade books.
    std::int64_t booked_wallet_lamports(const model::TradeRecord& t) {
        const std::int64_t seeded = static_cast<std::int64_t>(kBuyLamports + testing::kNetworkFeeLamports);
        const std::int64_t untraded =
            fee_log_written() ? count("SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log "
                                      "WHERE transaction_signature IS NOT NULL")
                              : 0;
        return static_cast<std::int64_t>(market_.ledger().starting_lamports()) - seeded +
               static_cast<std::int64_t>(kBuyLamports) + lamports_of(t.net_pnl) - untraded;
    }

    std::int64_t wallet_lamports() { return static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)); }

    // A step of `share` of the tokens bought, at the call's price.
    StepOrder step_order(const SaleInputs& in, double share) const {
        StepOrder order;
        order.number = 1;
        order.step = in.trade.steps[0];
        order.tokens = bought_tokens() * share;
        order.sol_value = order.tokens * in.current_price;
        return order;
    }
};

// The first swap of the wallet through the token's pool opens its per-user
// account, whose rent (1,447,680 lamports) is paid for good: a step of 1 %
// of a 0.1 SOL position brings less than that. The step is a sale all the
// same: booked with its tokens out of the trade, 0 SOL, and what the rent
// took beyond the SOL with its network fee, its intent settled. The forced
// stop loss then sells the rest and the trade closes, its books the wallet's
// to the lamport — whether the step was booked on its answer, by the chain's
// poll once its transaction was served, or by the next start's recovery.
enum class StepPath { answered, poll, restart };

class NoNetSolStepTest : public HeldSaleTest, public ::testing::WithParamInterface<StepPath> {};

TEST_P(NoNetSolStepTest, IsBookedAndTheForcedStopLossSellsTheRest) {
    const StepPath path = GetParam();
    market_.fund_user_pool_accounts();
    store_trade(R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":1.0,"status":"pending"},)"
                R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":99.0,"status":"pending"}])");
    const std::int64_t wallet_before = wallet_lamports();
    poll_sales_ = path != StepPath::restart;
    if (path != StepPath::answered) {
        market_.hide_transactions();
        sale_read_limit_ = 0s;
    }
    IndividualSellEngine e = engine();
    auto app = neighbours_.make().app_handle();

    const SaleInputs in = inputs("Take Profit Step 1");
    const StepOutcome outcome = drive(execute_take_profit_step(e, app, in, step_order(in, 0.01)));
    io_.restart();
    io_.poll();
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap step = sales().back();
    ASSERT_EQ(step.user_account_rent, testing::kPoolUserAccountRent);
    ASSERT_LT(step.order.out_amount, testing::kPoolUserAccountRent) << "the step brings less than the rent";
    if (path == StepPath::answered) {
        EXPECT_EQ(outcome, StepOutcome::executed);
    } else {
        EXPECT_EQ(outcome, StepOutcome::not_recorded);
        market_.hide_transactions(false);
        if (path == StepPath::restart) {
            forget_unrecorded_sale(kTradeId, "s1");
            EXPECT_EQ(recover_at_start(recovery_services()),
                      (std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded}));
        } else {
            pump([&] { return stored().status == model::TradeStatus::partial; });
            pump([&] { return open_intents() == 0; });
        }
    }
    model::TradeRecord t = stored();
    ASSERT_EQ(t.status, model::TradeStatus::partial);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(lamports_of(t.total_sold_sol), 0);
    EXPECT_NEAR(t.remaining_token_amount, bought_tokens() * 0.99, bought_tokens() * 1e-9);
    EXPECT_EQ(open_intents(), 0) << "the step's intent is settled";
    // What the step cost: its fee and the rent beyond what it brought.
    const std::int64_t step_cost = static_cast<std::int64_t>(step.fee_lamports + step.user_account_rent) -
                                   static_cast<std::int64_t>(step.order.out_amount);
    EXPECT_EQ(lamports_of(t.total_fees_sol), step_cost);
    EXPECT_EQ(wallet_lamports() - wallet_before, -step_cost);

    // The price falls: the forced stop loss sells the rest at once.
    engine_clock_.advance(RealSaleBackoff::LONGEST);
    const core::Status stopped = sell_all(e, kStopLossReason, RealSaleKind::forced_stop_loss);
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_EQ(sales().size(), 2u);
    const testing::ExecutedSwap rest = sales().back();
    EXPECT_EQ(rest.units_after, 0u) << "the wallet's every token sold";
    t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.close_reason.value_or(""), kStopLossReason);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(rest.order.out_amount));
    EXPECT_EQ(lamports_of(t.total_fees_sol), step_cost + static_cast<std::int64_t>(rest.fee_lamports));
    pump([&] { return !market_.ledger().has_token_account(wallet_.public_key, mint_); });
    EXPECT_EQ(booked_wallet_lamports(stored()), wallet_lamports());
    EXPECT_EQ(open_intents(), 0);
}

INSTANTIATE_TEST_SUITE_P(AnsweredPolledAndRecovered, NoNetSolStepTest,
                         ::testing::Values(StepPath::answered, StepPath::poll, StepPath::restart));

}  // namespace
}  // namespace vexarin::trading
