// The agent trading for real against the loopback market whose pools keep a
// per-user account for each wallet: the first swap through a pool funds it
// (about 0.0015 SOL) and nothing ever closes it, so that rent is gone for
// good, beside the token account's deposit, which the close after the last
// sale gives back. What the agent booked for the trade, and the balance's own
// figures, must come to what the wallet holds, to the lamport, after the buy
// and after the sale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
    }

    std::int64_t wallet_change() const {
        return static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)) -
               static_cast<std::int64_t>(market_.wallet_balance_lamports());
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
    ASSERT_TRUE(move_price(f, 1.0, 0, 0));
    ASSERT_TRUE(move_price(f, 0.7, 0, 1));
    const Json trade = wait_for_trade(f, [](const Json& t) { return t.value("status", "") == "closed"; }, 60s);
    ASSERT_EQ(trade.value("status", ""), "closed") << trade.dump() << "\n" << agent_->log_text();
    ASSERT_TRUE(market_.ledger().wait_for_closes(1, 30s)) << agent_->log_text();
    const ClosedAccount closed = market_.ledger().closes()[0];
    ASSERT_TRUE(agent_->log_shows_within("Token account close " + closed.signature + " cost its network fee", 30s))
        << agent_->log_text();
    const std::vector<ExecutedSwap> sales = sales_of(f.mint);
    ASSERT_EQ(sales.size(), 1u);
    const ExecutedSwap& sale = sales[0];
    EXPECT_EQ(sale.user_account_rent, 0u) << "the pool's account was the wallet's already";

    const std::int64_t invested = units_of(number(trade, "amountSOL"));
    const std::int64_t fees = units_of(number(trade, "total_fees_sol"));
    EXPECT_EQ(units_of(number(trade, "total_sold_sol")), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(fees, static_cast<std::int64_t>(bought.fee_lamports + sale.fee_lamports));
    EXPECT_EQ(units_of(number(trade, "realized_pnl")), static_cast<std::int64_t>(sale.order.out_amount) - invested)
        << "realised = proceeds - invested";
    EXPECT_EQ(units_of(number(trade, "net_pnl")), units_of(number(trade, "realized_pnl")) - fees) << "net = realised - fees";
    EXPECT_EQ(units_of(number(trade, "net_pnl")) - static_cast<std::int64_t>(closed.fee_lamports), wallet_change())
        << "the trade's net P&L and the close's fee are what the wallet gained or lost";

    // The balance's own realised P&L (every trade's net, less the fees no
    // trade books) says the same.
    const Json balance = call("update_realtime_balance");
    ASSERT_TRUE(ok(balance, "the balance")) << balance.dump();
    EXPECT_EQ(units_of(number(balance["value"], "realized_pnl_sol")), wallet_change()) << balance.dump();

    EXPECT_EQ(agent_->terminate(30s), 0) << agent_->output();
}

}  // namespace
}  // namespace vexarin::testing
