// A real swap that failed on chain cost the wallet its network fee and moved
// nothing else (as did the close of a token account a sale emptied): the fee is booked once, under its signature, in the ledger's
// fee log, and belongs to no trade. Every figure of the real mode that means
// "every fee booked" or "net P&L" counts it, as the balance snapshot does, so
// the page's statistics, the P&L and fee commands and the closed-trade
// notices tell the balance's picture to the lamport, with the realtime
// balance manager running and without it. The simulated wallet never sent a
// swap: its figures ignore the fee log whatever it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "balances/command_fixture.hpp"
#include "balances/unified_stats.hpp"
#include "database/closed_trade_figures.hpp"
#include "fees/real_fee_reports.hpp"
#include "swap/unanswered_swap.hpp"
#include "trades/read_commands.hpp"
#include "trading/trade_notification.hpp"

namespace vexarin::balances {
namespace {

using core::Json;
using database_pool::Worker;
using database_pool::test::forget_cached_answers;

constexpr double kLamport = 1e-9;

// What the chain says each failed swap's transaction paid, and the close of
// the token account a sale emptied (no swap failed there).
constexpr std::uint64_t kFailedSaleFee = 7'345;
constexpr std::uint64_t kFailedBuyFee = 12'000;
constexpr std::uint64_t kFailedFees = kFailedSaleFee + kFailedBuyFee;
constexpr std::uint64_t kAccountCloseFee = 5'000;

core::Task<core::Result<std::uint64_t>> chain_fee(std::string signature) {
    if (signature == "FailedSaleSig") co_return kFailedSaleFee;
    if (signature == "FailedBuySig") co_return kFailedBuyFee;
    if (signature == "AccountCloseSig") co_return kAccountCloseFee;
    co_return core::Error{"Transaction not found"};
}

double figure(const Json& answer, const char* key) {
    const auto it = answer.find(key);
    return it != answer.end() && it->is_number() ? it->get<double>() : std::nan("");
}

double lamports_as_sol(const Json& text) {
    if (!text.is_string()) return std::nan("");
    return static_cast<double>(std::stoll(text.get<std::string>())) / 1e9;
}

class FailedSwapFeeFiguresTest : public test::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        if (HasFatalFailure()) return;
        register_snapshot_figure_commands();
        trades::register_read_commands(router_, pool_lookup());
        fees::register_real_fee_commands(router_, pool_lookup(), {}, [](std::string_view) {});
        // The ledger wallet as start-up leaves it.
        ASSERT_TRUE(run(ledger_service_->get_balance(std::string(LEDGER_WALLET_ID))));
    }

