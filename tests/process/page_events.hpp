// What the agent-starting suites share: the page's events as a tab receives
// them, a token's stored trading history for an agent to start on, and the
// start of an agent on the loopback market with a page session and the score
// strategy.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/market_fakes.hpp"
#include "support/sqlite_peer.hpp"

namespace vexarin::testing::process {

using namespace std::chrono_literals;
using core::Json;

// The page's events, read on a thread of their own, so that a test waits on
// them with a bound of its choosing (and may act again when it passes).
class EventLog {
public:
    EventLog(const AgentProcess& agent, const std::string& secret, const std::vector<std::string>& names)
        : socket_(10min) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(agent.port());
        if (socket_.connect(agent.port(), "/events", {{"Origin", origin}})) return;
        if (socket_.send(core::dump_json(Json{{"type", "hello"}, {"secret", secret}}))) return;
        if (socket_.read().text != R"({"type":"welcome"})") return;
        int id = 1;
        for (const std::string& name : names) {
            if (socket_.send(core::dump_json(Json{{"type", "listen"}, {"id", id++}, {"event", name}}))) return;
        }
        connected_ = true;
        reader_ = std::thread([this] { read_all(); });
    }

    // The agent must have ended first: its end closes the socket the reader waits on.
    ~EventLog() {
        if (reader_.joinable()) reader_.join();
    }

    bool connected() const { return connected_; }

    // The first event (name, payload) from index `from` on that `found`
    // accepts, within `limit`; where the search ended goes to `next`.
    std::optional<Json> wait_for(const std::function<bool(const std::string&, const Json&)>& found,
                                 std::chrono::milliseconds limit, std::size_t from = 0, std::size_t* next = nullptr) {
        std::unique_lock lock(mutex_);
        std::optional<Json> hit;
        std::size_t at = from;
        changed_.wait_for(lock, limit, [&] {
            for (; at < events_.size(); ++at) {
                if (found(events_[at].value("event", ""), events_[at]["payload"])) {
                    hit = events_[at];
                    ++at;
                    return true;
                }
            }
            return ended_;
        });
        if (next) *next = at;
        return hit;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    void read_all() {
        for (;;) {
            auto message = socket_.read();
            std::lock_guard lock(mutex_);
            if (message.error) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            auto parsed = core::parse_json(message.text);
            if (parsed && parsed->value("type", "") == "event") events_.push_back(std::move(*parsed));
            changed_.notify_all();
        }
    }

    BlockingWebSocket socket_;
    bool connected_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> events_;
    bool ended_ = false;
    std::thread reader_;
};

// A "new-trade" payload's trade: the whole record under "trade" as the buy
// is prepared, or the stored trade flat once its sell engine runs.
inline const Json& announced_trade(const Json& payload) {
    const auto it = payload.find("trade");
    return it != payload.end() && it->is_object() ? *it : payload;
}

// The last two minutes of a token's trading before the test's own trades,
// stored as the agent stores the feed's: 60 trades by 20 traders, two buys to
// a sale, the price climbing by a fifth to `price`. An agent that starts on
// them judges the token's first live trade on that history at once: a score
// grows with trades, traders and volume, which a test that trades only at
// its start price would otherwise wait out on the clock.
inline std::string stored_history_sql(const std::string& mint, double price,
                                      std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                .count()) {
    char p[40];
    std::snprintf(p, sizeof p, "%.17g", price);
    return "PRAGMA busy_timeout = 10000;\n"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)\n"
           "INSERT OR IGNORE INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount,\n"
           "  sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, pool, timestamp)\n"
           "SELECT printf('History%s%03d', substr('" + mint + "', 1, 20), i), '" + mint + "',\n"
           "       printf('HistoryTrader%02d%s', i % 20, substr('" + mint + "', 1, 26)),\n"
           "       CASE i % 3 WHEN 0 THEN 'sell' ELSE 'buy' END,\n"
           "       round((0.05 + (i % 7) * 0.2) / (" + p + " * (0.8 + i / 300.0 + (i % 2) * 0.01))),\n"
           "       0.05 + (i % 7) * 0.2, 1.073e9, 30.0, " + p + " * (0.8 + i / 300.0 + (i % 2) * 0.01),\n"
           "       " + p + " * (0.8 + i / 300.0 + (i % 2) * 0.01) * 1e9, 'pump', " + std::to_string(now_ms) + " - (61 - i) * 2000\n"
           "FROM n;\n";
}

