// The SOL/USD price feed against a loopback trade stream, with the reconnect
// wait in virtual time: which messages set the price, that the price
// survives reconnections, the 5 s wait after every end of a connection, the
// fallback before the first price, and the end of the task once the feed is
// released.
#include "wallet/sol_price_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "support/loopback_loop.hpp"
#include "support/trade_stream_fake.hpp"

namespace vexarin::wallet {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(SolPriceParse, OnlyAFiniteDecimalTextAboveZeroIsAPrice) {
    struct Case {
        std::string message;
        std::optional<double> price;
    };
    using T = testing::TradeStreamFake;
    const Case cases[] = {
        {T::trade("187.42"), 187.42},
        {T::trade("187.42000000"), 187.42},
        {T::trade("+0.5"), 0.5},
        {T::trade("1e2"), 100.0},
        {R"({"p":"150"})", 150.0},
        {T::trade(187.42), std::nullopt},  // a number, not a text
        {T::trade(nullptr), std::nullopt},
        {T::trade(json::value_t::discarded), std::nullopt},  // no "p"
        {T::trade("abc"), std::nullopt},
        {T::trade(""), std::nullopt},
        {T::trade(" 187.42"), std::nullopt},
        {T::trade("187.42 "), std::nullopt},
        {T::trade("187,42"), std::nullopt},
        {T::trade("0"), std::nullopt},
        {T::trade("0.0"), std::nullopt},
        {T::trade("-187.42"), std::nullopt},
        {T::trade("+-1"), std::nullopt},
        {T::trade("nan"), std::nullopt},
        {T::trade("inf"), std::nullopt},
        {T::trade("1e400"), std::nullopt},
        {T::trade("1e-400"), std::nullopt},
        {T::trade("0x10"), std::nullopt},
        {"not json", std::nullopt},
        {R"(["p","187.42"])", std::nullopt},
        {R"({"p":"187.42"} trailing)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_trade_price(c.message), c.price) << c.message;
}

class SolPriceStreamTest : public ::testing::Test {
protected:
    void TearDown() override {
        feed_.reset();
        io_.stop();
    }

    void start(std::string url) {
        SolPriceStreamOptions o;
        o.url = std::move(url);
        o.clock = &clock_;
        feed_ = BinanceWebSocket::start(io_.get_executor(), o);
    }

    // Runs the test's runtime until `done` holds; false after 20 s of real
    // time (what the test waits for never happened).
    bool drive(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            io_.run_one_for(5ms);
        }
        return true;
    }

    // Sends a trade on connection `id` and waits until the feed has read it.
    void send(std::size_t id, const json& price) {
        const auto before = feed_->messages_read();
        stream_.send_trade(id, price);
        ASSERT_TRUE(drive([&] { return feed_->messages_read() > before; }));
    }

    // The feed holds its connection number `id` and the server has it open
    // (each side learns of the upgrade on its own thread).
    bool opened(std::size_t id) {
        return drive([&] {
            return feed_->connected() && stream_.server.connection_count() == id + 1 && stream_.server.is_open(id);
        });
    }

    // The feed is between connections: asleep on the clock, the stream closed.
    bool waiting() const { return clock_.sleepers() == 1 && !feed_->connected(); }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    core::VirtualClock clock_;
    testing::TradeStreamFake stream_;
    std::shared_ptr<BinanceWebSocket> feed_;
};

TEST_F(SolPriceStreamTest, TradesSetThePriceAndEverythingElseLeavesIt) {
    core::LogCapture log;
    start(stream_.url());
    EXPECT_EQ(feed_->get_current_sol_usd_price(), 150.0) << "before any trade";
    ASSERT_TRUE(opened(0));
    EXPECT_EQ(stream_.server.connection(0).target, "/ws/solusdt@trade");

    send(0, "187.42");
    EXPECT_EQ(feed_->get_current_sol_usd_price(), 187.42);
    for (const json& bad : {json(187.42), json("abc"), json("0"), json("-5"), json("nan"), json("inf"), json(nullptr)}) {
        send(0, bad);
        EXPECT_EQ(feed_->get_current_sol_usd_price(), 187.42) << bad;
    }
    // Binary data and pings are skipped without being read as trades.
    stream_.server.send_binary(0, R"({"p":"1.0"})");
    stream_.server.ping(0, "hb");
    send(0, "190.5");
    EXPECT_EQ(feed_->get_current_sol_usd_price(), 190.5);
    EXPECT_EQ(feed_->received_price(), 190.5);

    EXPECT_TRUE(stream_.server.messages(0).empty()) << "the path alone selects the stream: nothing is sent";
    int warnings = 0;
    for (const auto& r : log.records()) warnings += r.level == core::LogLevel::Warn;
    EXPECT_EQ(warnings, 1) << "the fallback before the first trade is logged once";
}

TEST_F(SolPriceStreamTest, EveryEndOfAConnectionWaitsFiveSecondsAndKeepsThePrice) {
    struct Case {
        const char* name;
        std::function<void(std::size_t)> end;
    };
    const Case cases[] = {
        {"close frame", [&](std::size_t id) { stream_.server.close(id, 1000, "bye"); }},
        {"dropped connection", [&](std::size_t id) { stream_.server.drop(id); }},
        {"close without a status", [&](std::size_t id) { stream_.server.close(id, 0); }},
    };
    start(stream_.url());
    ASSERT_TRUE(opened(0));
    send(0, "187.42");
    std::size_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.end(id);
        ASSERT_TRUE(drive([&] { return waiting(); }));
        EXPECT_EQ(*clock_.next_deadline() - clock_.now(), 5s);
        clock_.advance(5s - 1ms);
        io_.poll();
        EXPECT_EQ(stream_.server.connection_count(), id + 1) << "no attempt within 5 s";
        clock_.advance(1ms);
        ++id;
        ASSERT_TRUE(opened(id));
        EXPECT_EQ(feed_->get_current_sol_usd_price(), 187.42) << "the price survives the reconnection";
    }
    send(id, "201.25");
    EXPECT_EQ(feed_->get_current_sol_usd_price(), 201.25);
}

TEST_F(SolPriceStreamTest, AStreamThatCannotBeReachedIsRetriedEveryFiveSecondsForEver) {
    start("ws://127.0.0.1:" + std::to_string(testing::refused_loopback_port()) + "/ws/solusdt@trade");
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(drive([&] { return waiting(); }));
        EXPECT_EQ(*clock_.next_deadline() - clock_.now(), 5s);
        clock_.advance(5s);
    }
    EXPECT_EQ(feed_->get_current_sol_usd_price(), 150.0);
}

