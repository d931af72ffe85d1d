// The notice of a trade its sell engine closed, end to end in simulation:
// the engine's notice task reads the trade and the statistics of its mode
// through the pool, the Telegram notifier formats them and sends one
// message to the Bot API fake, whose figures are the agent's own over the
// trades table. A fake that never answers holds up only that notice.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "message_figures.hpp"
#include "support/telegram_bot_fake.hpp"
#include "telegram/trade_notice.hpp"
#include "telegram_fixture.hpp"
#include "trading/exit_rules_fixture.hpp"
#include "trading/trade_notification.hpp"
#include "trading/trade_notifier.hpp"

namespace vexarin::telegram::test {
namespace {

class SellEngineNoticeTest : public trading::test::ExitRulesTest {
protected:
    void SetUp() override {
        ExitRulesTest::SetUp();
        if (HasFatalFailure()) return;
        settings_.map[std::string(BOT_TOKEN_KEY)] = kToken;
        settings_.map[std::string(CHAT_ID_KEY)] = kChat;
        settings_.map[std::string(API_URL_KEY)] = bot_.base_url();
        TelegramServices s;
        s.settings = settings_.bind();
        s.slot = &slot_;
        s.clock = &clock_;
        trading::set_trade_closed_notifier(std::make_shared<TelegramTradeNotifier>(std::move(s)));
        notice_.now_millis = [] { return kNowMs; };
        notice_.balance_sol = []() -> core::Task<core::Result<double>> { co_return 7.5; };
    }
    void TearDown() override {
        trading::set_trade_closed_notifier(nullptr);
        ExitRulesTest::TearDown();
    }

    // The engine's services with the real notice in place of the recorder.
    trading::SellEngineServicesPtr services_with_notice() {
        auto s = std::make_shared<trading::SellEngineServices>(*services());
        s->send_trade_notification = [this](std::string id) {
            return trading::send_telegram_trade_notification(std::move(id), pool_, notice_);
        };
        return s;
    }

    // A stop loss through the engine's own evaluation; returns once the
    // engine is done (its notice runs on, detached).
    core::Status close_by_stop_loss(const std::string& id) {
        price(0.25);
        trading::IndividualSellEngine e = engine(id);
        e.services = services_with_notice();
        double last_reported = std::numeric_limits<double>::quiet_NaN();
        auto status = run(trading::check_sell_conditions(e, app_, 1, clock_.now(), last_reported, false));
        core::VirtualClock::run_ready(io_);
        return status;
    }

    void until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done());
    }

    testing::TelegramBotFake bot_;
    FakeSettings settings_;
    NotifierSlot slot_;
    trading::TradeNoticeServices notice_;
};