// A first run of the agent on `home`, which makes its database and stores the
// market's tokens as the feed announces them; once it has ended, each listed
// token (an index into the market's tokens) gets its earlier trades
// (stored_history_sql): the next start loads the tokens with their history.
inline ::testing::AssertionResult store_history(MarketFakes& market, const std::filesystem::path& home,
                                                const std::vector<std::size_t>& tokens) {
    AgentOptions options;
    options.settings = market.settings_lines();
    options.home = home;
    AgentProcess first(options);
    if (!first.started()) return ::testing::AssertionFailure() << first.start_error();
    if (!market.feed().feed().wait_for_connections(1)) {
        return ::testing::AssertionFailure() << "the agent never reached the feed\n" << first.log_text();
    }
    if (const int code = first.terminate(30s); code != 0) {
        return ::testing::AssertionFailure() << "the first run ended with " << code << "\n" << first.output();
    }
    std::string sql;
    for (std::size_t i : tokens) {
        const std::string& mint = market.feed().tokens().at(i).mint;
        sql += stored_history_sql(mint, *market.feed().price_of(mint));
    }
    const PeerRun run = run_sqlite_peer(first.config_dir() / "vexarin.db", sql);
    if (run.exit_status != 0) return ::testing::AssertionFailure() << "history: " << run.output;
    return ::testing::AssertionSuccess();
}

// The agent started on the market (on `home`, else on a home of its own) with
// a page session (`secret`), once it answers its trading configuration, which
// `configuration` receives as the command answered it.
inline ::testing::AssertionResult start_on_market(MarketFakes& market, std::optional<std::filesystem::path> home,
                                                  std::unique_ptr<AgentProcess>& agent, std::string& secret,
                                                  Json& configuration) {
    AgentOptions options;
    options.settings = market.settings_lines();
    options.home = std::move(home);
    const std::size_t earlier_connections = market.feed().feed().connection_count();
    agent = std::make_unique<AgentProcess>(options);
    if (!agent->started()) return ::testing::AssertionFailure() << agent->start_error();
    if (!market.feed().feed().wait_for_connections(earlier_connections + 1)) {
        return ::testing::AssertionFailure() << "the agent never reached the feed\n" << agent->log_text();
    }
    secret = open_agent_session(*agent);
    if (secret.empty()) return ::testing::AssertionFailure() << "no session";
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    do {
        configuration = invoke_agent(*agent, secret, "get_trading_configuration", Json::object(), 60s);
    } while (!configuration.value("ok", false) && std::chrono::steady_clock::now() < give_up);
    if (!configuration.value("ok", false)) return ::testing::AssertionFailure() << "configuration: " << configuration.dump();
    return ::testing::AssertionSuccess();
}

// The score strategy enabled and active, buying a token whose score passes 1
// whatever its market cap; its own exit is off (a retrace of 100 % never
// comes), so a trade's exits are the risk rules'.
inline ::testing::AssertionResult choose_score_strategy(const AgentProcess& agent, const std::string& secret) {
    const auto call = [&](const std::string& command, const Json& args) {
        return invoke_agent(agent, secret, command, args, 60s);
    };
    const Json enabled = call("strategy_enable", {{"enabled", true}});
    if (enabled["value"] != true) return ::testing::AssertionFailure() << "strategy: " << enabled.dump();
    const Json tuned = call("update_strategy_config",
                            {{"strategyName", "score"},
                             {"config",
                              {{"entry_threshold", 1.0},
                               {"custom_params", {{"mcap_min_usd", 0.0}, {"exit_retrace_pct", 100.0}}}}}});
    if (!tuned.value("ok", false)) return ::testing::AssertionFailure() << "strategy settings: " << tuned.dump();
    const Json switched = call("set_active_strategy", {{"strategyName", "score"}});
    if (!switched.value("ok", false)) return ::testing::AssertionFailure() << "active strategy: " << switched.dump();
    return ::testing::AssertionSuccess();
}

// The global trading settings of `configuration` (as get_trading_configuration
// answered it) for the agent-starting suites: `mode` with trading on, every
// price update judged at once (not at the first update of each 5 s candle, so
// each buy comes with the update its score crosses on), 0.1 SOL a buy, each
// token bought once, at most `open_trades` open, a stop loss of 20 % and the
// score exit off. A suite adds its own exits.
inline Json trading_settings(const Json& configuration, const std::string& mode, int open_trades) {
    Json global = configuration.value("value", Json::object()).value("global_config", Json::object());
    global["trading_mode"] = mode;
    global["trading_enabled"] = true;
    global["timeframe_mode"] = "live";
    global["buy_amount_sol"] = 0.1;
    global["max_trades_per_token"] = 1;
    global["max_concurrent_trades"] = open_trades;
    global["buy_once_only"] = true;
    global["stop_loss_pct"] = 20.0;
    global["score_exit_enabled"] = false;
    return global;
}

// Saves `global` and checks that the agent now trades in its mode.
inline ::testing::AssertionResult save_trading_settings(const AgentProcess& agent, const std::string& secret,
                                                        const Json& global) {
    const Json saved = invoke_agent(agent, secret, "update_global_trading_config", {{"config", global}}, 60s);
    if (!saved.value("ok", false)) return ::testing::AssertionFailure() << "trading settings: " << saved.dump();
    const Json mode = invoke_agent(agent, secret, "verify_trading_mode", Json::object(), 60s);
    if (mode["value"].value("trading_mode", "") != global.value("trading_mode", "") ||
        mode["value"].value("trading_enabled", false) != true) {
        return ::testing::AssertionFailure() << "trading mode: " << mode.dump();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vexarin::testing::process
