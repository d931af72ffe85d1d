// The close button's sale, followed to its end on the loopback market: a sale
// that lands and is answered HTTP 500 while the provider does not serve its
// transaction leaves its wait without the chain's word on its transaction.
// The button answers that the sale is being confirmed and the trade closing
// (neither closed nor failed); the sale is kept and handed to the chain's
// poll, so a second click sells nothing. Once the chain tells, the poll
// closes the trade with the button's reason, on what the ledger moved, and
// finishes the close as one answered at once. A close clicked while an
// earlier sale of the trade is being confirmed sells the rest as soon as the
// chain tells, and the trade ends closed.
#include "trading/ledger_sale_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "manual/manual_close.hpp"
#include "manual/manual_close_commands.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "trades/trades_state.hpp"
#include "swap/sale_confirmation.hpp"
#include "swap/sales_under_way.hpp"
#include "swap/signature_outcome.hpp"

namespace vexarin::manual {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using trading::test::kTradeId;
using trading::test::lamports_of;

class FollowedCloseTest : public trading::test::LedgerSaleTest {
protected:
    void SetUp() override {
        LedgerSaleTest::SetUp();
        if (HasFatalFailure()) return;
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_close_commands(*router_, close_services());
    }
    void TearDown() override {
        router_.reset();
        LedgerSaleTest::TearDown();
    }

    // The button's services as the agent wires them, on the market: the sell
    // engines' own real sale.
    ManualCloseServices close_services() {
        ManualCloseServices s;
        s.runtime.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        s.runtime.app_handle = [app = neighbours_.make().app_handle()] { return app; };
        s.runtime.now_millis = [] { return std::int64_t{1'700'000'100'000}; };
        s.runtime.clock = &engine_clock_;
        s.runtime.executor = io_.get_executor();
        s.cached_price = [this](const std::string&) { return std::optional<double>(price_); };
        s.stored_price = [](std::string) -> core::Task<core::Result<std::optional<double>>> {
            co_return std::optional<double>{};
        };
        s.real = engine_services()->real;
        s.neighbours = neighbours_.make();
        s.stop_sell_engine = [this](std::string id) -> core::Task<void> {
            stopped_.push_back(std::move(id));
            co_return;
        };
        return s;
    }

    // The button clicked, its answer as the page reads it.
    core::Json close() {
        auto replies = std::make_shared<std::vector<shell::CommandReply>>();
        shell::CommandRequest request;
        request.command = "close_trade_by_id";
        request.args = {{"id", kTradeId}, {"sellPrice", nullptr}, {"timestamp", 1'700'000'100'000}};
        EXPECT_TRUE(router_->handle(std::move(request),
                                    [replies](shell::CommandReply r) { replies->push_back(std::move(r)); }));
        pump([&] { return !replies->empty(); });
        return replies->empty() ? core::Json(nullptr) : testing::reply_json(replies->front());
    }

    std::unique_ptr<shell::CommandRouter> router_;
    std::vector<std::string> stopped_;
};

TEST_F(FollowedCloseTest, AnUnansweredButtonSaleIsClosedByThePollAndNeverSentAgain) {
    store_trade();
    market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_answered_500});
    market_.hide_transactions();
    sale_read_limit_ = 0s;

    const core::Json first = close();
    ASSERT_TRUE(first.is_object()) << first.dump();
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap sale = sales()[0];
    EXPECT_EQ(first.value("confirming", false), true) << first.dump();
    EXPECT_EQ(first.value("closing", false), true) << first.dump();
    EXPECT_THAT(first.value("message", ""), HasSubstr("Sale " + sale.order.signature));
    EXPECT_THAT(first.value("message", ""), HasSubstr("is being confirmed from the chain"));
    EXPECT_EQ(stored().status, model::TradeStatus::open);
    EXPECT_EQ(open_intents(), 1) << "the sale is kept";

    // A second click while the chain has not told sells nothing.
    engine_clock_.advance(trading::RealSaleBackoff::LONGEST);
    const core::Json second = close();
    ASSERT_TRUE(second.is_object()) << second.dump();
    EXPECT_EQ(second.value("confirming", false), true) << second.dump();
    EXPECT_EQ(second.value("closing", false), true) << second.dump();
    EXPECT_THAT(second.value("message", ""), HasSubstr(sale.order.signature));
    EXPECT_EQ(sales().size(), 1u) << "sold again while its sale was being confirmed";
    EXPECT_TRUE(stopped_.empty());

    // The chain tells: closed by the poll with the button's reason.
    market_.hide_transactions(false);
    pump([&] { return status() == "closed"; });
    pump([&] { return market_.ledger().closes().size() == 1u && notices_.size() == 1u; });
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.close_reason.value_or(""), "Manual Close (User Action)");
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.realized_pnl),
              static_cast<std::int64_t>(sale.order.out_amount) - static_cast<std::int64_t>(trading::test::kBuyLamports));
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    const std::vector<std::string> lines = neighbours_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("closed-trade ") + kTradeId), 1);
    EXPECT_EQ(open_intents(), 0);

    EXPECT_EQ(close(), "error: Trade " + std::string(kTradeId) + " is already closed");
    EXPECT_EQ(sales().size(), 1u);
}

