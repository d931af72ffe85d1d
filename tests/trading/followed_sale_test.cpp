// Every sale sent is followed to its end, on the loopback market: a sale
// that lands and is answered HTTP 500 while the provider does not serve its
// transaction leaves its wait without the chain's word on its transaction.
// It is kept (its intent open) and handed to the chain's poll; the trade is
// held only until the chain tells, nothing of it is sold twice, and nothing is
// told as a failure. Once its transaction is served, the poll books it once,
// on what the ledger moved, and finishes
// it as a sale answered at once: a step with its "take-profit-executed" (its
// trade closed at once when it emptied the wallet), a close with its
// announcements and notice. The next start books an earlier run's sale that
// landed whatever booked its step, and never books one twice.
#include "trading/ledger_sale_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database/take_profit_steps.hpp"
#include "swap/sales_under_way.hpp"
#include "trades/trade_operations.hpp"

namespace vexarin::trading {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::kTradeId;
using test::lamports_of;

constexpr const char* kTwoSteps = R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
                                  R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":50.0,"status":"pending"}])";

class FollowedSaleTest : public test::LedgerSaleTest {
protected:
    // The next sale lands and is answered HTTP 500, and the provider serves
    // no transaction: when the sale's wait ends, its outcome is unknown.
    void next_sale_unanswered() {
        market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_answered_500});
        market_.hide_transactions();
        // An answered sale whose transaction is not served is not waited for.
        sale_read_limit_ = 0s;
    }

    std::size_t lines_of(const std::string& line) const {
        const std::vector<std::string> lines = neighbours_.lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // What the sellers said at warning level or above: failures, or news.
    static std::vector<std::string> sellers_said(const core::LogCapture& logs) {
        std::vector<std::string> said;
        for (const core::LogCapture::Record& r : logs.records()) {
            if (r.level > core::LogLevel::Warn) continue;  // info, debug, trace
            if (r.target == "vexarin::trading::sell_engine" || r.target == "vexarin::swap::real_sell") {
                said.push_back(r.message);
            }
        }
        return said;
    }

    // The books follow the wallet to the lamport: what it started with, less
    // the seeded buy (made outside the agent: its input and its fee), plus the
    // trade's net P&L, less every fee no trade books.
    void expect_books_follow_the_wallet(const model::TradeRecord& t) {
        const std::int64_t seeded = static_cast<std::int64_t>(test::kBuyLamports + testing::kNetworkFeeLamports);
        const std::int64_t untraded = count("SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log "
                                            "WHERE transaction_signature IS NOT NULL");
        EXPECT_EQ(static_cast<std::int64_t>(market_.ledger().starting_lamports()) - seeded +
                      static_cast<std::int64_t>(test::kBuyLamports) + lamports_of(t.net_pnl) - untraded,
                  static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)));
    }
};

