// Real sales of the sell engine against the loopback market, each one on the
// path the agent takes: the swap service's order and execute land the swap on
// the market's ledger, and the token balance, the transaction, the finality
// and the token account's close are asked of the market's JSON-RPC provider.
// What a trade books must be what the ledger moved, to the lamport:
// - a "Success" answer without amount fields, booked from its transaction;
// - tokens that left the wallet outside the agent, closing the trade on what
//   it can prove and saying so;
// - a step sale capped by the wallet's balance, its trade closed with its
//   real P&L as its change and its emptied token account closed;
// - a sale recovered at the next start, closed with the reason it was sent
//   for and its emptied token account closed;
// - a sale that cannot go, told once per reason on the page, on its row and
//   on Telegram, and the row's mark gone once it sells.
#include "trading/ledger_sale_fixture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "database_pool/worker_blocker.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/telegram_bot_fake.hpp"
#include "telegram/trade_notice.hpp"
#include "trades/read_commands.hpp"
#include "trades/trades_state.hpp"
#include "swap/real_buy.hpp"
#include "trading/trade_notifier.hpp"
#include "database_pool/boxed_operations.hpp"

namespace vexarin::trading {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::kBuyLamports;
using test::kTradeId;
using test::lamports_of;
using test::LedgerSaleTest;

// The market answers "Success" with the signature alone: the close is booked
// on what the transaction moved (the wallet's SOL gained with the fee counted
// back, and its token balance's change on the mint's own decimals), never on
// the cache's price.
TEST_F(LedgerSaleTest, ASaleAnsweredWithoutAmountsIsBookedFromItsTransaction) {
    store_trade();
    market_.answer_without_amounts();
    IndividualSellEngine e = engine();
    core::LogCapture logs;
    auto sold = sell_all(e);
    ASSERT_TRUE(sold) << sold.error();

    const auto landed = sales();
    ASSERT_EQ(landed.size(), 1u);
    const testing::ExecutedSwap& sale = landed[0];
    EXPECT_EQ(sale.order.in_amount, bought_units_);
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.realized_pnl), static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000);
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    EXPECT_EQ(lamports_of(t.net_pnl),
              static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000 - static_cast<std::int64_t>(sale.fee_lamports));
    EXPECT_NEAR(t.sell_price.value_or(0.0), static_cast<double>(sale.order.out_amount) / 1e9 / bought_tokens(), 1e-15);
    EXPECT_EQ(t.close_reason.value_or(""), "Stop Loss");
    EXPECT_TRUE(logs.contains("booked from its transaction"));
    EXPECT_EQ(market_.ledger().closes().size(), 1u) << "the emptied account is closed as after any full sale";
}

// A full sale, then the close of the emptied token account: the close gives
// the wallet back the account's deposit less its own network fee. The sale
// books no deposit as proceeds; the close's fee is booked once, under its
// signature, in the ledger's fee log (a second report books nothing), and the
// books follow the wallet to the lamport.
TEST_F(LedgerSaleTest, AfterAFullSaleAndTheAccountsCloseTheBooksFollowTheWallet) {
    store_trade();
    IndividualSellEngine e = engine();
    auto sold = sell_all(e);
    ASSERT_TRUE(sold) << sold.error();
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap sale = sales()[0];
    ASSERT_EQ(market_.ledger().closes().size(), 1u);
    const testing::ClosedAccount close = market_.ledger().closes()[0];
    ASSERT_EQ(close.lamports_after, close.lamports_before + testing::kTokenAccountRent - close.fee_lamports);

    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    const std::string close_fee_sql =
        "SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log WHERE transaction_signature = '" +
        close.signature + "'";
    EXPECT_EQ(count(close_fee_sql), static_cast<std::int64_t>(close.fee_lamports));

    // The books: what the wallet started with, less the seeded buy (made
    // outside the agent: its input and its fee), plus the trade's net P&L,
    // less every fee no trade books.
    const std::int64_t seeded = static_cast<std::int64_t>(kBuyLamports + testing::kNetworkFeeLamports);
    const std::int64_t untraded = count(
        "SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log WHERE transaction_signature IS NOT NULL");
    EXPECT_EQ(static_cast<std::int64_t>(market_.ledger().starting_lamports()) - seeded +
                  static_cast<std::int64_t>(kBuyLamports) + lamports_of(t.net_pnl) - untraded,
              static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)));
}

