// The agent in simulation against the loopback market, on the path that lost
// stop losses: a freshly bought token drops by 30 % right after the buy and
// then trades no more. Nothing later would correct a drop judged on the
// previous price, or one published before the trade's sell engine listened,
// so every such trade must close at its stop loss on that one drop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "process/page_events.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/market_fakes.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;
using process::announced_trade;
using process::EventLog;

constexpr std::size_t kTrades = 20;
constexpr double kDrop = 0.7;  // of the price bought at: below the 20 % stop loss

class AgentStopLossProcessTest : public ::testing::Test {
protected:
    MarketFakes market_{{.tokens = static_cast<int>(kTrades), .trades_per_second = 0, .seed = 37}, 10.0};
    // Declared before the agent, so that the agent ends (and closes the
    // event socket) before the reader is joined.
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<AgentProcess> agent_;
    std::string secret_;

    Json call(const std::string& command, const Json& args = Json::object()) const {
        return invoke_agent(*agent_, secret_, command, args, 60s);
    }

    // The agent on `home` in simulation, buying each token once with the
    // score strategy, with a stop loss of 20 % as its only exit.
    ::testing::AssertionResult start_agent(const std::filesystem::path& home) {
        Json configuration;
        if (auto r = process::start_on_market(market_, home, agent_, secret_, configuration); !r) return r;
        if (auto r = process::choose_score_strategy(*agent_, secret_); !r) return r;

        Json global = process::trading_settings(configuration, "simulation", static_cast<int>(kTrades));
        global["max_total_sol_at_risk"] = 100.0;
        global["trailing_stop_enabled"] = false;
        if (auto r = process::save_trading_settings(*agent_, secret_, global); !r) return r;
        events_ = std::make_unique<EventLog>(
            *agent_, secret_, std::vector<std::string>{"new-trade", "trade-update", "balance-trade-closed"});
        if (!events_->connected()) return ::testing::AssertionFailure() << "no event socket";
        return ::testing::AssertionSuccess();
    }

    Json stored_trade(const std::string& mint, const std::string& id) const {
        const Json trades = call("get_trades_by_mint", {{"mint", mint}});
        if (!trades.value("ok", false)) return nullptr;
        for (const Json& t : trades["value"]) {
            if (t.value("id", "") == id) return t;
        }
        return nullptr;
    }

    // Waits, event by event, until the stored trade is closed; the trade as
    // last read.
    Json wait_until_closed(const std::string& mint, const std::string& id, std::chrono::steady_clock::time_point give_up) {
        std::size_t from = events_->size();
        for (;;) {
            Json trade = stored_trade(mint, id);
            if (trade.is_object() && trade.value("status", "") == "closed") return trade;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left <= 0ms) return trade;
            // Any event of this trade may be its close.
            (void)events_->wait_for(
                [&](const std::string&, const Json& payload) { return payload.dump().find(id) != std::string::npos; },
                left, from, &from);
        }
    }
};

TEST_F(AgentStopLossProcessTest, ADropRightAfterTheBuyFollowedBySilenceClosesEveryTradeAtItsStopLoss) {
    TempHome home;
    std::vector<std::size_t> every_token(kTrades);
    std::iota(every_token.begin(), every_token.end(), std::size_t{0});
    ASSERT_TRUE(process::store_history(market_, home.path(), every_token));
    ASSERT_TRUE(start_agent(home.path())) << (agent_ ? agent_->log_text() : "");

    std::map<std::string, std::size_t> token_of;
    for (std::size_t i = 0; i < kTrades; ++i) token_of[market_.feed().tokens()[i].mint] = i;

    // Every token trades at its price until it is bought; the moment its
    // trade is announced (stored, its sell engine starting) the token drops
    // once and trades no more.
    std::set<std::string> waiting;
    for (const auto& [mint, i] : token_of) waiting.insert(mint);
    std::map<std::string, std::string> trade_of;  // mint → trade id
    std::size_t events_seen = 0;
    for (int round = 0; round < 120 && !waiting.empty(); ++round) {
        for (const std::string& mint : waiting) market_.feed().trade_at(token_of.at(mint), *market_.feed().price_of(mint));
        const auto round_ends = std::chrono::steady_clock::now() + 500ms;
        while (!waiting.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(round_ends - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            const auto announced = events_->wait_for(
                [&](const std::string& name, const Json& payload) {
                    return name == "new-trade" && payload.is_object() &&
                           waiting.contains(announced_trade(payload).value("mint", ""));
                },
                left, events_seen, &events_seen);
            if (!announced) break;
            const Json& trade = announced_trade((*announced)["payload"]);
            const std::string mint = trade.value("mint", "");
            market_.feed().trade_at(token_of.at(mint), *market_.feed().price_of(mint) * kDrop);
            trade_of[mint] = trade.value("id", "");
            waiting.erase(mint);
        }
    }

    std::vector<std::string> missed;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (const auto& [mint, id] : trade_of) {
        const Json trade = wait_until_closed(mint, id, give_up);
        if (!trade.is_object() || trade.value("status", "") != "closed") {
            missed.push_back(id + " (" + (trade.is_object() ? trade.value("status", "?") : "unread") + ")");
            continue;
        }
        EXPECT_TRUE(trade.value("close_reason", "").starts_with("🚨 FORCE STOP LOSS")) << trade.dump();
    }
    std::printf("[ STOP-LOSS ] dropped right after the buy: %zu; never closed: %zu; never bought: %zu\n",
                trade_of.size(), missed.size(), waiting.size());
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " tokens were never bought\n" << agent_->log_text();
    EXPECT_EQ(trade_of.size(), kTrades);
    EXPECT_TRUE(missed.empty()) << missed.size() << " of " << trade_of.size()
                                << " trades never closed: " << ::testing::PrintToString(missed);

    EXPECT_EQ(agent_->terminate(30s), 0) << agent_->output();
}

}  // namespace
}  // namespace vexarin::testing
