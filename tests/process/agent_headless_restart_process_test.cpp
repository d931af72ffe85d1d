// A restarted agent that no page ever opens: nothing calls the page's radar
// set-up (initialize_anti_spam_cache, start_radar_live_updates), yet from its
// own start the agent stores the feed's trades of the tokens it knew and its
// open trades' sell engines see their prices, so a price path on the feed
// sells a take-profit step.
//
// The first run, on the loopback market, learns a token from its creation and
// opens a simulated trade on it by hand; the restart reaches the same market,
// which (as the real feed) announces no creation again.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "support/agent_process.hpp"
#include "support/market_fakes.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// The first run: the token's metadata stored, the exits this test drives set
// (one take-profit step at +20 %, nothing else that could sell first), and a
// simulated trade opened by hand at the token's price. The trade's id, or an
// empty text after a failed expectation.
std::string open_trade_and_stop(MarketFakes& market, const AgentOptions& options, const FakeToken& token,
                                double price) {
    AgentProcess agent(options);
    EXPECT_TRUE(agent.started()) << agent.start_error();
    if (!agent.started()) return {};
    EXPECT_TRUE(market.feed().feed().wait_for_connections(1)) << agent.log_text();
    const std::string secret = open_agent_session(agent);
    EXPECT_FALSE(secret.empty());

    const Json configuration = invoke_agent_once_started(agent, secret, "get_trading_configuration");
    EXPECT_EQ(configuration.value("ok", false), true) << configuration.dump();
    Json global = configuration["value"]["global_config"];
    global["trading_mode"] = "simulation";
    global["trading_enabled"] = false;  // no buy of the agent's own
    global["stop_loss_pct"] = 50.0;
    global["take_profit"] = {{"mode", "partial_steps"},
                             {"sell_all_at_pct", 500.0},
                             {"steps", Json::array({{{"profit_pct", 20.0}, {"sell_percentage", 50.0}},
                                                    {{"profit_pct", 100.0}, {"sell_percentage", 50.0}}})}};
    global["trailing_stop_enabled"] = false;
    global["score_exit_enabled"] = false;
    const Json saved = invoke_agent(agent, secret, "update_global_trading_config", {{"config", global}});
    EXPECT_EQ(saved.value("ok", false), true) << saved.dump();

    // The creation's metadata task stores the token's row.
    Json metadata;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    do {
        metadata = invoke_agent(agent, secret, "get_token_metadata", {{"mint", token.mint}});
    } while (!metadata["value"].is_object() && std::chrono::steady_clock::now() < give_up);
    EXPECT_TRUE(metadata["value"].is_object()) << metadata.dump() << agent.log_text();

    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const Json trade = {{"id", "restart-0001"},        {"mint", token.mint},  {"symbol", token.symbol},
                        {"name", token.name},          {"amountSOL", 0.1},     {"buyPrice", price},
                        {"openDate", now_ms},          {"status", "open"},    {"mode", "simulation"},
                        {"maxChangePct", 0}};
    const Json opened = invoke_agent(agent, secret, "open_manual_trade", {{"trade", trade}});
    EXPECT_EQ(opened.value("ok", false), true) << opened.dump();
    const Json open = invoke_agent(agent, secret, "get_open_trades");
    std::string id;
    for (const Json& t : open["value"]) {
        if (t.value("mint", "") == token.mint) id = t.value("id", "");
    }
    EXPECT_FALSE(id.empty()) << open.dump();
    EXPECT_EQ(agent.terminate(30s), 0) << agent.output();
    return id;
}

struct StoredTrade {
    std::string status;
    std::string steps;
};

StoredTrade stored_trade(const fs::path& database, const std::string& id) {
    SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
    SQLite::Statement row(db, "SELECT status, steps_json FROM trades WHERE id = ?");
    row.bind(1, id);
    if (!row.executeStep()) return {};
    return {row.getColumn(0).getString(), row.getColumn(1).getString()};
}

bool stored_transaction(const fs::path& database, const std::string& signature) {
    SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
    SQLite::Statement row(db, "SELECT COUNT(*) FROM raw_transactions WHERE signature = ?");
    row.bind(1, signature);
    return row.executeStep() && row.getColumn(0).getInt64() == 1;
}

TEST(AgentHeadlessRestartProcessTest, WithoutAPageTheRestartedAgentFollowsItsOpenTradesAndSellsATakeProfitStep) {
    MarketFakes market({.tokens = 2, .trades_per_second = 0, .seed = 31, .creations_once = true});
    TempHome home;
    AgentOptions options;
    options.settings = market.settings_lines();
    options.home = home.path();
    const FakeToken& token = market.feed().tokens()[0];
    const double price = *market.feed().price_of(token.mint);

    const std::string id = open_trade_and_stop(market, options, token, price);
    ASSERT_FALSE(id.empty());
    // The restart's log on its own.
    fs::remove(home.config_dir() / "vexarin.log");

    AgentProcess agent(options);
    ASSERT_TRUE(agent.started()) << agent.start_error();
    ASSERT_TRUE(market.feed().feed().wait_for_connections(2)) << agent.log_text();
    ASSERT_TRUE(agent.log_shows_within("Sell engine started for trade " + id, 60s)) << agent.log_text();

    // The path: up 10 % (no step), then up 30 %, past the step's 20 %. A
    // price the engine is not listening for yet is lost, so the rise is sent
    // again until the step is sold; each wait only sets how often.
    const FakeTrade below = market.feed().trade_at(0, price * 1.10);
    bool sold = false;
    std::string above;
    for (int probe = 0; probe < 60 && !sold; ++probe) {
        above = market.feed().trade_at(0, price * 1.30).signature;
        sold = agent.log_shows_within("[TAKE-PROFIT] Step 1 triggered", 1s);
    }
    ASSERT_TRUE(sold) << "no take-profit step was sold\n" << agent.log_text();
    // The trigger's line comes before the step is priced and recorded: a stop
    // sent at once would end the sale it interrupts, which books nothing. The
    // stop waits for the step's row.
    const fs::path database = home.config_dir() / "vexarin.db";
    StoredTrade trade = stored_trade(database, id);
    const auto recorded_by = std::chrono::steady_clock::now() + 30s;
    while (trade.status != "partial" && std::chrono::steady_clock::now() < recorded_by) {
        std::this_thread::sleep_for(10ms);  // another process's file: read again a little later
        trade = stored_trade(database, id);
    }
    EXPECT_EQ(agent.terminate(30s), 0) << agent.output();

    trade = stored_trade(database, id);
    EXPECT_EQ(trade.status, "partial") << trade.steps;
    const Json steps = Json::parse(trade.steps);
    ASSERT_EQ(steps.size(), 2u) << trade.steps;
    EXPECT_EQ(steps[0].value("status", ""), "executed") << trade.steps;
    EXPECT_EQ(steps[1].value("status", ""), "pending") << trade.steps;
    // The feed's trades are stored again from the agent's own start.
    EXPECT_TRUE(stored_transaction(database, below.signature));
    EXPECT_TRUE(stored_transaction(database, above));
    // No page started the radar.
    EXPECT_EQ(agent.log_text().find("[INIT-START]"), std::string::npos);
}

}  // namespace
}  // namespace vexarin::testing