// The sale lands, and its answer is the service's word against the
// ledger's: ten times the amounts moved, -1000 "failed to land", or a
// "Success" naming another transaction. The trade closes on what the ledger
// paid, to the lamport, under the sale's own signature, the inflated answer
// with a warning.
TEST_F(LedgerSaleTest, ASaleIsBookedOnWhatTheLedgerMovedWhateverItsAnswerSays) {
    struct Case {
        const char* name;
        testing::MarketFakes::ExecuteTwist twist;
        const char* warned;  // a line of the log, or nullptr
    };
    const std::vector<Case> cases = {
        {"ten times the amounts", testing::MarketFakes::ExecuteTwist::landed_amounts_times_10,
         "The swap's answer differs from transaction "},
        {"failed to land, but landed", testing::MarketFakes::ExecuteTwist::landed_failed_to_land, nullptr},
        {"another transaction's signature", testing::MarketFakes::ExecuteTwist::landed_other_signature, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        rebuy_if_sold(std::string("LedgerRebuy") + c.name);
        if (HasFatalFailure()) return;
        store_trade();
        market_.twist_next_executes({c.twist});
        const std::size_t sold_before = sales().size();
        IndividualSellEngine e = engine();
        core::LogCapture logs;
        auto sold = sell_all(e);
        ASSERT_TRUE(sold) << sold.error();

        const auto landed = sales();
        ASSERT_EQ(landed.size(), sold_before + 1);
        const testing::ExecutedSwap& sale = landed.back();
        const model::TradeRecord t = stored();
        EXPECT_EQ(t.status, model::TradeStatus::closed);
        EXPECT_EQ(t.close_reason.value_or(""), "Stop Loss");
        EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
        EXPECT_EQ(lamports_of(t.realized_pnl), static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000);
        EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
        EXPECT_THAT(t.sell_fees_breakdown.value_or(""), HasSubstr(sale.order.signature)) << "the sale's own signature";
        if (c.warned) {
            EXPECT_TRUE(logs.contains(c.warned)) << c.warned;
        }
    }
}

// The sale lands but fails on chain, answered "Success" with the amounts the
// order asked: the ledger took the fee alone and the wallet keeps every
// token. Nothing is booked from the answer: the trade stays open with its
// tokens, the sale's intent is settled as a failed swap's, the log says so,
// and the pause after a failed sale holds the next one back until it ends.
TEST_F(LedgerSaleTest, ASaleThatFailedOnChainLeavesTheTradeOpenWithItsTokens) {
    store_trade();
    market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_failed_answered_success});
    IndividualSellEngine e = engine();
    core::LogCapture logs;
    auto sold = sell_all(e);
    ASSERT_FALSE(sold);
    EXPECT_EQ(sold.error_kind(), core::ErrorKind::swap_failed_on_chain) << sold.error();
    EXPECT_THAT(sold.error(), HasSubstr("failed on chain"));

    ASSERT_EQ(sales().size(), 1u);
    EXPECT_TRUE(sales()[0].failed);
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), bought_units_);
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(t.remaining_token_amount, bought_tokens());
    EXPECT_EQ(lamports_of(t.total_sold_sol), 0);
    EXPECT_EQ(lamports_of(t.realized_pnl), 0);
    EXPECT_TRUE(told_closed_.empty());
    auto open = run(swap::open_swap_intents(*pool_));
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->empty()) << "the failed sale is over";
    EXPECT_TRUE(logs.contains("failed on chain"));
    // Its fee left the wallet's SOL: the stored balance is read again.
    EXPECT_EQ(balance_refreshes_, std::vector<std::string>{wallet_.public_key});

    auto paused = sell_all(e);
    ASSERT_FALSE(paused);
    EXPECT_THAT(paused.error(), ::testing::StartsWith(std::string(REAL_SALE_WAITING)));
    EXPECT_EQ(sales().size(), 1u);

    // Once the pause has passed, the tokens are sold and booked as the ledger moved them.
    engine_clock_.advance(RealSaleBackoff::FIRST);
    auto again = sell_all(e);
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ(sales().size(), 2u);
    const testing::ExecutedSwap sale = sales()[1];  // a copy: sales() answers a new vector
    EXPECT_EQ(sale.order.in_amount, bought_units_);
    const model::TradeRecord closed = stored();
    EXPECT_EQ(closed.status, model::TradeStatus::closed);
    EXPECT_EQ(lamports_of(closed.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(closed.realized_pnl), static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000);
    // The failed one's fee is no trade's: the ledger books it under its
    // signature, once.
    EXPECT_EQ(lamports_of(closed.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    const testing::ExecutedSwap failed = sales()[0];
    EXPECT_EQ(failed_fees(), static_cast<std::int64_t>(failed.fee_lamports));
    EXPECT_EQ(count("SELECT COUNT(*) FROM fees_log WHERE transaction_signature = '" + failed.order.signature + "'"), 1);

    // A restart finds the failed sale's intent still open (its settling lost):
    // its recovery books the fee no second time.
    auto reopening = swap::open_swap_intent(*pool_, {.side = database::SwapIntentSide::sell,
                                                     .mint = mint_,
                                                     .trade_id = kTradeId,
                                                     .amount = bought_units_,
                                                     .created_at = 1'700'000'000'000});
    auto reopened = run(std::move(reopening));
    ASSERT_TRUE(reopened) << reopened.error();
    ASSERT_TRUE(run(swap::note_swap_intent_signature(*pool_, *reopened, failed.order.signature, 1'700'000'000'000)));
    EXPECT_EQ(recover_at_start(recovery_services()), (std::vector<SwapIntentResolution::Kind>{
                                                          SwapIntentResolution::Kind::cleared}));
    EXPECT_EQ(open_intents(), 0);
    EXPECT_EQ(failed_fees(), static_cast<std::int64_t>(failed.fee_lamports));

    // The books follow the wallet to the lamport: what it started with, less
    // the seeded buy and the account's close (neither booked here), plus the
    // trade's net P&L and less the failed swap's fee.
    const std::int64_t unbooked = 100'000'000 + static_cast<std::int64_t>(testing::kNetworkFeeLamports) *
                                                     (1 + static_cast<std::int64_t>(market_.ledger().closes().size()));
    EXPECT_EQ(static_cast<std::int64_t>(market_.ledger().starting_lamports()) - unbooked + 100'000'000 +
                  lamports_of(closed.net_pnl) - failed_fees(),
              static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)));
}

// The sale lands without an error yet moves none of the tokens, answered
// "Success" with what the order asked: a failed sale. The trade stays open
// with its tokens, nothing of the answer is booked, the fee the wallet paid
// is booked as a failed swap's.
TEST_F(LedgerSaleTest, ASaleWhoseTransactionMovedNothingKeepsTheTradeOpenWithItsTokens) {
    store_trade();
    market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_moved_nothing_answered_success});
    IndividualSellEngine e = engine();
    auto sold = sell_all(e);
    ASSERT_FALSE(sold);
    EXPECT_EQ(sold.error_kind(), core::ErrorKind::swap_failed_on_chain) << sold.error();

    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap sale = sales()[0];
    EXPECT_TRUE(sale.moved_nothing);
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), bought_units_);
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(t.remaining_token_amount, bought_tokens());
    EXPECT_EQ(lamports_of(t.total_sold_sol), 0);
    EXPECT_TRUE(told_closed_.empty());
    EXPECT_EQ(open_intents(), 0);
    EXPECT_EQ(failed_fees(), static_cast<std::int64_t>(sale.fee_lamports));
}