// A take-profit step's sale lands unanswered while the provider does not
// serve its transaction. Its seller asks for the transaction only a short
// while once the chain says it landed (SALE_TRANSACTION_WAIT), then leaves it
// to the chain's poll: the step stays pending, no pause starts, and the step
// is never sold again. The chain has told that it landed, so the trade is
// held no longer: 35 s after it the price halves, and the forced stop loss
// sells what the wallet holds at once (the step's tokens are gone from it
// already), booked as a sale of its own with the close's reason. Its
// transaction is served 110 s after the step: the poll books the step once,
// naming the sale on it, and the trade closes on both sales with the stop
// loss's reason; the books follow the wallet to the lamport.
TEST_F(FollowedSaleTest, AStepServedLateHoldsTheRestOnlyUntilTheChainTellsAndIsBookedOnce) {
    store_trade(kTwoSteps);
    next_sale_unanswered();
    IndividualSellEngine e = engine();
    auto app = neighbours_.make().app_handle();
    const auto sent_at = chain_clock_.now();
    core::LogCapture logs;
    {
        const SaleInputs in = inputs("Take Profit Step 1");
        EXPECT_EQ(pumped(execute_take_profit_step(e, app, in, first_step_order(in))), StepOutcome::call_ended);
    }
    // The pump moves the chain's clock whenever nothing is ready, so an
    // answer still on its way on a busy machine can cost a poll or two; the
    // seller's old wait for a landed sale's transaction was a whole minute.
    EXPECT_LE(chain_clock_.now() - sent_at, swap::SALE_TRANSACTION_WAIT + 3 * swap::SIGNATURE_POLL_PAUSE)
        << "the seller waited for its transaction after the chain said it landed";
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap step = sales()[0];
    EXPECT_EQ(open_intents(), 1) << "the sale is kept";
    EXPECT_EQ(stored().steps[0].status, model::StepStatus::pending);
    EXPECT_FALSE(real_sale_wait_left(e.backoff, engine_clock_.now())) << "a sale being confirmed is no failure";
    EXPECT_TRUE(logs.contains("is held while its sale")) << "the engine says it holds the trade";
    // The swaps landing from now on are served as they land; the step's is not.
    market_.stop_hiding_new_transactions();

    // The step again: its sale is the poll's to book, never sent again.
    {
        const SaleInputs in = inputs("Take Profit Step 1");
        EXPECT_EQ(pumped(execute_take_profit_step(e, app, in, first_step_order(in))), StepOutcome::not_recorded);
    }
    EXPECT_EQ(sales().size(), 1u) << "the step was sold again";

    // 35 s on, the price halves: the forced stop loss sells the rest at once.
    chain_clock_.advance_to(sent_at + 35s);
    core::VirtualClock::run_ready(io_);
    const std::string reason = std::string(FORCED_STOP_LOSS_REASON) + "-50.00% (threshold -15.00%)";
    const auto stop_at = chain_clock_.now();
    const core::Status stopped = sell_all(e, reason, RealSaleKind::forced_stop_loss);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(chain_clock_.now(), stop_at) << "the stop loss waited for the chain";
    ASSERT_EQ(sales().size(), 2u);
    const testing::ExecutedSwap rest = sales()[1];
    EXPECT_EQ(rest.units_after, 0u) << "what the wallet held, never more";
    EXPECT_TRUE(logs.contains("is no longer held")) << "the engine says the hold ended";
    model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::partial) << "the step is still to be booked";
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(rest.order.out_amount));
    for (const std::string& line : neighbours_.lines()) EXPECT_NE(line.rfind("sale-blocked", 0), 0u) << line;

    // Its exits wait for the step's booking, quietly: nothing more to sell.
    engine_clock_.advance(RealSaleBackoff::LONGEST);
    const core::Status again = sell_all(e, reason, RealSaleKind::forced_stop_loss);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error_kind(), core::ErrorKind::tokens_pending_sale) << again.error();
    EXPECT_EQ(sales().size(), 2u);

    // 110 s after the step its transaction is served: booked once, within a round.
    chain_clock_.advance_to(sent_at + 110s);
    core::VirtualClock::run_ready(io_);
    market_.hide_transactions(false);
    const auto readable_at = chain_clock_.now();
    pump([&] { return open_intents() == 0 && status() == "closed"; });
    EXPECT_LE(chain_clock_.now() - readable_at, SWAP_POLL_PAUSE);
    t = stored();
    EXPECT_EQ(t.close_reason.value_or(""), reason);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[0].signature.value_or(""), step.order.signature) << "the step names the sale that sold it";
    const std::int64_t proceeds = static_cast<std::int64_t>(step.order.out_amount + rest.order.out_amount);
    EXPECT_EQ(lamports_of(t.total_sold_sol), proceeds);
    EXPECT_EQ(lamports_of(t.realized_pnl), proceeds - static_cast<std::int64_t>(test::kBuyLamports));
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(step.fee_lamports + rest.fee_lamports));
    pump([&] { return !polls_.empty(); });
    EXPECT_EQ(polls_, std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded});
    EXPECT_FALSE(swap::sale_under_way(kTradeId)) << "the poll let the trade go";
    EXPECT_FALSE(market_.ledger().has_token_account(wallet_.public_key, mint_)) << "the emptied account is closed";
    EXPECT_EQ(sales().size(), 2u);
    expect_books_follow_the_wallet(t);
}