TEST_F(SolPriceStreamTest, AnUnusableUrlStartsNoStream) {
    core::LogCapture log;
    start("https://stream.example.com/ws/solusdt@trade?key=s3cret");
    io_.poll();
    EXPECT_EQ(clock_.sleepers(), 0u);
    EXPECT_FALSE(feed_->connected());
    EXPECT_TRUE(log.contains("Price stream not started"));
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_EQ(feed_->get_current_sol_usd_price(), 150.0);
}

TEST_F(SolPriceStreamTest, ANewFeedStartsFromTheLastKnownPrice) {
    start(stream_.url());
    ASSERT_TRUE(opened(0));
    send(0, "176.1");
    const BinanceWebSocket later;  // a feed of a newer application object, no trade yet
    EXPECT_EQ(later.received_price(), std::nullopt);
    EXPECT_EQ(later.get_current_sol_usd_price(), 176.1);
    EXPECT_EQ(last_known_sol_usd_price(), 176.1);
}

TEST_F(SolPriceStreamTest, AReleasedFeedsTaskEndsAtItsNextMessage) {
    start(stream_.url());
    ASSERT_TRUE(opened(0));
    std::weak_ptr<BinanceWebSocket> weak = feed_;
    feed_.reset();
    EXPECT_TRUE(weak.expired());
    stream_.send_trade(0, "187.42");
    ASSERT_TRUE(drive([&] { return !stream_.server.is_open(0); }));
    io_.poll();
    EXPECT_EQ(clock_.sleepers(), 0u) << "no reconnection is planned";
    EXPECT_EQ(stream_.server.connection_count(), 1u);
}

}  // namespace
}  // namespace vexarin::wallet