// The chain fills half of a full sale, answered "Success" with everything the
// order asked: that half is booked as a sale of its own (its SOL, its fee)
// and the trade stays open with the other half, which the next sale sells
// and closes the trade on both.
TEST_F(LedgerSaleTest, ASaleTheChainFilledInPartBooksThatPartAndKeepsTheRestOpen) {
    store_trade();
    market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_half_answered_success});
    IndividualSellEngine e = engine();
    auto sold = sell_all(e);
    ASSERT_TRUE(sold) << sold.error();

    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap half = sales()[0];
    EXPECT_EQ(half.order.in_amount, bought_units_ / 2);
    model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::partial);
    const std::uint64_t left = bought_units_ - half.order.in_amount;
    EXPECT_NEAR(t.remaining_token_amount, static_cast<double>(left) / 1e6, 1e-6);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(half.order.out_amount));
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(half.fee_lamports));
    EXPECT_TRUE(told_closed_.empty());
    EXPECT_EQ(open_intents(), 0);
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), left);

    auto rest = sell_all(e);
    ASSERT_TRUE(rest) << rest.error();
    ASSERT_EQ(sales().size(), 2u);
    const testing::ExecutedSwap second = sales()[1];
    EXPECT_EQ(second.order.in_amount, left);
    t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(half.order.out_amount + second.order.out_amount));
    EXPECT_EQ(lamports_of(t.realized_pnl),
              static_cast<std::int64_t>(half.order.out_amount + second.order.out_amount) - 100'000'000);
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(half.fee_lamports + second.fee_lamports));
}

// The sale lands and is answered "Success" with ten times what it moved,
// while the provider does not serve its transaction yet: nothing is booked
// from the answer, the sale is kept (never sent again) and the chain is asked
// again on the poll's pauses; within seconds of the transaction becoming
// readable the trade closes on what the ledger moved, once.
TEST_F(LedgerSaleTest, ASaleWhoseTransactionIsNotReadableIsBookedFromTheChainOnceItIs) {
    store_trade();
    market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_amounts_times_10});
    market_.hide_transactions();
    sale_read_limit_ = 0s;
    IndividualSellEngine e = engine();
    auto sold = sell_all(e);
    ASSERT_FALSE(sold);
    EXPECT_THAT(sold.error(), HasSubstr("Sale amounts not readable yet"));
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap sale = sales()[0];

    const std::size_t reads = market_.hidden_transaction_reads();
    pump([&] { return market_.hidden_transaction_reads() >= reads + 3; });
    model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(t.remaining_token_amount, bought_tokens());
    EXPECT_EQ(lamports_of(t.total_sold_sol), 0) << "nothing booked from the answer";
    EXPECT_EQ(open_intents(), 1);
    EXPECT_TRUE(find_unrecorded_sale(kTradeId, "")) << "kept, so that it is never sold again";

    market_.hide_transactions(false);
    const auto readable_at = chain_clock_.now();
    pump([&] { return status() == "closed"; });
    EXPECT_LE(chain_clock_.now() - readable_at, SWAP_POLL_PAUSE);
    pump([&] { return !polls_.empty(); });
    t = stored();
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.realized_pnl), static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000);
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    EXPECT_EQ(t.close_reason.value_or(""), "Stop Loss");
    EXPECT_EQ(open_intents(), 0);
    EXPECT_FALSE(find_unrecorded_sale(kTradeId, ""));
    EXPECT_EQ(polls_, std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded});
    EXPECT_EQ(sales().size(), 1u);
}

// The poll and the sale's own next attempt both read the revealed
// transaction, both find the trade open and both ask the store to close it,
// queued behind the held write worker: the store closes it once and refuses
// the other (a close of a closed trade is refused inside its write
// transaction), and the closed trade never changes again. A later attempt of
// the sale on the copy it was handed before the race (the trade open there)
// sells nothing, though the wallet holds tokens of the mint again (a later
// position's): under its claim the sale asks the store, which has the trade
// closed.
TEST_F(LedgerSaleTest, WhenThePollAndTheSalesNextAttemptRaceOneBooks) {
    auto [e, sale] = sold_unreadable();
    ASSERT_FALSE(HasFailure());
    const std::size_t reads = market_.hidden_transaction_reads();
    pump([&] { return market_.hidden_transaction_reads() >= reads + 1; });

    market_.hide_transactions(false);
    engine_clock_.advance(RealSaleBackoff::FIRST);
    core::LogCapture logs;
    const auto closes_asked = [&] {
        std::size_t n = 0;
        for (const auto& r : logs.records()) {
            n += r.message == std::string("📤 CloseTrade with fees operation sent to write worker for: ") + kTradeId;
        }
        return n;
    };
    std::optional<database_pool::test::WorkerBlocker> held;
    held.emplace(*pool_, database_pool::Worker::write);
    // The copy the sale's attempts decide on: the trade as it was before the race.
    const SaleInputs before = inputs();
    ASSERT_EQ(before.trade.status, model::TradeStatus::open);
    auto app = neighbours_.make().app_handle();
    auto attempt = core::test::spawn(io_, execute_real_full_sale(e, app, RealSaleKind::full_sale, before,
                                                                 before.trade.remaining_token_amount));
    pump([&] { return closes_asked() >= 2; });
    ASSERT_EQ(pool_->queued(database_pool::Worker::write), 2u) << "both closes wait for the worker, nothing else";
    held.reset();
    pump([&] { return attempt->finished() && !polls_.empty(); });

    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.realized_pnl), static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000);
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    EXPECT_TRUE(logs.contains("Trade " + std::string(kTradeId) + " is already closed")) << "the second close refused";
    EXPECT_EQ(open_intents(), 0);
    EXPECT_FALSE(find_unrecorded_sale(kTradeId, ""));
    EXPECT_EQ(sales().size(), 1u);
    const auto money_row = [&] {
        return text(std::string("SELECT json_array(status, total_sold_sol, realized_pnl, net_pnl, total_fees_sol, "
                                "close_date, close_reason) FROM trades WHERE id = '") +
                    kTradeId + "'");
    };
    const std::string row = money_row();

    // A later position of the mint is in the wallet; the sale's next attempt
    // still holds the copy of before the race.
    rebuy_if_sold("LedgerLaterPosition");
    if (HasFatalFailure()) return;
    const std::uint64_t held_units = market_.ledger().token_units(wallet_.public_key, mint_);
    engine_clock_.advance(RealSaleBackoff::LONGEST);
    const core::Status later =
        drive(execute_real_full_sale(e, app, RealSaleKind::full_sale, before, before.trade.remaining_token_amount));
    EXPECT_FALSE(later);
    EXPECT_EQ(later.error_kind(), core::ErrorKind::already_closed) << later.error();
    EXPECT_EQ(money_row(), row);
    EXPECT_EQ(sales().size(), 1u) << "the later position's tokens were sold for a closed trade";
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), held_units);
}

