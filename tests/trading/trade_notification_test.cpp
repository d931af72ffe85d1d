/*
 * Tests that turn a stored trade into a notice of its closing, hand that notice to a registered
 * notifier, and compute the statistics sent with it. Most cases write rows to a pooled test
 * database, run the coroutine under test to its end, and compare what the recording notifier
 * received or what was logged. The clock and the balance come from callbacks the fixture installs,
 * so durations and balances are exact. The notifier is registered through a free function and
 * outlives a single test unless it is cleared, which the fixture does on teardown. The last cases
 * need no database and check the arithmetic on records built in memory.
 */
#include "trading/trade_notification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "model/trade_notification.hpp"
#include "trading/trade_notifier.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::trading::test {
namespace {

using database_pool::test::Columns;
using database_pool::test::kMinute;
using database_pool::test::put_trade;
using ::testing::HasSubstr;

// The fixture's clock, in milliseconds. Being fixed, it makes a trade opened at kNow - 60 *
// kMinute and closed at kNow last exactly 60 minutes on every run.
constexpr std::int64_t kNow = 1'767'225'600'000;

// Keeps every notice it is handed and answers what the test says.
class RecordingNotifier final : public TradeClosedNotifier {
public:
    // The answer is fixed for the notifier's lifetime and returned on every call, so a test that
    // needs a failing send registers a notifier built with a failure.
    explicit RecordingNotifier(core::Status answer = core::Status::success()) : answer_(std::move(answer)) {}

    // The notice is stored before the answer is returned, so a notifier that answers with a
    // failure still shows what it was handed. Nothing is awaited while the lock is held, so the
    // mutex is never kept across a suspension.
    core::Task<core::Status> notify_trade_closed(model::TradeNotification notification) override {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(notification));
        co_return answer_;
    }
    // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
    std::vector<model::TradeNotification> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    core::Status answer_;
    mutable std::mutex mutex_;
    std::vector<model::TradeNotification> received_;
};

// Standard output while it lives: the notifier's and the statistics' lines go there.
class StdoutCapture {
public:
    // GoogleTest allows one stdout capture at a time, so two of these must not be alive together.
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    // Ends a capture nobody took, for instance when a test leaves early; otherwise stdout would
    // stay redirected and the next capture would abort.
    ~StdoutCapture() {
        if (!taken_) ::testing::internal::GetCapturedStdout();
    }
    // Call at most once: it ends the capture and restores stdout. The flag tells the destructor
    // that there is nothing left to end.
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

class TradeNotificationTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        services_.now_millis = [] { return kNow; };
        // Reads balance_ when the task runs, not when the callback is installed, so a test may
        // change it at any point before running. The capture lives in the closure object rather
        // than in the coroutine frame, so the closure has to exist until the task is done.
        services_.balance_sol = [this]() -> core::Task<core::Result<double>> {
            ++balance_reads_;
            co_return balance_;
        };
    }
    void TearDown() override {
        // Clears the process-wide registration. Without this, a later test that expects no
        // notifier would find the one left here.
        set_trade_closed_notifier(nullptr);
        PoolTest::TearDown();
    }

    // A closed simulation trade: 1 SOL in, +0.25 SOL after its fees, an hour long, with
    // every optional field stored.
    void put_closed(const std::string& id, const Columns& columns = {}) {
        // The mode is not among these defaults; a test that wants a real trade passes that column
        // itself.
        Columns all = {{"mint", std::string("MintNotice111")},
                       {"symbol", std::string("NTC")},
                       {"name", std::string("Notice Token")},
                       {"status", std::string("closed")},
                       {"amount_sol", 1.0},
                       {"buy_price", 0.001},
                       {"sell_price", 0.00125},
                       {"open_date", kNow - 60 * kMinute},
                       {"close_date", kNow},
                       // Its P&L before its fees is a fraction more: the notice
                       // counts the net P&L, after them.
                       {"pnl", 0.252},
                       {"realized_pnl", 0.252},
                       {"net_pnl", 0.25},
                       {"total_fees_sol", 0.002},
                       {"total_sold_sol", 1.25},
                       {"close_reason", std::string("Trailing Stop")},
                       {"strategy", std::string("score")}};
        for (const auto& column : columns) {
            // An override replaces the default instead of joining it, so each column is passed on
            // once. For example {"status", "open"} removes the "closed" entry and is then
            // appended; a nullptr value takes the place of a default the same way.
            std::erase_if(all, [&](const auto& c) { return c.first == column.first; });
            all.push_back(column);
        }
        put_trade(side(), id, all);
    }

    // Replaces whatever notifier was registered before, so the returned one starts empty and
    // counts only the sends that follow.
    std::shared_ptr<RecordingNotifier> register_notifier(core::Status answer = core::Status::success()) {
        auto notifier = std::make_shared<RecordingNotifier>(std::move(answer));
        set_trade_closed_notifier(notifier);
        return notifier;
    }

    core::Status send(const std::string& id) { return run(send_telegram_trade_notification(id, pool_, services_)); }

    // The notice the notifier received for `id`.
    model::TradeNotification notice_of(const std::string& id) {
        // A fresh notifier for each call keeps the count below at one even when a test asks for
        // several notices.
        auto notifier = register_notifier();
        auto sent = send(id);
        EXPECT_TRUE(sent) << sent.error();
        auto received = notifier->received();
        if (received.size() != 1) {
            // ASSERT macros return void and cannot be used in a function with a result, so the
            // failure is recorded by hand and a default notice is returned for the caller's checks
            // to run on.
            ADD_FAILURE() << received.size() << " notices received";
            return {};
        }
        return received.front();
    }

    // The price stream is left unset here, so by default USD figures use the fallback of 150 per
    // SOL.
    TradeNoticeServices services_;
    core::Result<double> balance_ = 2.5;
    // Lets a test tell that the balance was never asked for, as with a skipped notice, or was
    // asked for exactly once.
    int balance_reads_ = 0;
};

