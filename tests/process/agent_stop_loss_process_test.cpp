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
#include "support/sqlite_peer.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;
using process::announced_trade;
using process::EventLog;
using process::stored_history_sql;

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

    // A first run on `home` makes the database and stores the market's
    // tokens; their earlier trades are stored while the agent is down.
    ::testing::AssertionResult store_history(const std::filesystem::path& home) {
        AgentOptions options;
        options.settings = market_.settings_lines();
        options.home = home;
        AgentProcess first(options);
        if (!first.started()) return ::testing::AssertionFailure() << first.start_error();
        if (!market_.feed().feed().wait_for_connections(1)) {
            return ::testing::AssertionFailure() << "the agent never reached the feed\n" << first.log_text();
        }
        if (const int code = first.terminate(30s); code != 0) {
            return ::testing::AssertionFailure() << "the first run ended with " << code << "\n" << first.output();
        }
        const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
        std::string sql = "PRAGMA busy_timeout = 10000;\n";
        for (const FakeToken& token : market_.feed().tokens()) {
            sql += stored_history_sql(token.mint, *market_.feed().price_of(token.mint), now_ms);
        }
        const PeerRun run = run_sqlite_peer(first.config_dir() / "vexarin.db", sql);
        if (run.exit_status != 0) return ::testing::AssertionFailure() << "history: " << run.output;
        return ::testing::AssertionSuccess();
    }

    // The agent on `home` in simulation, buying each token once with the
    // score strategy, with a stop loss of 20 % as its only exit.
    ::testing::AssertionResult start_agent(const std::filesystem::path& home) {
        AgentOptions options;
        options.settings = market_.settings_lines();
        options.home = home;
        const std::size_t earlier = market_.feed().feed().connection_count();
        agent_ = std::make_unique<AgentProcess>(options);
        if (!agent_->started()) return ::testing::AssertionFailure() << agent_->start_error();
        if (!market_.feed().feed().wait_for_connections(earlier + 1)) {
            return ::testing::AssertionFailure() << "the agent never reached the feed\n" << agent_->log_text();
        }
        secret_ = open_agent_session(*agent_);
        if (secret_.empty()) return ::testing::AssertionFailure() << "no session";
        Json configuration;
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        do {
            configuration = call("get_trading_configuration");
        } while (!configuration.value("ok", false) && std::chrono::steady_clock::now() < give_up);
        if (!configuration.value("ok", false)) return ::testing::AssertionFailure() << configuration.dump();

        if (call("strategy_enable", {{"enabled", true}})["value"] != true) {
            return ::testing::AssertionFailure() << "strategy";
        }
        const Json tuned = call("update_strategy_config",
                                {{"strategyName", "score"},
                                 {"config",
                                  {{"entry_threshold", 1.0},
                                   {"custom_params", {{"mcap_min_usd", 0.0}, {"exit_retrace_pct", 100.0}}}}}});
        if (!tuned.value("ok", false)) return ::testing::AssertionFailure() << tuned.dump();
        const Json switched = call("set_active_strategy", {{"strategyName", "score"}});
        if (!switched.value("ok", false)) return ::testing::AssertionFailure() << switched.dump();

        Json global = configuration["value"]["global_config"];
        global["trading_mode"] = "simulation";
        global["trading_enabled"] = true;
        global["timeframe_mode"] = "live";
        global["buy_amount_sol"] = 0.1;
        global["max_trades_per_token"] = 1;
        global["max_concurrent_trades"] = static_cast<int>(kTrades);
        global["max_total_sol_at_risk"] = 100.0;
        global["buy_once_only"] = true;
        global["stop_loss_pct"] = 20.0;
        global["trailing_stop_enabled"] = false;
        global["score_exit_enabled"] = false;
        const Json saved = call("update_global_trading_config", {{"config", global}});
        if (!saved.value("ok", false)) return ::testing::AssertionFailure() << saved.dump();
        const Json mode = call("verify_trading_mode");
        if (mode["value"].value("trading_mode", "") != "simulation" || mode["value"].value("trading_enabled", false) != true) {
            return ::testing::AssertionFailure() << mode.dump();
        }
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
    ASSERT_TRUE(store_history(home.path()));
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
