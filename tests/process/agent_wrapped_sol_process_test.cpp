// The agent trading for real against the loopback market while its wallet
// holds a wrapped-SOL account with 0.5 SOL wrapped in it. Every order of the
// swap service opens that account idempotently and closes it back to the
// wallet, as the aggregator's transactions do: the first buy gives the wallet
// the account's rent and the 0.5 SOL. That is the wallet's own SOL, never
// part of the buy's price: the buy is booked at what the swap paid, its stop
// loss fires when the price falls by 40 %, and what the agent booked, with
// the wrapped SOL and its rent, comes to what the wallet holds, to the
// lamport: the balance counts the whole wrapped-SOL account from the start,
// so Portfolio Evolution starts and ends on the wallet.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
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

constexpr std::uint64_t kWrapped = 500'000'000;  // 0.5 SOL, wrapped before the agent starts

class AgentWrappedSolProcessTest : public RealTradingFixture {
protected:
    AgentWrappedSolProcessTest() : RealTradingFixture({.tokens = 1, .trades_per_second = 0, .seed = 47}) {
        market_.ledger().hold_wrapped_sol(wallet_.public_key, kWrapped);
    }
};

TEST_F(AgentWrappedSolProcessTest, ABuyThatClosesTheWalletsWrappedSolAccountIsBookedAtItsPriceAndItsStopLossFires) {
    ASSERT_FALSE(wallet_.public_key.empty());
    TempHome home;
    ASSERT_TRUE(process::store_history(market_, home.path(), {0}));
    ASSERT_TRUE(start_real_agent(home.path())) << (agent_ ? agent_->log_text() : "");
    Followed f = follow("stop loss", 0);

    // The wallet's SOL is what it holds in its own account and its whole
    // wrapped-SOL account: the SOL wrapped and the account's rent, which the
    // first order closing the account gives back.
    const std::int64_t start = static_cast<std::int64_t>(market_.wallet_balance_lamports() + kWrapped + kTokenAccountRent);
    const Json held = call("get_current_sol_balance");
    ASSERT_TRUE(ok(held, "the wallet's balance")) << held.dump();
    EXPECT_EQ(units_of(held["value"].get<double>()), start) << "the wrapped-SOL account is the wallet's";

    // The buy: the order wraps 0.1 SOL into the wallet's wrapped-SOL account,
    // routes it, and closes the account back with the 0.5 SOL in it.
    ASSERT_TRUE(bought_once(f));
    const ExecutedSwap bought = swaps_of(f.mint, true)[0];
    ASSERT_EQ(bought.wrapped_before, std::optional<std::uint64_t>(kWrapped));
    ASSERT_FALSE(market_.ledger().wrapped_sol(wallet_.public_key)) << "closed back to the wallet";
    ASSERT_GT(bought.lamports_after, bought.lamports_before) << "the wallet's own SOL grew with the buy";
    const Json open = trade_of(f);
    ASSERT_TRUE(open.is_object()) << "trade " << f.trade_id << " not found";
    EXPECT_EQ(units_of(number(open, "amountSOL")), static_cast<std::int64_t>(bought.order.in_amount))
        << "the buy's SOL is what the swap paid, the wallet's wrapped SOL apart\n" << open.dump();
    EXPECT_EQ(units_of(number(open, "original_token_amount"), f.decimals),
              static_cast<std::int64_t>(bought.order.out_amount));
    const double price = static_cast<double>(bought.order.in_amount) / 1e9 /
                         (static_cast<double>(bought.order.out_amount) / std::pow(10.0, f.decimals));
    EXPECT_NEAR(number(open, "buyPrice") / price, 1.0, 1e-9) << open.dump();
    EXPECT_EQ(units_of(number(open, "total_fees_sol")), static_cast<std::int64_t>(bought.fee_lamports));
    EXPECT_EQ(wallet_change(), -units_of(number(open, "amountSOL")) - units_of(number(open, "total_fees_sol")) -
                                   static_cast<std::int64_t>(kTokenAccountRent) +
                                   static_cast<std::int64_t>(kWrapped + kTokenAccountRent))
        << "after the buy the wallet holds its SOL less the books, the token account's deposit, and the wrapped "
           "account's SOL and rent back";
    const Json stored = call("get_balance_for_mode", {{"mode", "real"}});
    ASSERT_TRUE(ok(stored, "the stored real balance"));
    EXPECT_EQ(units_of(stored["value"].get<double>()),
              static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)))
        << stored.dump();

    // A fall of 40 %: the stop loss sells everything, the emptied token
    // account is closed and its deposit comes back.
    StoppedOut stopped;
    ASSERT_TRUE(stopped_out(f, 0.6, stopped));
    EXPECT_NE(stopped.trade.value("close_reason", "").find("STOP LOSS"), std::string::npos) << stopped.trade.dump();
    EXPECT_FALSE(stopped.sale.wrapped_before) << "the buy closed the wrapped-SOL account already";
    expect_closed_books(stopped.trade, static_cast<std::int64_t>(bought.order.in_amount), bought, stopped.sale);
    EXPECT_LT(units_of(number(stopped.trade, "realized_pnl")), 0) << "sold at a loss after the fall";
    const std::int64_t own_accounts = static_cast<std::int64_t>(kWrapped + kTokenAccountRent);
    EXPECT_EQ(units_of(number(stopped.trade, "net_pnl")) - static_cast<std::int64_t>(stopped.closed.fee_lamports) +
                  own_accounts,
              wallet_change())
        << "the trade's net P&L, the close's fee and the wrapped account's SOL and rent are what the wallet's own "
           "account gained or lost";

    // The balance's own realised P&L (every trade's net, less the fees no
    // trade books) leaves the wrapped SOL out: it was the wallet's before.
    const Json balance = call("update_realtime_balance");
    ASSERT_TRUE(ok(balance, "the balance")) << balance.dump();
    EXPECT_EQ(units_of(number(balance["value"], "realized_pnl_sol")), wallet_change() - own_accounts) << balance.dump();

    // Portfolio Evolution starts on the wallet before its first trade, the
    // wrapped-SOL account whole, and ends on the wallet now.
    const std::int64_t wallet_now = static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key));
    const Json stats = call("get_unified_stats");
    ASSERT_TRUE(ok(stats, "the statistics")) << stats.dump();
    const Json& record = stats["value"];
    EXPECT_EQ(units_of(number(record, "initial_balance_sol")), start) << record.dump();
    const Json& curve = record["portfolio_evolution"];
    ASSERT_EQ(curve.size(), 2u) << curve.dump();
    EXPECT_EQ(units_of(number(curve.front(), "portfolio_value")), start) << curve.dump();
    EXPECT_EQ(units_of(number(curve.back(), "portfolio_value")), wallet_now) << curve.dump();

    EXPECT_EQ(agent_->terminate(30s), 0) << agent_->output();
}

}  // namespace
}  // namespace vexarin::testing