    // Two closed trades of `mode` and one of the other mode, which no figure
    // of `mode` counts.
    void closed_trades(const std::string& mode, const std::string& other) {
        trade("won", {{"mode", mode}, {"status", std::string("closed")}, {"amount_sol", 1.0},
                      {"realized_pnl", 0.253}, {"net_pnl", 0.25}, {"total_fees_sol", 0.003},
                      {"close_date", test::kNow + 60'000}});
        trade("lost", {{"mode", mode}, {"status", std::string("closed")}, {"amount_sol", 0.5},
                       {"realized_pnl", -0.098}, {"net_pnl", -0.1}, {"total_fees_sol", 0.002},
                       {"close_date", test::kNow + 120'000}});
        trade("elsewhere", {{"mode", other}, {"status", std::string("closed")}, {"amount_sol", 2.0},
                            {"realized_pnl", 0.5}, {"net_pnl", 0.45}, {"total_fees_sol", 0.05},
                            {"close_date", test::kNow + 90'000}});
        forget_cached_answers(*pool_);
    }

    // The failed swaps' fees booked as the swap path books them: a sale's,
    // twice (a restart's recovery after the sale's own path), and a buy's;
    // and the fee of the close of the account the won trade's sale emptied.
    void book_failed_swaps() {
        const swap::TransactionFeeReader reader = chain_fee;
        run(swap::book_untraded_fee(*pool_, reader, database::UntradedFee::failed_swap, "FailedSaleSig", "lost"));
        run(swap::book_untraded_fee(*pool_, reader, database::UntradedFee::failed_swap, "FailedSaleSig", "lost"));
        run(swap::book_untraded_fee(*pool_, reader, database::UntradedFee::failed_swap, "FailedBuySig", ""));
        run(swap::book_untraded_fee(*pool_, reader, database::UntradedFee::account_close, "AccountCloseSig", "won"));
        forget_cached_answers(*pool_);
    }

    model::GlobalTradeStats notice_stats(model::TradeMode mode) {
        core::Result<database::ClosedTradeFigures> figures = core::Error{"not read"};
        on_worker(Worker::read, [&](database::Database& db) { figures = database::closed_trade_figures(db, mode); });
        EXPECT_TRUE(figures) << figures.error();
        return figures ? trading::global_stats_of(*figures) : model::GlobalTradeStats{};
    }
};

TEST_F(FailedSwapFeeFiguresTest, EveryFigureOfTheModeTellsTheBalancesFees) {
    const double closed_net = 0.25 - 0.1;
    const double closed_fees = 0.003 + 0.002;
    const double failed_swaps = static_cast<double>(kFailedFees) / 1e9;
    const double closes = static_cast<double>(kAccountCloseFee) / 1e9;
    const double failed = failed_swaps + closes;
    const struct {
        const char* mode;
        const char* other;
        model::TradeMode trade_mode;
        double counted_failed;  // what the mode's figures count of the fee log
        double counted_failed_swaps;
        double counted_closes;
    } cases[] = {
        {"real", "simulation", model::TradeMode::real, failed, failed_swaps, closes},
        {"simulation", "real", model::TradeMode::simulation, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        side().exec("DELETE FROM trades");
        side().exec("DELETE FROM fees_log");
        set_mode(c.mode);
        set_initial_balance(10.0);
        closed_trades(c.mode, c.other);
        book_failed_swaps();

        // The balance: realised net of every fee booked, fees every one of them.
        with_manager_ = true;
        auto computed = run(calculate_balance_snapshot(sources(), ManualUpdate{}));
        ASSERT_TRUE(computed) << computed.error();
        const model::RealtimeBalanceSnapshot& s = *computed;
        EXPECT_NEAR(s.realized_pnl_sol, closed_net - c.counted_failed, kLamport / 2);
        EXPECT_NEAR(s.total_fees_sol, closed_fees + c.counted_failed, kLamport / 2);

        for (const bool running : {true, false}) {
            SCOPED_TRACE(running ? "with the balance manager" : "without it");
            with_manager_ = running;
            UnifiedStatsSources us;
            us.manager = [this] { return manager(); };
            auto unified = run(calculate_unified_stats(pool_, us));
            ASSERT_TRUE(unified) << unified.error();
            EXPECT_NEAR(unified->total_fees_sol, s.total_fees_sol, kLamport / 2);
            EXPECT_NEAR(unified->total_realized_pnl, s.realized_pnl_sol, kLamport / 2);
            EXPECT_NEAR(unified->total_pnl, s.total_pnl_sol, kLamport / 2);
            const Json unified_answer = call("get_unified_stats");
            EXPECT_NEAR(figure(unified_answer, "total_fees_sol"), s.total_fees_sol, kLamport / 2) << unified_answer;
            EXPECT_NEAR(figure(unified_answer, "total_realized_pnl"), s.realized_pnl_sol, kLamport / 2);

            const Json live = call("get_live_pnl_stats");
            EXPECT_NEAR(figure(live, "total_realized_pnl"), s.realized_pnl_sol, kLamport / 2) << live;
            EXPECT_NEAR(figure(live, "total_pnl"), s.total_pnl_sol, kLamport / 2) << live;
        }
        with_manager_ = true;

        // The ledger's statistics of the ledger wallet, in whole lamports.
        const Json stats = call("get_balance_stats");
        ASSERT_TRUE(stats.is_object()) << stats;
        EXPECT_NEAR(lamports_as_sol(stats["total_fees_lamports"]), s.total_fees_sol, kLamport / 2) << stats;
        EXPECT_NEAR(lamports_as_sol(stats["realized_pnl_lamports"]), s.realized_pnl_sol, kLamport / 2) << stats;

        // The trade statistics of the mode.
        const Json trade_stats = call("get_trade_stats", Json{{"mode", c.mode}});
        EXPECT_NEAR(figure(trade_stats, "realizedPnl"), s.realized_pnl_sol, kLamport / 2) << trade_stats;
        EXPECT_NEAR(figure(trade_stats, "totalPnl"), s.total_pnl_sol, kLamport / 2) << trade_stats;
        // Over every mode the real wallet's trades count, and so does what its
        // failed swaps paid, whichever mode is current.
        const Json every_mode = call("get_trade_stats");
        EXPECT_NEAR(figure(every_mode, "realizedPnl"), closed_net + 0.45 - failed, kLamport / 2) << every_mode;

        // The Fees & Volume card: every fee booked, its parts adding up to
        // it; a failed swap's fee and an account close's each on its own line.
        for (const char* command : {"get_quick_fee_stats", "get_real_fees_breakdown"}) {
            SCOPED_TRACE(command);
            const Json report = call(command);
            EXPECT_NEAR(figure(report, "total_fees_sol"), s.total_fees_sol, kLamport / 2) << report;
            EXPECT_NEAR(figure(report, "failed_swap_fees_sol"), c.counted_failed_swaps, kLamport / 2) << report;
            EXPECT_NEAR(figure(report, "account_close_fees_sol"), c.counted_closes, kLamport / 2) << report;
            EXPECT_NEAR(figure(report, "total_buy_fees_sol") + figure(report, "total_sell_fees_sol") +
                            figure(report, "failed_swap_fees_sol") + figure(report, "account_close_fees_sol"),
                        figure(report, "total_fees_sol"), kLamport / 2)
                << report;
        }

        // The closed-trade notices' totals of the mode.
        const model::GlobalTradeStats notice = notice_stats(c.trade_mode);
        EXPECT_NEAR(notice.total_pnl_sol, s.realized_pnl_sol, kLamport / 2);
        EXPECT_NEAR(notice.total_fees_sol, s.total_fees_sol, kLamport / 2);
    }
}

}  // namespace
}  // namespace vexarin::balances