// A sale answered "Success" whose transaction failed on chain, while the
// provider does not serve that transaction yet: nothing was sold and the
// trade keeps its tokens, but the fee the wallet paid is known only from the
// transaction. The swap's intent stays open until the transaction is
// readable; its fee is then booked once under its signature, by this run's
// poll of the sale, or by the start after the agent stopped meanwhile; never
// twice.
TEST_F(LedgerSaleTest, AFailedSwapsFeeIsBookedOnceItsTransactionIsReadable) {
    struct Case {
        const char* name;
        bool restart;  // the agent stops before the poll runs: the next starts resolve it
    };
    const std::vector<Case> cases = {
        {"in the same run, by the sale's poll", false},
        {"after a restart, by the start's recovery", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        store_trade();
        market_.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_failed_answered_success});
        market_.hide_transactions();
        sale_read_limit_ = 0s;
        poll_sales_ = !c.restart;
        const std::int64_t fees_before = failed_fees();
        IndividualSellEngine e = engine();
        ASSERT_FALSE(sell_all(e));
        const testing::ExecutedSwap failed = sales().back();
        ASSERT_TRUE(failed.failed);

        if (c.restart) {
            // The next start, while the provider still does not serve it:
            // nothing moved, the fee still to be read.
            EXPECT_EQ(recover_at_start(recovery_services()),
                      std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::fee_pending});
        } else {
            pump([&] { return !polls_.empty(); });
        }
        ASSERT_EQ(open_intents(), 1) << "settled with its fee booked nowhere";
        EXPECT_EQ(failed_fees(), fees_before);
        model::TradeRecord t = stored();
        EXPECT_EQ(t.status, model::TradeStatus::open);
        EXPECT_DOUBLE_EQ(t.remaining_token_amount, bought_tokens());
        EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), bought_units_);

        // Asked for again until it is readable, by the poll of this run or
        // of the start.
        market_.hide_transactions(false);
        pump([&] { return open_intents() == 0; });
        EXPECT_EQ(failed_fees() - fees_before, static_cast<std::int64_t>(failed.fee_lamports));
        EXPECT_EQ(fee_rows(failed.order.signature), 1);

        // Nothing left to book: a later start books nothing more.
        EXPECT_TRUE(recover_at_start(recovery_services()).empty());
        EXPECT_EQ(fee_rows(failed.order.signature), 1);
        t = stored();
        EXPECT_EQ(t.status, model::TradeStatus::open);
        EXPECT_EQ(lamports_of(t.total_fees_sol), 0) << "the failed swap's fee is no trade's";
    }
}

// A full sale the poll books is finished as one answered at once: the
// wallet's balance read from the chain and stored, the balance manager told
// the settled P&L, the close announced ("trade-closed", "closed-trade") and
// its notice sent, once each, and the emptied token account closed, the
// balance read again after it (its rent back in the wallet).
TEST_F(LedgerSaleTest, AFullSaleBookedByThePollIsFinishedAsOneAnsweredAtOnce) {
    const testing::ExecutedSwap sale = sold_unreadable().sale;
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(told_closed_.empty());

    market_.hide_transactions(false);
    pump([&] { return !polls_.empty(); });
    pump([&] { return market_.ledger().closes().size() == 1u && notices_.size() == 1u; });
    EXPECT_EQ(polls_, std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded});
    const model::TradeRecord t = stored();
    ASSERT_EQ(t.status, model::TradeStatus::closed);
    const std::int64_t realised = static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000;
    EXPECT_EQ(told_closed_, std::vector<std::string>{std::string(kTradeId) + " " + std::to_string(realised)});
    const std::vector<std::string> lines = neighbours_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("trade-closed ") + kTradeId), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("closed-trade ") + kTradeId), 1);
    const auto payload = neighbours_.payload_of("trade-closed");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->value("reason", ""), "Stop Loss");
    EXPECT_EQ(lamports_of(payload->value("pnl_sol", 0.0)), realised);
    EXPECT_EQ(notices_, std::vector<std::string>{kTradeId});
    EXPECT_FALSE(market_.ledger().has_token_account(wallet_.public_key, mint_));
    // Read again once the account's close gave its rent back: the balance is
    // the wallet's, as after a sale answered at once.
    EXPECT_EQ(stored_balance(), static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)));
}

// A forced stop loss the poll books is told as its answered sale is: by its
// notice alone (its close shows in the balance manager's report), no
// "trade-closed" or "closed-trade" of its own.
TEST_F(LedgerSaleTest, AForcedStopLossBookedByThePollIsToldByItsNoticeAlone) {
    const std::string reason = std::string(FORCED_STOP_LOSS_REASON) + "-20.00% (threshold -15.00%)";
    const testing::ExecutedSwap sale = sold_unreadable(reason, RealSaleKind::forced_stop_loss).sale;
    ASSERT_FALSE(HasFailure());

    market_.hide_transactions(false);
    pump([&] { return !polls_.empty(); });
    pump([&] { return market_.ledger().closes().size() == 1u && notices_.size() == 1u; });
    EXPECT_EQ(polls_, std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded});
    const model::TradeRecord t = stored();
    ASSERT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.close_reason.value_or(""), reason);
    const std::int64_t realised = static_cast<std::int64_t>(sale.order.out_amount) - 100'000'000;
    EXPECT_EQ(told_closed_, std::vector<std::string>{std::string(kTradeId) + " " + std::to_string(realised)});
    const std::vector<std::string> lines = neighbours_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("trade-closed ") + kTradeId), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("closed-trade ") + kTradeId), 0);
    EXPECT_EQ(notices_, std::vector<std::string>{kTradeId});
}

