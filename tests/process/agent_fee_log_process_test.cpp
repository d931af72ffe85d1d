// The ledger's fee log is the user's record of what the wallet paid: the
// agent trades for real on the loopback market, and every row it logs for a
// manual buy, a manual buy the chain's poll books, the close button's sale
// and the close of the account that sale emptied is the fee that
// transaction paid on chain, to the lamport, once. No estimate is logged as
// if paid (an exchange fee, a slippage allowance): the market takes no
// platform fee and charges only its network fee.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "process/page_events.hpp"
#include "process/real_trading_fixture.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;
using namespace real_trading;

class AgentFeeLogProcessTest : public RealTradingFixture {
protected:
    AgentFeeLogProcessTest() : RealTradingFixture({.tokens = 3, .trades_per_second = 0, .seed = 47}) {}

    // The fee log's rows, oldest first: "{trade id} {fee type} {lamports} {description}".
    static std::vector<std::string> fee_log(const TempHome& home) {
        SQLite::Database db((home.config_dir() / "vexarin.db").string(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(db, "SELECT COALESCE(trade_id, ''), fee_type, amount_lamports, description "
                                   "FROM fees_log ORDER BY created_at, rowid");
        std::vector<std::string> out;
        while (rows.executeStep()) {
            out.push_back(rows.getColumn(0).getString() + " " + rows.getColumn(1).getString() + " " +
                          rows.getColumn(2).getString() + " " + rows.getColumn(3).getString());
        }
        return out;
    }

    Json manual_trade(const Followed& f, const std::string& id, const char* symbol) const {
        return {{"id", id},          {"mint", f.mint},    {"symbol", symbol},     {"name", "Manual Token"},
                {"amountSOL", 0.1},  {"buyPrice", f.start_price}, {"openDate", 0}, {"status", "open"},
                {"mode", "real"},    {"maxChangePct", 0}};
    }

    bool announced(const std::string& trade_id, std::size_t from) {
        return events_
            ->wait_for(
                [&](const std::string& name, const Json& payload) {
                    return name == "new-trade" && announced_trade(payload).value("id", "") == trade_id;
                },
                60s, from)
            .has_value();
    }
};

TEST_F(AgentFeeLogProcessTest, EveryRealFillLogsTheFeeItsTransactionPaidOnChain) {
    TempHome home;
    ASSERT_TRUE(process::store_history(market_, home.path(), {1, 2}));
    ASSERT_TRUE(start_real_agent(home.path())) << (agent_ ? agent_->log_text() : "");
    const auto row = [](const std::string& trade, std::uint64_t lamports, const char* description) {
        return trade + " Network " + std::to_string(lamports) + " " + description;
    };

    // The page's manual buy, answered at once.
    const Followed bought = follow("manual buy", 1);
    const Json opened = call("open_manual_trade", {{"trade", manual_trade(bought, "fee-log-buy", "MAN")}});
    ASSERT_TRUE(opened.value("ok", false)) << opened.dump() << "\n" << agent_->log_text();
    ASSERT_EQ(swaps_of(bought.mint, true).size(), 1u);
    const ExecutedSwap buy = swaps_of(bought.mint, true)[0];
    const std::string buy_id = "real-fee-log-buy";
    EXPECT_THAT(fee_log(home), ::testing::ElementsAre(row(buy_id, buy.fee_lamports, "Network fee")))
        << "the buy's fee as the chain charged it, not the estimate it was reserved by";

    // A manual buy the chain's poll books: answered "Success" while the
    // provider does not serve its transaction yet.
    const Followed polled = follow("buy booked from the chain", 2);
    market_.hide_transactions_of(polled.mint);
    const std::size_t from = events_->size();
    const Json confirming = call("open_manual_trade", {{"trade", manual_trade(polled, "fee-log-late", "LATE")}});
    ASSERT_TRUE(confirming.value("ok", false)) << confirming.dump() << "\n" << agent_->log_text();
    ASSERT_TRUE(confirming["value"].value("confirming", false)) << confirming.dump();
    ASSERT_EQ(swaps_of(polled.mint, true).size(), 1u);
    market_.hide_transactions(false);
    const std::string late_id = "real-fee-log-late";
    // Announced once its fees are logged.
    ASSERT_TRUE(announced(late_id, from)) << agent_->log_text();
    const ExecutedSwap late = swaps_of(polled.mint, true)[0];

    // The close button's sale of the first, then the close of the token
    // account it emptied.
    const Json closed = call("close_trade_by_id", {{"id", buy_id}, {"sellPrice", nullptr}, {"timestamp", 0}});
    ASSERT_TRUE(closed.value("ok", false)) << closed.dump() << "\n" << agent_->log_text();
    ASSERT_EQ(sales_of(bought.mint).size(), 1u);
    const ExecutedSwap sale = sales_of(bought.mint)[0];
    ASSERT_TRUE(market_.ledger().wait_for_closes(1, 30s)) << agent_->log_text();
    const ClosedAccount account = market_.ledger().closes()[0];
    ASSERT_TRUE(agent_->log_shows_within("Token account close " + account.signature + " cost its network fee", 30s))
        << agent_->log_text();

    EXPECT_THAT(fee_log(home),
                ::testing::ElementsAre(row(buy_id, buy.fee_lamports, "Network fee"),
                                       row(late_id, late.fee_lamports, "Network fee"),
                                       row(buy_id, sale.fee_lamports, "Network fee"),
                                       row(buy_id, account.fee_lamports, "Network fee of a token account's close")));
}

}  // namespace
}  // namespace vexarin::testing
