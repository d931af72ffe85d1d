// The agent trading for real against the loopback market whose pools keep a
// per-user account for each wallet: the first swap through a pool funds it
// (about 0.0015 SOL) and nothing ever closes it, so that rent is gone for
// good, beside the token account's deposit, which the close after the last
// sale gives back. What the agent booked for the trade, and the balance's own
// figures, must come to what the wallet holds, to the lamport, after the buy
// and after the sale. A sale booked only at the next start, by the chain's
// poll, ends on the wallet as well: the balance it leaves is read after the
// emptied account's close gave the deposit back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "process/real_trading_fixture.hpp"
#include "support/agent_process.hpp"
#include "support/market_fakes.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;
using namespace real_trading;

class AgentRentProcessTest : public RealTradingFixture {
protected:
    AgentRentProcessTest() : RealTradingFixture({.tokens = 1, .trades_per_second = 0, .seed = 43}) {
        market_.fund_user_pool_accounts();
        more_events_ = {"realtime-balance-update"};
    }
};

TEST_F(AgentRentProcessTest, TheBooksEqualTheWalletToTheLamportWhenABuyFundsAPoolsPerUserAccount) {
    ASSERT_FALSE(wallet_.public_key.empty());
    TempHome home;
    ASSERT_TRUE(process::store_history(market_, home.path(), {0}));
    ASSERT_TRUE(start_real_agent(home.path())) << (agent_ ? agent_->log_text() : "");
    Followed f = follow("stop loss", 0);

    // The buy opens the wallet's token account (a deposit) and its account
    // of the pool (rent paid for good).
    ASSERT_TRUE(bought_once(f));
    const ExecutedSwap bought = swaps_of(f.mint, true)[0];
    ASSERT_EQ(bought.user_account_rent, kPoolUserAccountRent);
    ASSERT_EQ(bought.rent_lamports, kTokenAccountRent);
    const Json open = trade_of(f);
    ASSERT_TRUE(open.is_object()) << "trade " << f.trade_id << " not found";
    EXPECT_EQ(units_of(number(open, "amountSOL")),
              static_cast<std::int64_t>(bought.order.in_amount + kPoolUserAccountRent))
        << "the buy's cost: the swap and the pool's account";
    EXPECT_EQ(units_of(number(open, "total_fees_sol")), static_cast<std::int64_t>(bought.fee_lamports));
    EXPECT_EQ(-wallet_change(), units_of(number(open, "amountSOL")) + units_of(number(open, "total_fees_sol")) +
                                    static_cast<std::int64_t>(kTokenAccountRent))
        << "after the buy the books hold what left the wallet, the token account's deposit apart";

    // The stop loss sells everything; the emptied account is closed, its
    // deposit back, and its fee booked.
    StoppedOut stopped;
    ASSERT_TRUE(stopped_out(f, 0.7, stopped));
    EXPECT_EQ(stopped.sale.user_account_rent, 0u) << "the pool's account was the wallet's already";
    expect_closed_books(stopped.trade, units_of(number(open, "amountSOL")), bought, stopped.sale);
    EXPECT_EQ(units_of(number(stopped.trade, "net_pnl")) - static_cast<std::int64_t>(stopped.closed.fee_lamports),
              wallet_change())
        << "the trade's net P&L and the close's fee are what the wallet gained or lost";

    // The balance's own realised P&L (every trade's net, less the fees no
    // trade books) says the same.
    const Json balance = call("update_realtime_balance");
    ASSERT_TRUE(ok(balance, "the balance")) << balance.dump();
    EXPECT_EQ(units_of(number(balance["value"], "realized_pnl_sol")), wallet_change()) << balance.dump();

    EXPECT_EQ(agent_->terminate(30s), 0) << agent_->output();
}

// The stop loss's sale lands, its answer is held and the agent is killed
// before it can book it. The next start's poll books it from the chain and
// closes the emptied token account once the wallet is unlocked: the page's
// available and total balance are then the wallet's SOL to the lamport, the
// deposit the close gave back included, without waiting for another trade.
TEST_F(AgentRentProcessTest, AFullSaleBookedAtTheNextStartLeavesTheBalanceOnTheWallet) {
    ASSERT_FALSE(wallet_.public_key.empty());
    TempHome home;
    ASSERT_TRUE(process::store_history(market_, home.path(), {0}));
    ASSERT_TRUE(start_real_agent(home.path())) << (agent_ ? agent_->log_text() : "");
    Followed f = follow("stop loss booked at the next start", 0);
    ASSERT_TRUE(bought_once(f));

    market_.hold_execute_answers(f.mint);
    ASSERT_TRUE(move_price(f, 1.0, 0, 0));
    ASSERT_TRUE(move_price(f, 0.7, 0, 1));
    ASSERT_TRUE(market_.wait_for_held_execute_answers(1, 30s)) << "the sale's answer was not held";
    ASSERT_EQ(::kill(agent_->pid(), SIGKILL), 0);
    (void)agent_->terminate(10s);
    events_.reset();
    ASSERT_EQ(agent_->log_text().find("closed from the chain"), std::string::npos) << "booked before the kill";
    market_.release_execute_answers();
    ASSERT_TRUE(market_.ledger().has_token_account(wallet_.public_key, f.mint)) << "the account waits for the booking";

    ASSERT_TRUE(start_again_unlocked(home.path())) << (agent_ ? agent_->log_text() : "");
    const Json sold = wait_for_trade(f, [](const Json& t) { return t.value("status", "") == "closed"; }, 60s);
    ASSERT_EQ(sold.value("status", ""), "closed") << sold.dump() << "\n" << agent_->log_text();
    EXPECT_TRUE(agent_->log_shows_within("closed from the chain", 30s)) << agent_->log_text();
    ASSERT_EQ(sales_of(f.mint).size(), 1u) << "sold once";
    ASSERT_TRUE(market_.ledger().wait_for_closes(1, 30s)) << "the emptied account was not closed\n" << agent_->log_text();
    const ClosedAccount closed = market_.ledger().closes()[0];
    ASSERT_TRUE(agent_->log_shows_within("Token account close " + closed.signature + " cost its network fee", 30s))
        << agent_->log_text();

    // The wallet read again after the close and stored as its balance, then
    // the page's figures on it: available and total are the wallet's SOL.
    const std::int64_t wallet = static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key));
    EXPECT_TRUE(agent_->log_shows_within(
        fmt::format("Balance updated: {}.{:09} SOL", wallet / 1'000'000'000, wallet % 1'000'000'000), 30s))
        << "the wallet holds " << wallet << " lamports\n" << agent_->log_text();
    const auto on_the_wallet = [&](const Json& state) {
        return state.value("ok", false) && units_of(number(state["value"], "balanceSol")) == wallet &&
               units_of(number(state["value"], "availableSol")) == wallet;
    };
    Json state = call("get_complete_state");
    std::size_t from = 0;
    for (const auto give_up = std::chrono::steady_clock::now() + 30s;
         !on_the_wallet(state) && std::chrono::steady_clock::now() < give_up;) {
        // The page reads the balance again on the agent's word.
        (void)events_->wait_for([](const std::string& name, const Json&) { return name == "realtime-balance-update"; },
                                2s, from, &from);
        state = call("get_complete_state");
    }
    EXPECT_TRUE(on_the_wallet(state)) << "the wallet holds " << wallet << " lamports: " << state.dump();

    EXPECT_EQ(agent_->terminate(30s), 0) << agent_->output();
}

}  // namespace
}  // namespace vexarin::testing