// Tokens gone from the wallet while a sale of the mint this wallet signed is
// still unresolved on chain (its intent open; another trade's: a sale of the
// trade itself holds back every sale of it, FollowedSaleTest): they may be
// that sale's, so the trade is not closed as emptied "outside the agent"; the
// sale's resolution books it.
TEST_F(LedgerSaleTest, TokensGoneWhileASaleOfTheMintIsUnresolvedDoNotCloseTheTrade) {
    store_trade();
    auto opening = swap::open_swap_intent(*pool_, {.side = database::SwapIntentSide::sell,
                                                   .mint = mint_,
                                                   .trade_id = "ledger-earlier",
                                                   .amount = bought_units_,
                                                   .created_at = 1'700'000'000'000});
    auto intent = run(std::move(opening));
    ASSERT_TRUE(intent) << intent.error();
    const std::string signature =
        "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
    ASSERT_TRUE(run(swap::note_swap_intent_signature(*pool_, *intent, signature, 1'700'000'000'000)));
    ASSERT_TRUE(market_.ledger().transfer_tokens_out(wallet_.public_key, mint_, bought_units_));
    IndividualSellEngine e = engine();

    auto first = sell_all(e);
    ASSERT_FALSE(first);
    engine_clock_.advance(RealSaleBackoff::FIRST);
    auto second = sell_all(e);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A sale of " + mint_ + " is still unresolved on chain: " + signature);
    EXPECT_EQ(stored().status, model::TradeStatus::open);
    EXPECT_TRUE(market_.swap_service().executes().empty());
}

// A take-profit step is booked, then the full sale of the rest lands while
// its transaction is not readable yet (its intent open). The wallet holds
// none of the tokens, and that is the sale's doing: the next exit (a step in
// the same run, or the stop loss after a restart that lost the kept sale)
// leaves the trade to the sale's outcome instead of closing it on its
// recorded sales with nothing for the rest. Once the chain tells, the sale's
// SOL is booked and the trade closes on both sales.
TEST_F(LedgerSaleTest, AnEmptyWalletAfterRecordedSalesWaitsForTheUnresolvedSale) {
    struct Case {
        const char* name;
        bool restart;
    };
    const std::vector<Case> cases = {
        {"the next exit is a step, in the same run", false},
        {"the next exit is the stop loss, after a restart", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_afresh();
        rebuy_if_sold(std::string("LedgerRebuy") + c.name);
        if (HasFatalFailure()) return;
        store_trade(R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
                    R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":50.0,"status":"pending"}])");
        const std::size_t sold_before = sales().size();
        sale_read_limit_ = 0s;
        // A restart ends this run's poll of the sale: only the next start's asks.
        poll_sales_ = !c.restart;
        IndividualSellEngine e = engine();
        auto app = neighbours_.make().app_handle();
        const auto step_order = [&](const SaleInputs& in, std::size_t index, double tokens) {
            StepOrder order;
            order.number = index + 1;
            order.step = in.trade.steps[index];
            order.tokens = tokens;
            order.sol_value = tokens * in.current_price;
            return order;
        };

        // The first step, booked from its transaction.
        {
            const SaleInputs in = inputs("Take Profit Step 1");
            ASSERT_EQ(drive(execute_take_profit_step(e, app, in, step_order(in, 0, bought_tokens() / 2))),
                      StepOutcome::executed);
        }
        ASSERT_EQ(stored().status, model::TradeStatus::partial);
        ASSERT_EQ(sales().size(), sold_before + 1);
        const testing::ExecutedSwap step_sale = sales().back();

        // The full sale of the rest lands; its transaction cannot be read yet.
        market_.hide_transactions();
        auto sold = sell_all(e);
        ASSERT_FALSE(sold);
        EXPECT_THAT(sold.error(), HasSubstr("Sale amounts not readable yet"));
        ASSERT_EQ(sales().size(), sold_before + 2);
        const testing::ExecutedSwap last_sale = sales().back();
        ASSERT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), 0u);
        ASSERT_EQ(open_intents(), 1);

        // The next exit finds the wallet empty.
        engine_clock_.advance(RealSaleBackoff::LONGEST);
        if (c.restart) {
            forget_unrecorded_sale(kTradeId, "");
            IndividualSellEngine after_restart = engine();
            auto exit = sell_all(after_restart);
            ASSERT_FALSE(exit);
            EXPECT_EQ(exit.error_kind(), core::ErrorKind::sale_being_confirmed) << exit.error();
            EXPECT_EQ(exit.error(), "An earlier sale of trade " + std::string(kTradeId) + " (" +
                                        last_sale.order.signature +
                                        ") is still being confirmed on chain: the rest is sold once the chain tells; "
                                        "try again in a moment");
        } else {
            // The run's poll hears the sale landed: the trade is held no
            // longer, and the step finds the wallet empty for that sale.
            pump([&] { return swap::outcome_told(last_sale.order.signature); });
            const SaleInputs in = inputs("Take Profit Step 2");
            const StepOutcome outcome =
                drive(execute_take_profit_step(e, app, in, step_order(in, 1, in.trade.remaining_token_amount)));
            io_.restart();
            io_.poll();
            EXPECT_EQ(outcome, StepOutcome::not_recorded) << "nothing more is sold while the sale is to be booked";
        }
        model::TradeRecord t = stored();
        EXPECT_EQ(t.status, model::TradeStatus::partial) << t.close_reason.value_or("");
        EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(step_sale.order.out_amount));
        EXPECT_EQ(sales().size(), sold_before + 2) << "nothing sold again";
        EXPECT_EQ(open_intents(), 1) << "the sale waits for the chain";

        // The chain tells: the run's own poll, or the next start's recovery.
        market_.hide_transactions(false);
        if (c.restart) {
            EXPECT_EQ(recover_at_start(recovery_services()), (std::vector<SwapIntentResolution::Kind>{
                                                                  SwapIntentResolution::Kind::recorded}));
        } else {
            pump([&] { return !polls_.empty(); });
        }
        t = stored();
        EXPECT_EQ(t.status, model::TradeStatus::closed);
        EXPECT_EQ(t.close_reason.value_or(""), "Stop Loss");
        const std::int64_t proceeds = static_cast<std::int64_t>(step_sale.order.out_amount + last_sale.order.out_amount);
        EXPECT_EQ(lamports_of(t.total_sold_sol), proceeds);
        EXPECT_EQ(lamports_of(t.realized_pnl), proceeds - 100'000'000);
        EXPECT_EQ(lamports_of(t.total_fees_sol),
                  static_cast<std::int64_t>(step_sale.fee_lamports + last_sale.fee_lamports));
        EXPECT_EQ(open_intents(), 0);
        EXPECT_EQ(sales().size(), sold_before + 2);
    }
}