TEST_F(TradeNotificationTest, ATradeNotClosedIsSkippedWithAWarningAndNothingIsSent) {
    for (const std::string status : {"partial", "open"}) {
        SCOPED_TRACE(status);
        put_closed("t-" + status, {{"status", status}, {"close_date", nullptr}});
        auto notifier = register_notifier();
        core::LogCapture log;

        auto sent = send("t-" + status);

        EXPECT_TRUE(sent) << sent.error();
        EXPECT_TRUE(notifier->received().empty());
        EXPECT_TRUE(log.contains("⚠️ [SELL-ENGINE-TELEGRAM] Trade status is '" + status +
                                 "', not 'closed' - skipping notification"));
        // The skip comes before any statistics are gathered, so even the balance is left unread.
        EXPECT_EQ(balance_reads_, 0);
    }
}

TEST_F(TradeNotificationTest, AnUnknownTradeFails) {
    auto notifier = register_notifier();
    auto sent = send("t-missing");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Trade not found: t-missing");
    EXPECT_TRUE(notifier->received().empty());
}

TEST_F(TradeNotificationTest, TheNotifierReceivesTheTradeAndTheStatisticsOfItsMode) {
    // Binary fractions, so that the sums compare exactly.
    put_closed("t-notice", {{"total_fees_sol", 0.0078125}});
    put_closed("t-loss", {{"net_pnl", -0.5}, {"amount_sol", 2.0}, {"total_fees_sol", 0.015625}});
    // Would become the best trade and raise the total to 8.75 if the statistics mixed modes.
    put_closed("t-real", {{"mode", std::string("real")}, {"net_pnl", 9.0}});

    model::TradeNotification expected;
    expected.trade_id = "t-notice";
    expected.symbol = "NTC";
    expected.name = "Notice Token";
    expected.mint = "MintNotice111";
    expected.close_reason = "Trailing Stop";
    expected.strategy = "score";
    expected.mode = model::TradeMode::simulation;
    expected.entry_price = 0.001;
    expected.exit_price = 0.00125;
    expected.sol_invested = 1.0;
    expected.sol_received = 1.25;
    expected.pnl_sol = 0.25;
    expected.pnl_percent = 25.0;
    expected.duration_minutes = 60;
    expected.total_fees_sol = 0.0078125;
    // Two simulation trades count: 0.25 on 1 SOL is 25 %, -0.5 on 2 SOL is -25 %. The total is
    // 0.25 - 0.5 = -0.25, the average half of that, and the fees 0.0078125 + 0.015625 = 0.0234375.
    auto& g = expected.global_stats;
    g.total_trades = 2;
    g.winning_trades = 1;
    g.losing_trades = 1;
    g.win_rate = 50.0;
    g.total_pnl_sol = -0.25;
    g.total_pnl_usd = -0.25 * 150.0;
    g.avg_pnl_sol = -0.125;
    g.best_trade_pnl = 0.25;
    g.best_trade_pct = 25.0;
    g.worst_trade_pnl = -0.5;
    g.worst_trade_pct = -25.0;
    g.total_fees_sol = 0.0234375;
    g.current_balance_sol = 2.5;

    EXPECT_EQ(notice_of("t-notice"), expected);
}

