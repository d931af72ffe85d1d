// A trade closed by hand is announced as every other closed trade is: one
// Telegram message per trade, for the close of one trade (✕ on its row,
// close_trade_by_id) and for the close of every trade of a token (Sell All and
// Close All & Switch, close_trade), through the commands as the page calls
// them in simulation, each message sent to the Bot API fake with the trade's
// net P&L and the statistics of the trades table.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "database_pool/pool_fixture.hpp"
#include "database_pool/seeded_pool.hpp"
#include "manual/manual_close_commands.hpp"
#include "support/router_driver.hpp"
#include "support/telegram_bot_fake.hpp"
#include "telegram/message_figures.hpp"
#include "telegram/telegram_fixture.hpp"
#include "telegram/trade_notice.hpp"
#include "trading/trade_notification.hpp"
#include "trading/trade_notifier.hpp"

namespace vexarin::manual {
namespace {

using core::Json;
using telegram::test::kChat;
using telegram::test::kToken;

constexpr std::int64_t kNowMs = 1'767'225'600'000;

class ManualCloseNoticeTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        settings_.map[std::string(telegram::BOT_TOKEN_KEY)] = kToken;
        settings_.map[std::string(telegram::CHAT_ID_KEY)] = kChat;
        settings_.map[std::string(telegram::API_URL_KEY)] = bot_.base_url();
        telegram::TelegramServices t;
        t.settings = settings_.bind();
        t.slot = &slot_;
        t.clock = &clock_;
        trading::set_trade_closed_notifier(std::make_shared<telegram::TelegramTradeNotifier>(std::move(t)));
        notice_.now_millis = [] { return kNowMs; };
        notice_.balance_sol = []() -> core::Task<core::Result<double>> { co_return 12.5; };

        ManualCloseServices s;
        s.runtime.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        s.runtime.now_millis = [] { return kNowMs; };
        s.cached_price = [](const std::string&) { return std::optional<double>(0.0015); };
        s.stored_price = [](std::string) -> core::Task<core::Result<std::optional<double>>> {
            co_return std::optional<double>{};
        };
        s.neighbours.executor = io_.get_executor();
        s.neighbours.db_pool = [this] { return pool_; };
        s.neighbours.send_trade_notification = [this](std::string id, std::shared_ptr<database_pool::DatabasePool> p) {
            return trading::send_telegram_trade_notification(std::move(id), std::move(p), notice_);
        };
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_close_commands(*router_, std::move(s));
    }
    void TearDown() override {
        router_.reset();
        trading::set_trade_closed_notifier(nullptr);
        PoolTest::TearDown();
    }

    // An open simulation trade of `mint` bought for 1 SOL at 0.001 with its
    // buy fee booked.
    void open_trade(const std::string& id, const std::string& mint, const std::string& symbol) {
        database_pool::test::put_trade(side(), id,
                                       {{"mint", mint},
                                        {"symbol", symbol},
                                        {"amount_sol", 1.0},
                                        {"buy_price", 0.001},
                                        {"current_price", 0.001},
                                        {"original_token_amount", 1000.0},
                                        {"remaining_token_amount", 1000.0},
                                        {"total_fees_sol", 0.002},
                                        {"open_date", kNowMs - 60'000}});
        database_pool::test::forget_cached_answers(*pool_);
    }

    Json call(std::string command, Json args) {
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(*router_, io_, std::move(request)));
    }

    // Runs the detached notices until `count` messages reached the fake.
    void until_messages(std::size_t count) {
        for (int i = 0; i < 2000 && bot_.messages().size() < count; ++i) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(bot_.messages().size(), count);
    }

    // The messages so far by the symbol they name.
    std::map<std::string, std::string> messages_by_symbol() {
        std::map<std::string, std::string> out;
        for (const auto& m : bot_.messages()) {
            const std::string text = m.body["text"];
            const std::string plain = telegram::test::plain_text(text);
            const auto at = plain.find("*Token:* ");
            EXPECT_NE(at, std::string::npos) << plain;
            if (at == std::string::npos) continue;
            const auto from = at + std::string("*Token:* ").size();
            out[plain.substr(from, plain.find(' ', from) - from)] = text;
        }
        return out;
    }

    testing::TelegramBotFake bot_;
    telegram::test::FakeSettings settings_;
    telegram::NotifierSlot slot_;
    trading::TradeNoticeServices notice_;
    std::unique_ptr<shell::CommandRouter> router_;
};

TEST_F(ManualCloseNoticeTest, EveryManualCloseSendsItsTradesMessageOnTheirNetPnl) {
    open_trade("by-id", "MintA", "ONE");
    open_trade("token-1", "MintB", "TWO");
    open_trade("token-2", "MintB", "THREE");

    // ✕ on a row.
    ASSERT_EQ(call("close_trade_by_id", {{"id", "by-id"}, {"timestamp", kNowMs}}), Json(1));
    until_messages(1);
    {
        const auto messages = messages_by_symbol();
        ASSERT_EQ(messages.count("ONE"), 1u);
        const auto m = telegram::test::message_figures(messages.at("ONE"));
        const auto [net, amount] = telegram::test::net_and_amount(side(), "by-id");
        EXPECT_NEAR(m.pnl, net, 1e-9);
        EXPECT_NEAR(m.received, amount + net, 1e-9);
        telegram::test::expect_table_figures(m, telegram::test::closed_figures(side(), "simulation"));
        EXPECT_NEAR(m.balance, 12.5, 1e-9);
    }

    // Sell All (and Close All & Switch): every trade of the token.
    ASSERT_EQ(call("close_trade", {{"mint", "MintB"}, {"timestamp", kNowMs}}), Json(2));
    until_messages(3);
    const auto messages = messages_by_symbol();
    for (const auto& [symbol, id] : {std::pair{"TWO", "token-1"}, std::pair{"THREE", "token-2"}}) {
        SCOPED_TRACE(symbol);
        ASSERT_EQ(messages.count(symbol), 1u);
        const auto m = telegram::test::message_figures(messages.at(symbol));
        const auto [net, amount] = telegram::test::net_and_amount(side(), id);
        EXPECT_NEAR(m.pnl, net, 1e-9);
        EXPECT_NEAR(m.received, amount + net, 1e-9);
    }
    // No second message for any of them.
    for (int i = 0; i < 20; ++i) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(bot_.messages().size(), 3u);
}

}  // namespace
}  // namespace vexarin::manual