// A take-profit step's sale lands while the provider does not serve its
// transaction (its intent open). A full sale of the trade (the engine's
// forced stop loss with the step kept unrecorded, or the close button's sale
// once nothing of the step is kept any more) is refused while nobody has
// heard the chain on the step: no swap, no pause, nothing told as a sale
// that cannot go. Once the chain's poll hears the step landed, the full sale
// sells what the wallet holds at once, booked as a sale of its own (never a
// close that would leave the step's SOL to a closed trade); the step is
// booked once its transaction is served, and the trade closes on both sales
// with the full sale's reason. The close button's sale is the same procedure
// (run_real_full_sale).
TEST_F(LedgerSaleTest, AFullSaleWaitsForAnEarlierStepOnlyUntilTheChainTells) {
    full_sale_after_unreadable_step(RealSaleKind::forced_stop_loss, true);
}

TEST_F(LedgerSaleTest, TheCloseButtonWaitsForAnEarlierStepOnlyUntilTheChainTells) {
    full_sale_after_unreadable_step(RealSaleKind::manual_close, false);
}

// The wallet's tokens went out by a transfer the agent never sent: the chain
// says twice, a pause apart, that the wallet holds none; the trade closes on
// what it can prove (no sale, no proceeds, every SOL invested lost) with a
// reason that says so, on the page and in the log, and no swap is sent.
TEST_F(LedgerSaleTest, TokensThatLeftTheWalletOutsideTheAgentCloseTheTrade) {
    store_trade();
    ASSERT_TRUE(market_.ledger().transfer_tokens_out(wallet_.public_key, mint_, bought_units_));
    IndividualSellEngine e = engine();
    core::LogCapture logs;

    auto first = sell_all(e);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "No tokens left in the wallet");
    EXPECT_EQ(stored().status, model::TradeStatus::open) << "one answer closes nothing";

    engine_clock_.advance(RealSaleBackoff::FIRST);
    auto second = sell_all(e);
    ASSERT_TRUE(second) << second.error();

    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.close_reason.value_or(""), "Tokens left the wallet outside the agent");
    EXPECT_EQ(lamports_of(t.total_sold_sol), 0);
    EXPECT_EQ(lamports_of(t.realized_pnl), -100'000'000);
    EXPECT_EQ(lamports_of(t.total_fees_sol), 0);
    EXPECT_NEAR(t.change_pct, -100.0, 1e-9);
    EXPECT_TRUE(sales().empty());
    EXPECT_TRUE(market_.swap_service().executes().empty());
    EXPECT_EQ(told_closed_, std::vector<std::string>{std::string(kTradeId) + " -100000000"});
    const auto payload = neighbours_.payload_of("trade-closed");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->value("reason", ""), "Tokens left the wallet outside the agent");
    EXPECT_TRUE(logs.contains("Tokens left the wallet outside the agent"));
    // The emptied account's rent comes back.
    EXPECT_EQ(market_.ledger().closes().size(), 1u);
    EXPECT_FALSE(market_.ledger().has_token_account(wallet_.public_key, mint_));
}

// 87 % of the tokens went out of the wallet; the first step (half the
// position) sells what is left, capped by the wallet's balance. The trade
// closes on its recorded sales: its change is its P&L (a loss), not the
// step's price change, its reason says where the tokens went, and the
// emptied token account is closed once the sale is final.
TEST_F(LedgerSaleTest, AStepCappedByTheWalletClosesItsTradeOnItsPnlAndItsAccount) {
    store_trade(R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
                R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":50.0,"status":"pending"}])");
    const std::uint64_t gone = bought_units_ / 100 * 87;
    ASSERT_TRUE(market_.ledger().transfer_tokens_out(wallet_.public_key, mint_, gone));
    IndividualSellEngine e = engine();
    const SaleInputs in = inputs("Take Profit Step 1");
    const StepOrder order = first_step_order(in);
    auto app = neighbours_.make().app_handle();
    const StepOutcome outcome = drive(execute_take_profit_step(e, app, in, order));
    io_.restart();
    io_.poll();
    EXPECT_EQ(outcome, StepOutcome::call_ended);

    const auto landed = sales();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].order.in_amount, bought_units_ - gone) << "capped by the wallet";
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.close_reason.value_or(""), "Tokens left the wallet outside the agent");
    const std::int64_t realised = static_cast<std::int64_t>(landed[0].order.out_amount) - 100'000'000;
    EXPECT_EQ(lamports_of(t.realized_pnl), realised);
    EXPECT_NEAR(t.change_pct, static_cast<double>(realised) / 100'000'000 * 100.0, 1e-6);
    EXPECT_LT(t.change_pct, -80.0);
    EXPECT_EQ(market_.ledger().closes().size(), 1u);
    EXPECT_FALSE(market_.ledger().has_token_account(wallet_.public_key, mint_));
}

// Half the tokens went out of the wallet; the forced stop loss and the full
// sale sell what is left, capped by the wallet's balance. What the trade made
// is that sale's SOL against the whole investment: its change is that P&L,
// not the price change of the tokens sold, and its reason (which the notice
// shows) says that part of the tokens had left the wallet.
class CappedFullSaleTest : public LedgerSaleTest, public ::testing::WithParamInterface<RealSaleKind> {};