TEST_F(SellEngineNoticeTest, ATradeClosedByItsEngineSendsExactlyOneMessage) {
    core::LogCapture log;
    const std::string id = put({});

    ASSERT_TRUE(close_by_stop_loss(id));
    ASSERT_EQ(stored(id).status, model::TradeStatus::closed);
    until([&] { return bot_.request_count() >= 1; });
    // Whatever else was left to run, no second message follows.
    for (int i = 0; i < 20; ++i) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(5));
    }

    auto messages = bot_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].token, kToken);
    EXPECT_EQ(messages[0].body["chat_id"], -1001234567890LL);
    const std::string text = messages[0].body["text"];
    EXPECT_TRUE(text.starts_with("❌ *Trade Closed \\- LOSS* 🎮\n")) << text;
    EXPECT_NE(text.find("├─ Total Trades: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("└─ Balance: 7\\.500000000 SOL\n"), std::string::npos) << text;
    EXPECT_NE(text.find("├─ Entry: 0\\.500000000000 SOL\n"), std::string::npos) << text;
    // The sale booked: the stop loss's price less the simulated sale's 6 % slippage.
    EXPECT_NE(text.find("├─ Exit: 0\\.235000000000 SOL\n"), std::string::npos) << text;
    EXPECT_TRUE(log.contains("Starting notification process for trade: " + id));
    for (const auto& line : console_.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    for (const auto& r : log.records()) EXPECT_EQ(r.message.find(kToken), std::string::npos) << r.message;
}

// Every P&L of the message is net of every fee booked, as the balance and
// the statistics page count a closed trade: a trade that gained before its
// fees and lost after them is a loss, one that broke even after its fees is
// neither, and the trades of the other mode do not count.
TEST_F(SellEngineNoticeTest, TheMessageCountsEveryClosedTradeOnItsNetPnl) {
    struct Closed {
        const char* id;
        const char* mode;
        double amount, realized, fees;
    };
    const Closed closed[] = {
        {"net-win", "simulation", 1.0, 0.30, 0.01},
        {"net-gross-win", "simulation", 0.5, 0.002, 0.003},  // +0.002 before its fees, −0.001 after
        {"net-loss", "simulation", 2.0, -0.4, 0.02},
        {"net-even", "simulation", 1.0, 0.004, 0.004},       // exactly 0 after its fees
        {"net-best-gross", "simulation", 1.0, 0.35, 0.2},    // the best before fees, not after
        {"net-real", "real", 3.0, 5.0, 0.01},
    };
    std::int64_t closed_at = kNowMs - 60'000;
    for (const Closed& c : closed) {
        database_pool::test::put_trade(side(), c.id,
                                       {{"status", std::string("closed")},
                                        {"mode", std::string(c.mode)},
                                        {"amount_sol", c.amount},
                                        {"total_sold_sol", c.amount + c.realized},
                                        {"pnl", c.realized},
                                        {"realized_pnl", c.realized},
                                        {"final_pnl", c.realized},
                                        {"total_fees_sol", c.fees},
                                        {"net_pnl", c.realized - c.fees},
                                        {"close_date", closed_at++}});
    }
    fees::PricedSwapFees simulated;
    simulated.breakdown.gross_amount_sol = 1.003;  // a gain of 0.003 before the sale's fees
    simulated.breakdown.total_fees_sol = 0.004;
    simulated.breakdown.net_amount_sol = 0.999;
    simulated_fees_ = simulated;
    const std::string id = put({});

    ASSERT_TRUE(close_by_stop_loss(id));
    ASSERT_EQ(stored(id).status, model::TradeStatus::closed);
    until([&] { return bot_.request_count() >= 1; });
    const auto messages = bot_.messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string text = messages[0].body["text"];
    EXPECT_TRUE(text.starts_with("❌ *Trade Closed \\- LOSS* 🎮\n")) << text;

    const MessageFigures m = message_figures(text);
    const auto [net, amount] = net_and_amount(side(), id);
    EXPECT_NEAR(net, 1.003 - 1.0 - 0.004, 1e-12);
    EXPECT_NEAR(m.pnl, net, 1e-9);
    EXPECT_NEAR(m.received, amount + net, 1e-9);
    const TableFigures table = closed_figures(side(), "simulation");
    EXPECT_EQ(table.closed, 6);
    EXPECT_EQ(table.wins, 2);
    EXPECT_EQ(table.losses, 3);
    expect_table_figures(m, table);
    EXPECT_NEAR(m.balance, 7.5, 1e-9);
}

TEST_F(SellEngineNoticeTest, ABotApiThatNeverAnswersHoldsUpOnlyThatNotice) {
    bot_.hang();
    const std::string first = put({});
    const std::string second = put({});

    ASSERT_TRUE(close_by_stop_loss(first));
    until([&] { return bot_.request_count() == 1; });
    // The first notice waits on the Bot API; the engines go on.
    ASSERT_TRUE(close_by_stop_loss(second));
    EXPECT_EQ(stored(first).status, model::TradeStatus::closed);
    EXPECT_EQ(stored(second).status, model::TradeStatus::closed);
    until([&] { return bot_.request_count() == 2; });
    EXPECT_EQ(closed_reports_.size(), 2u);
    EXPECT_FALSE(console_.contains("Notification sent successfully"));

    // The notice tasks give up at their own limit (the engine's clock), which
    // ends their waits on the fake.
    core::LogCapture log;
    clock_.run_for(io_, trading::TRADE_NOTICE_LIMIT);
    EXPECT_TRUE(log.contains("Failed to send notification: no answer within 30 s"));
}

}  // namespace
}  // namespace vexarin::telegram::test