TEST_F(TradeNotificationTest, MissingFieldsOfAClosedTradeReadAsUnknownZeroOrUntilNow) {
    struct Case {
        const char* what;
        Columns columns;
        std::function<void(const model::TradeNotification&)> check;
    };
    // The trades of earlier cases stay in the database and change the global statistics, so each
    // check looks only at fields of its own trade.
    const std::vector<Case> cases = {
        {"no close date: the duration runs to now",
         {{"close_date", nullptr}, {"open_date", kNow - 90 * kMinute - 30'000}},
         [](const auto& n) { EXPECT_EQ(n.duration_minutes, 90); }},
        {"nothing invested: 0 %",
         {{"amount_sol", 0.0}, {"net_pnl", 0.3}},
         [](const auto& n) {
             EXPECT_EQ(n.pnl_percent, 0.0);
             // Received is invested plus net P&L, 0 + 0.3, and not the 1.25 stored as
             // total_sold_sol. The default trade cannot show the difference, since 1.0 + 0.25 is
             // 1.25 as well.
             EXPECT_EQ(n.sol_received, 0.3);
         }},
        {"no close reason, no strategy",
         {{"close_reason", nullptr}, {"strategy", nullptr}},
         [](const auto& n) {
             EXPECT_EQ(n.close_reason, "Unknown");
             EXPECT_EQ(n.strategy, "Unknown");
         }},
        {"empty close reason and strategy",
         {{"close_reason", std::string()}, {"strategy", std::string()}},
         [](const auto& n) {
             EXPECT_EQ(n.close_reason, "Unknown");
             EXPECT_EQ(n.strategy, "Unknown");
         }},
        {"no sell price", {{"sell_price", nullptr}}, [](const auto& n) { EXPECT_EQ(n.exit_price, 0.0); }},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "t-case-" + std::to_string(i++);
        put_closed(id, c.columns);
        c.check(notice_of(id));
    }
}

TEST_F(TradeNotificationTest, GlobalStatsCountOnlyTheClosedTradesOfTheMode) {
    put_closed("t-win", {{"net_pnl", 0.2}, {"total_fees_sol", 0.001}});
    put_closed("t-loss", {{"net_pnl", -0.1}, {"total_fees_sol", 0.002}});
    put_closed("t-open", {{"status", std::string("open")}, {"net_pnl", 5.0}, {"close_date", nullptr}});
    put_closed("t-real", {{"mode", std::string("real")}, {"net_pnl", 3.0}});

    auto stats = run(calculate_global_stats(pool_, model::TradeMode::simulation, services_));

    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->total_trades, 2);
    EXPECT_EQ(stats->winning_trades, 1);
    EXPECT_EQ(stats->losing_trades, 1);
    EXPECT_DOUBLE_EQ(stats->win_rate, 50.0);
    // 0.2 - 0.1 is not exact in binary floating point, so sums are compared within a tolerance,
    // while the best and worst are single stored values.
    EXPECT_NEAR(stats->total_pnl_sol, 0.1, 1e-12);
    EXPECT_NEAR(stats->avg_pnl_sol, 0.05, 1e-12);
    EXPECT_DOUBLE_EQ(stats->best_trade_pnl, 0.2);
    EXPECT_DOUBLE_EQ(stats->worst_trade_pnl, -0.1);
    EXPECT_NEAR(stats->total_fees_sol, 0.003, 1e-12);
}

TEST_F(TradeNotificationTest, TheDatabaseSumsTheModeAndBreaksTiesByTheOrderOfClosing) {
    // The closed-trades list runs most recently closed first. Of equal best
    // P&L the one closed earlier counts, of equal worst the one closed later;
    // the opening order, the reverse of the closing order here, does not.
    put_closed("best-early", {{"net_pnl", 0.5}, {"amount_sol", 1.0}, {"open_date", kNow - 10 * kMinute},
                              {"close_date", kNow - 50 * kMinute}});
    put_closed("best-late", {{"net_pnl", 0.5}, {"amount_sol", 2.0}, {"open_date", kNow - 90 * kMinute},
                             {"close_date", kNow - 5 * kMinute}});
    put_closed("worst-early", {{"net_pnl", -0.4}, {"amount_sol", 1.0}, {"open_date", kNow - 20 * kMinute},
                               {"close_date", kNow - 40 * kMinute}});
    put_closed("worst-late", {{"net_pnl", -0.4}, {"amount_sol", 4.0}, {"open_date", kNow - 80 * kMinute},
                              {"close_date", kNow - 4 * kMinute}});
    // "stemps" is a closed trade as well; other modes and open trades are not counted.
    put_closed("stemps", {{"status", std::string("stemps")}, {"net_pnl", 0.0}, {"total_fees_sol", 0.01}});
    put_closed("other-mode", {{"mode", std::string("real")}, {"net_pnl", 9.0}});
    put_closed("other-mode-loss", {{"mode", std::string("real")}, {"net_pnl", -9.0}});
    put_closed("open", {{"status", std::string("open")}, {"net_pnl", -5.0}, {"close_date", nullptr}});

    auto stats = run(calculate_global_stats(pool_, model::TradeMode::simulation, services_));

    ASSERT_TRUE(stats) << stats.error();
    // The four tied trades and the "stemps" one. Its P&L of 0 adds to the count but to neither
    // wins nor losses, so the win rate is 2 / 5 = 40 % and the average 0.2 / 5 = 0.04.
    EXPECT_EQ(stats->total_trades, 5);
    EXPECT_EQ(stats->winning_trades, 2);
    EXPECT_EQ(stats->losing_trades, 2) << "a P&L of exactly 0 is neither";
    EXPECT_DOUBLE_EQ(stats->win_rate, 40.0);
    EXPECT_NEAR(stats->total_pnl_sol, 0.2, 1e-12);
    EXPECT_NEAR(stats->avg_pnl_sol, 0.04, 1e-12);
    EXPECT_DOUBLE_EQ(stats->best_trade_pnl, 0.5);
    // The percentage reveals which of the tied trades was picked: 0.5 on 1 SOL is 50 %, while
    // best-late would give 0.5 / 2 = 25 %.
    EXPECT_DOUBLE_EQ(stats->best_trade_pct, 50.0) << "the best closed earlier";
    EXPECT_DOUBLE_EQ(stats->worst_trade_pnl, -0.4);
    // worst-late gives -0.4 / 4 = -10 %; worst-early would give -40 %.
    EXPECT_DOUBLE_EQ(stats->worst_trade_pct, -10.0) << "the worst closed later";
    EXPECT_NEAR(stats->total_fees_sol, 4 * 0.002 + 0.01, 1e-12);
}

TEST_F(TradeNotificationTest, WithoutAClosedTradeEveryFigureIsZeroButTheBalanceIsRead) {
    put_closed("t-open", {{"status", std::string("open")}, {"net_pnl", 5.0}, {"close_date", nullptr}});

    auto stats = run(calculate_global_stats(pool_, model::TradeMode::simulation, services_));

    ASSERT_TRUE(stats) << stats.error();
    model::GlobalTradeStats expected;
    expected.current_balance_sol = 2.5;
    // Comparing the whole struct also covers the best, worst and average figures, so having no
    // trades must not leave a division by zero or a sentinel value behind.
    EXPECT_EQ(*stats, expected);
    EXPECT_EQ(balance_reads_, 1);
}

TEST_F(TradeNotificationTest, SolIsPricedAt150UsdWhenTheStreamHasNoPriceOrCannotBeReached) {
    put_closed("t-win", {{"net_pnl", 0.2}});
    put_closed("t-loss", {{"net_pnl", -0.1}});

    {
        SCOPED_TRACE("no stream");
        core::LogCapture log;
        auto stats = run(calculate_global_stats(pool_, model::TradeMode::simulation, services_));
        ASSERT_TRUE(stats) << stats.error();
        // The net total is 0.2 - 0.1 = 0.1 SOL, and 0.1 * 150 = 15 USD.
        EXPECT_NEAR(stats->total_pnl_usd, 15.0, 1e-9);
        EXPECT_TRUE(log.contains("Failed to get Binance WS for SOL price - using fallback"));
    }
    {
        SCOPED_TRACE("a stream without a price yet");
        // A newly made stream has received no price. The fallback is the same as without a stream,
        // but since the stream was obtained, the warning must not appear.
        services_.sol_price_stream = []() -> core::Task<std::shared_ptr<wallet::BinanceWebSocket>> {
            co_return std::make_shared<wallet::BinanceWebSocket>();
        };
        core::LogCapture log;
        auto stats = run(calculate_global_stats(pool_, model::TradeMode::simulation, services_));
        ASSERT_TRUE(stats) << stats.error();
        EXPECT_NEAR(stats->total_pnl_usd, 15.0, 1e-9);
        EXPECT_FALSE(log.contains("Failed to get Binance WS for SOL price"));
    }
}

TEST_F(TradeNotificationTest, ABalanceThatCannotBeReadCountsAsZero) {
    // The statistics still succeed: a failed balance read is logged and costs only that one
    // figure.
    balance_ = core::make_error("Balance manager unavailable");
    core::LogCapture log;

    auto stats = run(calculate_global_stats(pool_, model::TradeMode::simulation, services_));

    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->current_balance_sol, 0.0);
    EXPECT_TRUE(log.contains("Failed to get balance snapshot for Telegram: Balance manager unavailable"));
}