TEST_P(CappedFullSaleTest, StoresItsPnlAsItsChange) {
    const RealSaleKind kind = GetParam();
    const std::string reason = kind == RealSaleKind::forced_stop_loss ? "FORCE STOP LOSS -28.14%" : "Trailing Stop";
    store_trade();
    const std::uint64_t gone = bought_units_ / 2;
    ASSERT_TRUE(market_.ledger().transfer_tokens_out(wallet_.public_key, mint_, gone));
    IndividualSellEngine e = engine();
    auto sold = sell_all(e, reason, kind);
    ASSERT_TRUE(sold) << sold.error();

    const auto landed = sales();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].order.in_amount, bought_units_ - gone) << "capped by the wallet";
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    const std::int64_t realised = static_cast<std::int64_t>(landed[0].order.out_amount) - 100'000'000;
    EXPECT_EQ(lamports_of(t.realized_pnl), realised);
    EXPECT_NEAR(t.change_pct, static_cast<double>(realised) / 100'000'000 * 100.0, 1e-6);
    EXPECT_LT(t.change_pct, -40.0);
    EXPECT_EQ(t.close_reason.value_or(""), reason + " (part of the tokens had left the wallet outside the agent)");
    if (kind == RealSaleKind::full_sale) {
        const auto payload = neighbours_.payload_of("trade-closed");
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->value("reason", ""), t.close_reason.value_or(""));
        EXPECT_NEAR(payload->value("pnl_pct", 0.0), t.change_pct, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(ForcedStopLossAndFullSale, CappedFullSaleTest,
                         ::testing::Values(RealSaleKind::forced_stop_loss, RealSaleKind::full_sale));

// A full sale sent for a stop loss landed, and the process ended before it
// was recorded. At the next start its intent is resolved from the chain: the
// trade closes with the reason the sale was sent for, on what the ledger
// moved, and the emptied token account is closed, the stored balance then the
// wallet's.
TEST_F(LedgerSaleTest, ASaleRecoveredAtStartKeepsItsReasonAndClosesItsAccount) {
    store_trade();
    // The process ends before this run's poll would have asked the chain.
    poll_sales_ = false;
    // The sale as the agent sent it, written down with its reason first.
    market_.hold_execute_answers();
    {
        const SaleInputs in = inputs("Stop Loss");
        swap::RealTradeServices s = market_services();
        swap::RealSellRequest request{mint_, "LDG", "Ledger", bought_tokens(), in.trade.buy_price, kTradeId};
        request.recorded_by_caller = true;
        request.close_reason = in.reason;
        // The answer never comes within the client's limit: the swap landed.
        // The limit runs on a clock of the test's, moved once the swap is on
        // the ledger; no real-time limit is in play, however slow the build.
        core::VirtualClock answer_clock;
        s.ultra_client = [this, &answer_clock] {
            net::HttpClientOptions options;
            options.total_timeout = std::chrono::minutes(10);
            auto client = std::make_shared<swap::JupiterUltraClient>(market_.aggregator_url(),
                                                                     std::make_shared<const net::HttpClient>(options));
            client->set_answer_limit(swap::ULTRA_REQUEST_TIMEOUT, answer_clock);
            return swap::test::checked_at(market_.rpc_url(), std::move(client));
        };
        s.chain.load_settings = [] { return core::Result<swap::SettingsValues>(swap::SettingsValues{}); };
        auto selling = core::test::spawn(io_, swap::execute_real_sell_trade(s, std::move(request)));
        pump([&] { return sales().size() == 1u; });
        answer_clock.advance(swap::ULTRA_REQUEST_TIMEOUT);
        pump([&] { return selling->finished(); });
    }
    market_.release_execute_answers();
    ASSERT_EQ(sales().size(), 1u);
    auto open = run(swap::open_swap_intents(*pool_));
    ASSERT_TRUE(open);
    ASSERT_EQ(open->size(), 1u) << "unresolved: the intent stays for the next start";
    EXPECT_EQ((*open)[0].close_reason, "Stop Loss");

    EXPECT_EQ(recover_at_start(recovery_services()),
              std::vector<SwapIntentResolution::Kind>{SwapIntentResolution::Kind::recorded});

    const testing::ExecutedSwap sale = sales()[0];
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.close_reason.value_or(""), "Stop Loss");
    EXPECT_EQ(lamports_of(t.total_sold_sol), static_cast<std::int64_t>(sale.order.out_amount));
    EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(sale.fee_lamports));
    EXPECT_EQ(market_.ledger().closes().size(), 1u);
    EXPECT_FALSE(market_.ledger().has_token_account(wallet_.public_key, mint_));
    EXPECT_EQ(stored_balance(), static_cast<std::int64_t>(market_.ledger().lamports(wallet_.public_key)))
        << "the balance is read after the close gave the account's rent back";
}

// The swap service builds the order's route at the slippage it asks for: a
// sale at the setting goes through, where the service's own estimate for
// the token (above the setting) made the wallet refuse every attempt.
TEST_F(LedgerSaleTest, ASaleIsOrderedAtTheSlippageSettingAndGoesThroughAboveTheServicesEstimate) {
    store_trade();
    const auto setting = run(swap::slippage_setting_bps(*pool_));
    ASSERT_TRUE(setting) << setting.error();
    market_.swap_service().estimate_slippage(static_cast<std::uint16_t>(*setting + 200));
    IndividualSellEngine e = engine();
    auto sold = sell_all(e);
    ASSERT_TRUE(sold) << sold.error();
    const auto orders = market_.swap_service().orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].query_param("slippageBps"), std::to_string(*setting));
    EXPECT_EQ(stored().status, model::TradeStatus::closed);
}

