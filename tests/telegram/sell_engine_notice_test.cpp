// The notice of a trade its sell engine closed, end to end in simulation:
// the engine's notice task reads the trade and the statistics of its mode
// through the pool, the Telegram notifier formats them and sends one
// message to the Bot API fake. A fake that never answers holds up only that
// notice.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/log.hpp"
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
        notice_.available_sol = []() -> core::Task<core::Result<double>> { co_return 7.5; };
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
    EXPECT_NE(text.find("├─ Entry: $0\\.500000000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("├─ Exit: $0\\.250000000000\n"), std::string::npos) << text;
    EXPECT_TRUE(log.contains("Starting notification process for trade: " + id));
    for (const auto& line : console_.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    for (const auto& r : log.records()) EXPECT_EQ(r.message.find(kToken), std::string::npos) << r.message;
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