TEST_F(TradeNotificationTest, WithoutARegisteredNotifierTheNoticeIsSkippedAndSucceeds) {
    put_closed("t-notice");
    StdoutCapture out;

    auto sent = send("t-notice");

    // Taken before the expectations, because GoogleTest prints its failures to stdout and they
    // would otherwise land in the captured text.
    const std::string printed = out.take();
    EXPECT_TRUE(sent) << sent.error();
    EXPECT_THAT(printed, HasSubstr("📱 [TELEGRAM] notify_trade_closed called for trade: t-notice in mode: simulation\n"
                                   "📱 [TELEGRAM] Notifications not configured - skipping\n"));
}

TEST_F(TradeNotificationTest, AFailedSendIsTheErrorOfTheNotice) {
    put_closed("t-notice");
    auto notifier = register_notifier(core::Status::failure("Telegram API error: chat not found"));
    core::LogCapture log;

    auto sent = send("t-notice");

    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Telegram API error: chat not found");
    // The notice did reach the notifier, once: a failure is passed back to the caller and not
    // retried.
    EXPECT_EQ(notifier->received().size(), 1u);
    EXPECT_TRUE(log.contains("❌ [SELL-ENGINE-TELEGRAM] notify_trade_closed returned error: Telegram API error: chat not found"));
}