// The engine's full sale lands unanswered: no failure, the trade open, its
// sale kept and its trade held by the poll; a later full sale sends nothing.
// Once the chain tells, the poll closes the trade with the reason the sale was
// sent for, on what the ledger moved, and finishes it as a sale answered at
// once: the balance manager told, the close announced and noticed once, the
// emptied token account closed.
TEST_F(FollowedSaleTest, AnUnansweredFullSaleIsClosedByThePollAndNeverSentAgain) {
    store_trade();
    next_sale_unanswered();
    IndividualSellEngine e = engine();
    auto app = neighbours_.make().app_handle();
    {
        const SaleInputs in = inputs("Trailing Stop");
        const core::Status sold = pumped(
            execute_real_full_sale(e, app, RealSaleKind::full_sale, in, in.trade.remaining_token_amount));
        ASSERT_FALSE(sold);
        EXPECT_EQ(sold.error_kind(), core::ErrorKind::swap_unresolved) << sold.error();
        EXPECT_THAT(sold.error(), HasSubstr("was sent and is being confirmed from the chain"));
    }
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap sale = sales()[0];
    EXPECT_EQ(stored().status, model::TradeStatus::open);
    EXPECT_EQ(open_intents(), 1);
    EXPECT_FALSE(real_sale_wait_left(e.backoff, engine_clock_.now()));

    // The chain said it landed: the wallet holds none of the tokens, which
    // are that sale's; later full sales send nothing and wait for its booking.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        engine_clock_.advance(RealSaleBackoff::LONGEST);
        const core::Status again = sell_all(e, "Trailing Stop");
        ASSERT_FALSE(again);
        EXPECT_NE(again.error_kind(), core::ErrorKind::unspecified) << again.error();
    }
    EXPECT_EQ(sales().size(), 1u) << "sold again while its sale was being confirmed";
    EXPECT_EQ(stored().status, model::TradeStatus::open);

    market_.hide_transactions(false);
    pump([&] { return status() == "closed"; });
    pump([&] { return market_.ledger().closes().size() == 1u && notices_.size() == 1u; });
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.close_reason.value_or(""), "Trailing Stop");
    const std::int64_t realised = static_cast<std::int64_t>(sale.order.out_amount) - static_cast<std::int64_t>(test::kBuyLamports);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.realized_pnl), realised);
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    EXPECT_EQ(told_closed_, std::vector<std::string>{std::string(kTradeId) + " " + std::to_string(realised)});
    EXPECT_EQ(lines_of(std::string("trade-closed ") + kTradeId), 1u);
    EXPECT_EQ(lines_of(std::string("closed-trade ") + kTradeId), 1u);
    EXPECT_EQ(notices_, std::vector<std::string>{kTradeId});
    EXPECT_EQ(open_intents(), 0);
    EXPECT_EQ(polls_, std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded});
    EXPECT_EQ(sales().size(), 1u);
    expect_books_follow_the_wallet(t);
}

// A step the poll books is finished as its seller finishes one booked on an
// answer: its "take-profit-executed", and, when its sale sold everything the
// wallet held, the trade closed at once on its recorded sales (not left to
// the engine's next check), its emptied account closed, the balance read
// again after it, and the close noticed.
TEST_F(FollowedSaleTest, AStepThePollBooksIsFinishedAsAnAnsweredOne) {
    struct Case {
        const char* name;
        bool empties;  // the step sells everything the wallet holds
    };
    const std::vector<Case> cases = {{"the step leaves tokens in the wallet", false},
                                     {"the step empties the wallet", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        rebuy_if_sold(std::string("FollowedRebuy") + c.name);
        if (HasFatalFailure()) return;
        notices_.clear();
        const std::size_t lines_before = neighbours_.lines().size();
        const std::size_t closes_before = market_.ledger().closes().size();
        store_trade(kTwoSteps);
        const std::uint64_t held = market_.ledger().token_units(wallet_.public_key, mint_);
        if (c.empties) {
            // Half of what the trade bought left the wallet outside the agent:
            // the step's half is everything the wallet holds.
            ASSERT_TRUE(market_.ledger().transfer_tokens_out(wallet_.public_key, mint_, held - held / 2));
        }
        next_sale_unanswered();
        IndividualSellEngine e = engine();
        auto app = neighbours_.make().app_handle();
        {
            const SaleInputs in = inputs("Take Profit Step 1");
            EXPECT_EQ(pumped(execute_take_profit_step(e, app, in, first_step_order(in))), StepOutcome::call_ended);
        }
        const testing::ExecutedSwap sale = sales().back();
        ASSERT_EQ(market_.ledger().token_units(wallet_.public_key, mint_) == 0, c.empties);

        market_.hide_transactions(false);
        const auto told = [&](const std::string& line) {
            const std::vector<std::string> lines = neighbours_.lines();
            return std::count(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(), line);
        };
        pump([&] { return open_intents() == 0 && told(std::string("take-profit-executed ") + kTradeId) == 1; });
        if (c.empties) {
            pump([&] { return status() == "closed"; });
            pump([&] { return market_.ledger().closes().size() == closes_before + 1 && notices_.size() == 1u; });
            const model::TradeRecord t = stored();
            EXPECT_EQ(t.close_reason.value_or(""), TOKENS_LEFT_WALLET_REASON);
            EXPECT_EQ(lamports_of(t.realized_pnl),
                      static_cast<std::int64_t>(sale.order.out_amount) - static_cast<std::int64_t>(test::kBuyLamports));
            EXPECT_EQ(told(std::string("closed-trade ") + kTradeId), 1);
            EXPECT_EQ(notices_, std::vector<std::string>{kTradeId});
            EXPECT_FALSE(market_.ledger().has_token_account(wallet_.public_key, mint_));
            EXPECT_EQ(stored_balance(), static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)))
                << "the balance is read after the close gave the account's rent back";
        } else {
            const model::TradeRecord t = stored();
            EXPECT_EQ(t.status, model::TradeStatus::partial);
            EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
            EXPECT_TRUE(notices_.empty());
            EXPECT_EQ(market_.ledger().closes().size(), closes_before);
        }
    }
}