// A take-profit step's sale was answered, and its transaction is not served:
// the chain has not told of it yet, so the trade is held. A close clicked now
// answers that it is closing once the chain tells, and the row says both;
// nothing is sold meanwhile. Once the chain's poll hears the sale landed, the
// close sells the rest at once (what the wallet holds), and the trade closes
// with the button's reason when the step's transaction is served and booked.
// The books follow the wallet to the lamport.
TEST_F(FollowedCloseTest, ACloseWhileAStepIsBeingConfirmedSellsTheRestOnceTheChainTells) {
    store_trade(R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":25.0,"status":"pending"},)"
                R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":75.0,"status":"pending"}])");
    // The step's sale is followed by nobody yet: the chain has not told.
    poll_sales_ = false;
    sale_read_limit_ = 0s;
    market_.hide_transactions();
    trading::IndividualSellEngine e = engine();
    {
        const trading::SaleInputs in = inputs("Take Profit Step 1");
        trading::StepOrder order = first_step_order(in);
        order.tokens = bought_tokens() / 4;
        order.sol_value = order.tokens * in.current_price;
        ASSERT_EQ(drive(trading::execute_take_profit_step(e, neighbours_.make().app_handle(), in, order)),
                  trading::StepOutcome::not_recorded);
    }
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap step = sales()[0];
    market_.stop_hiding_new_transactions();

    const core::Json answer = close();
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer.value("confirming", false), true) << answer.dump();
    EXPECT_EQ(answer.value("closing", false), true) << answer.dump();
    EXPECT_THAT(answer.value("message", ""), HasSubstr(step.order.signature));
    EXPECT_THAT(answer.value("message", ""), HasSubstr("sells the rest as soon as the chain tells"));
    EXPECT_EQ(sales().size(), 1u) << "sold while the step was being confirmed";
    // The row, as every list and update of the page marks it, says both.
    pump([&] {
        const std::vector<std::string> lines = neighbours_.lines();
        return std::count(lines.begin(), lines.end(), std::string("trade-update ") + kTradeId + " open") > 0;
    });
    model::TradeRecord row = stored();
    trades::sale_blocks().mark(row);
    EXPECT_EQ(row.sale_confirming.value_or(""), step.order.signature);
    EXPECT_EQ(row.close_waiting, std::optional<bool>(true));
    // A second click waits with the first.
    EXPECT_EQ(close().value("closing", false), true);
    EXPECT_EQ(sales().size(), 1u);

    // The chain's poll hears the step landed; the close sells the rest.
    poll_sales_ = true;
    const std::int64_t intent = count("SELECT id FROM swap_intents");
    asio::co_spawn(io_, trading::poll_swap_intent(recovery_services(), intent), asio::detached);
    pump([&] { return swap::outcome_told(step.order.signature); });
    engine_clock_.advance(swap::SIGNATURE_POLL_PAUSE);
    core::VirtualClock::run_ready(io_);
    pump([&] { return sales().size() == 2u; });
    const testing::ExecutedSwap rest = sales()[1];
    EXPECT_EQ(rest.units_after, 0u) << "what the wallet held, never more";

    // The step's transaction is served: booked, and the trade ends closed.
    market_.hide_transactions(false);
    pump([&] { return status() == "closed" && open_intents() == 0; });
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.close_reason.value_or(""), "Manual Close (User Action)");
    const std::int64_t proceeds = static_cast<std::int64_t>(step.order.out_amount + rest.order.out_amount);
    EXPECT_EQ(lamports_of(t.total_sold_sol), proceeds);
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(step.fee_lamports + rest.fee_lamports));
    pump([&] { return !market_.ledger().has_token_account(wallet_.public_key, mint_); });
    const std::int64_t seeded =
        static_cast<std::int64_t>(trading::test::kBuyLamports + testing::kNetworkFeeLamports);
    const std::int64_t untraded = count("SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log "
                                        "WHERE transaction_signature IS NOT NULL");
    EXPECT_EQ(static_cast<std::int64_t>(market_.ledger().starting_lamports()) - seeded +
                  static_cast<std::int64_t>(trading::test::kBuyLamports) + lamports_of(t.net_pnl) - untraded,
              static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)));
    EXPECT_EQ(sales().size(), 2u);
    row = stored();
    trades::sale_blocks().mark(row);
    EXPECT_FALSE(row.sale_confirming);
    EXPECT_FALSE(row.close_waiting);
}

}  // namespace
}  // namespace vexarin::manual