TEST_F(TradeNotificationTest, TheServicesMayBeATemporaryOfTheCaller) {
    put_closed("t-notice");
    auto notifier = register_notifier();
    // The task is made from a copy that is gone before it runs, as a caller
    // that builds the services on the spot and spawns the notice does.
    auto task = [&] {
        // Destroyed when the lambda returns, so the task has to hold its own copy of the services
        // rather than a reference.
        TradeNoticeServices temporary = services_;
        return send_telegram_trade_notification("t-notice", pool_, temporary);
    }();

    auto sent = run(std::move(task));

    EXPECT_TRUE(sent) << sent.error();
    ASSERT_EQ(notifier->received().size(), 1u);
    // The balance can only be 2.5 if the callback was still usable when the task ran.
    EXPECT_EQ(notifier->received().front().global_stats.current_balance_sol, 2.5);
}

// ---- the figures alone --------------------------------------------------------

model::TradeRecord closed(std::string id, double pnl, double amount_sol,
                          model::TradeMode mode = model::TradeMode::simulation) {
    model::TradeRecord t;
    t.id = std::move(id);
    t.status = model::TradeStatus::closed;
    t.mode = mode;
    t.net_pnl = pnl;
    t.amount_sol = amount_sol;
    return t;
}

TEST(GlobalStatsOf, TheBestAndWorstOfNothingInvestedAreZeroPercent) {
    // The amounts invested are left unset, so a percentage would divide by zero; the P&L itself
    // must still come through.
    database::ClosedTradeFigures f;
    f.total = 2;
    f.wins = 1;
    f.best_pnl = 0.5;
    f.worst_pnl = -0.5;
    const auto stats = global_stats_of(f);
    EXPECT_EQ(stats.best_trade_pnl, 0.5);
    EXPECT_EQ(stats.best_trade_pct, 0.0);
    EXPECT_EQ(stats.worst_trade_pnl, -0.5);
    EXPECT_EQ(stats.worst_trade_pct, 0.0);
}

TEST(TradeNotificationOf, TheDurationIsInWholeMinutesTruncatedTowardZero) {
    struct Case {
        std::int64_t open_date;
        std::optional<std::int64_t> close_date;
        std::int64_t minutes;
    };
    // 59,999 ms is just short of a minute and gives 0. Without a close date the end is the
    // passed-in now, so 150,000 ms is 2.5 minutes and gives 2. The reversed pair is -1.5 minutes
    // and gives -1, where rounding down would give -2.
    const std::vector<Case> cases = {
        {kNow - 59'999, kNow, 0},
        {kNow - 60'000, kNow, 1},
        {kNow - 150'000, std::nullopt, 2},
        // A close stamped before the open (a clock corrected backwards).
        {kNow + 90'000, kNow, -1},
    };
    for (const auto& c : cases) {
        model::TradeRecord trade = closed("t", 0.0, 1.0);
        trade.open_date = c.open_date;
        trade.close_date = c.close_date;
        EXPECT_EQ(trade_notification_of(trade, kNow, {}).duration_minutes, c.minutes)
            << "open " << c.open_date - kNow << " ms from now";
    }
}

}  // namespace
}  // namespace vexarin::trading::test