// A service that builds the route above the slippage setting whatever the
// order asks: the wallet refuses it unsigned, on every attempt. The user
// learns it once for the reason, not once per retry: one "sale-blocked" on
// the page, one Telegram message, the trade's row carrying the refusal; a
// refusal of another kind (the service refusing the order) is told again.
// Retries go on, and once the sale goes the row's mark goes.
TEST_F(LedgerSaleTest, ASaleThatCannotGoIsToldOncePerReasonAndItsRowCarriesIt) {
    store_trade();
    testing::TelegramBotFake bot;
    std::map<std::string, std::string> settings_file{{"TELEGRAM_BOT_TOKEN", "123456789:AAH-secret_Token-xyz"},
                                                      {"TELEGRAM_CHAT_ID", "-1001234567890"},
                                                      {"TELEGRAM_API_URL", bot.base_url()}};
    telegram::NotifierSlot slot;
    telegram::TelegramServices telegram_services;
    telegram_services.settings.load = [&settings_file]() -> core::Result<telegram::SettingsMap> { return settings_file; };
    telegram_services.settings.update = [](const std::function<core::Status(telegram::SettingsMap&)>&) {
        return core::Status::success();
    };
    telegram_services.slot = &slot;
    telegram_services.clock = &engine_clock_;
    set_trade_closed_notifier(std::make_shared<telegram::TelegramTradeNotifier>(std::move(telegram_services)));
    shell::CommandRouter router(io_.get_executor());
    trades::register_read_commands(router, [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
        co_return pool_;
    });
    const auto setting = run(swap::slippage_setting_bps(*pool_));
    ASSERT_TRUE(setting) << setting.error();
    const std::uint32_t route_bps = *setting + 200;
    market_.swap_service().force_slippage(static_cast<std::uint16_t>(route_bps));
    IndividualSellEngine e = engine();

    const auto told_on_page = [&] {
        std::vector<std::string> told;
        for (const std::string& line : neighbours_.lines()) {
            if (line.rfind("sale-blocked", 0) == 0) told.push_back(line);
        }
        return told;
    };
    const auto messages_reach = [&](std::size_t count) {
        for (int i = 0; i < 2000 && bot.messages().size() < count; ++i) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(5));
        }
        return bot.messages().size() >= count;
    };
    const auto row = [&]() -> core::Json {
        const core::Json open = testing::reply_json(testing::run_command(router, io_, shell::CommandRequest{"get_open_trades"}));
        return open.is_array() && open.size() == 1 ? open[0] : core::Json(nullptr);
    };
    const std::string refusal = fmt::format("allows a slippage of {} bps, more than the {} set", route_bps, *setting);

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto refused = sell_all(e);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(), HasSubstr(refusal));
        // The notice has left before time moves on (its bound runs on this clock).
        ASSERT_TRUE(messages_reach(1));
        engine_clock_.advance(RealSaleBackoff::LONGEST);
    }
    EXPECT_EQ(market_.swap_service().orders().size(), 3u) << "every retry asked again";
    EXPECT_TRUE(market_.swap_service().executes().empty()) << "nothing was signed";
    ASSERT_TRUE(messages_reach(1));
    EXPECT_EQ(told_on_page(), std::vector<std::string>{std::string("sale-blocked ") + kTradeId});
    const std::optional<core::Json> shown = neighbours_.payload_of("sale-blocked");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["kind"], "slippage_above_setting");
    EXPECT_EQ((*shown)["symbol"], "LDG");
    EXPECT_THAT((*shown)["reason"].get<std::string>(), HasSubstr(refusal));
    EXPECT_THAT((*shown)["advice"].get<std::string>(), HasSubstr("Raise the slippage setting"));
    EXPECT_THAT((*shown)["advice"].get<std::string>(), HasSubstr("sell the tokens elsewhere"));
    ASSERT_EQ(bot.messages().size(), 1u);
    const std::string message = bot.messages()[0].body.value("text", "");
    EXPECT_THAT(message, HasSubstr("Could not sell LDG"));
    EXPECT_THAT(message, HasSubstr(telegram::escape_markdown(refusal)));
    EXPECT_THAT(message, HasSubstr("Raise the slippage setting"));
    // The row says it in plain words, what failed and what to do, and keeps
    // the refusal's own text beside them, naming the swap service once.
    const std::string doubled = "Jupiter Ultra error: Jupiter Ultra API error";
    EXPECT_EQ(row().value("saleBlocked", ""),
              "The swap service's route for this sale needs more slippage than your setting allows. Raise the "
              "slippage setting to at least the route's slippage, or sell the tokens elsewhere. The agent keeps "
              "retrying.");
    EXPECT_THAT(row().value("saleBlockedDetail", ""), HasSubstr(refusal));
    EXPECT_THAT(row().value("saleBlockedDetail", ""), ::testing::StartsWith("Jupiter Ultra API error: Refused to sign"));
    EXPECT_THAT((*shown)["reason"].get<std::string>(), ::testing::Not(HasSubstr(doubled)));
    EXPECT_THAT(message, ::testing::Not(HasSubstr(doubled)));

    // Another reason: the service refuses the order itself.
    market_.swap_service().then_order(
        testing::OrderAnswer::order({{"errorCode", 1}, {"errorMessage", "Insufficient liquidity"}}));
    market_.swap_service().then_order(
        testing::OrderAnswer::order({{"errorCode", 1}, {"errorMessage", "Insufficient liquidity"}}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = sell_all(e);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(), HasSubstr("Insufficient liquidity"));
        ASSERT_TRUE(messages_reach(2));
        engine_clock_.advance(RealSaleBackoff::LONGEST);
    }
    ASSERT_TRUE(messages_reach(2));
    EXPECT_EQ(told_on_page().size(), 2u);
    EXPECT_EQ(bot.messages().size(), 2u);
    EXPECT_THAT(bot.messages()[1].body.value("text", ""), HasSubstr("Insufficient liquidity"));
    EXPECT_EQ(row().value("saleBlocked", ""),
              "The swap service refused the sale order. If it keeps failing, sell the tokens elsewhere. The agent "
              "keeps retrying.");
    EXPECT_THAT(row().value("saleBlockedDetail", ""), HasSubstr("Insufficient liquidity"));

    // The service honours the asked slippage again: the sale goes, the mark goes.
    market_.swap_service().force_slippage(std::nullopt);
    auto sold = sell_all(e);
    ASSERT_TRUE(sold) << sold.error();
    EXPECT_EQ(stored().status, model::TradeStatus::closed);
    EXPECT_FALSE(trades::sale_blocks().block_of(kTradeId));
    EXPECT_EQ(told_on_page().size(), 2u);
    set_trade_closed_notifier(nullptr);
}

}  // namespace
}  // namespace vexarin::trading