// An earlier run sold a step, and its process ended before the chain told.
// However its step was booked since (by another sale of it, sent again by an
// earlier version while the first was unresolved; or by this very sale, the
// process ending before its intent was settled), the next start books the
// sale that landed once: a sale nothing booked is booked as a sale of its own,
// never cleared unbooked; a sale that booked the step is only cleared. A later
// start books nothing more.
TEST_F(FollowedSaleTest, TheNextStartBooksAnEarlierRunsLandedStepSaleOnce) {
    struct Case {
        const char* name;
        bool another_sale;  // the step was booked by a second sale of it
        bool named;         // the step names the sale that booked it
    };
    const std::vector<Case> cases = {
        {"the step booked by another sale of it, before steps named their sale", true, false},
        {"the step booked by this sale, named on it", false, true},
        {"the step booked by this sale, before steps named their sale", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        rebuy_if_sold("FollowedRestartRebuy" + std::to_string(n));
        if (HasFatalFailure()) return;
        store_trade(kTwoSteps);
        const std::size_t sold_before = sales().size();

        // The earlier run's sale of step 1; the run ends before the chain tells.
        poll_sales_ = false;
        next_sale_unanswered();
        {
            IndividualSellEngine e = engine();
            const SaleInputs in = inputs("Take Profit Step 1");
            (void)pumped(execute_take_profit_step(e, neighbours_.make().app_handle(), in, first_step_order(in)));
        }
        ASSERT_EQ(sales().size(), sold_before + 1);
        const testing::ExecutedSwap first = sales().back();
        ASSERT_EQ(open_intents(), 1);
        market_.hide_transactions(false);

        // What booked the step in that run.
        testing::ExecutedSwap booked = first;
        if (c.another_sale) {
            const std::uint64_t held = market_.ledger().token_units(wallet_.public_key, mint_);
            auto again = market_.ledger().execute({.signature = "FollowedSecondSale" + std::to_string(n),
                                                   .wallet = wallet_.public_key,
                                                   .buy = false,
                                                   .mint = mint_,
                                                   .decimals = 6,
                                                   .in_amount = std::min(first.order.in_amount, held),
                                                   .out_amount = first.order.out_amount - 1'000});
            ASSERT_TRUE(again) << again.error();
            booked = *again;
        }
        const double sol = static_cast<double>(booked.order.out_amount) / 1e9;
        database::StepSale step{.trade_id = kTradeId,
                                .step_id = "s1",
                                .sell_price = sol / (static_cast<double>(booked.order.in_amount) / 1e6),
                                .sol_received = sol,
                                .fees = static_cast<double>(booked.fee_lamports) / 1e9};
        if (c.named) step.signature = booked.order.signature;
        ASSERT_TRUE(run(trades::execute_take_profit_step(*pool_, neighbours_.make(), std::move(step))));

        // The next start.
        poll_sales_ = true;
        const auto kind = c.another_sale ? SwapIntentResolution::Kind::recorded : SwapIntentResolution::Kind::cleared;
        EXPECT_EQ(recover_at_start(recovery_services()), std::vector<SwapIntentResolution::Kind>{kind});
        model::TradeRecord t = stored();
        const std::int64_t proceeds =
            static_cast<std::int64_t>(first.order.out_amount + (c.another_sale ? booked.order.out_amount : 0));
        EXPECT_EQ(lamports_of(t.total_sold_sol), proceeds) << "every sale that landed booked once";
        EXPECT_EQ(open_intents(), 0);
        if (c.another_sale) {
            EXPECT_EQ(t.status, model::TradeStatus::closed) << "both halves sold";
            EXPECT_EQ(lamports_of(t.realized_pnl), proceeds - static_cast<std::int64_t>(test::kBuyLamports));
            const auto own = std::find_if(t.steps.begin(), t.steps.end(), [&](const model::TradeStep& s) {
                return s.id == "sale-" + first.order.signature;
            });
            ASSERT_NE(own, t.steps.end());
            EXPECT_EQ(own->signature.value_or(""), first.order.signature);
        } else {
            EXPECT_EQ(t.status, model::TradeStatus::partial);
            EXPECT_EQ(t.steps.size(), 2u);
        }

        // A later start books nothing more.
        EXPECT_TRUE(recover_at_start(recovery_services()).empty());
        EXPECT_EQ(lamports_of(stored().total_sold_sol), proceeds);
        ++n;
    }
}

}  // namespace
}  // namespace vexarin::trading
