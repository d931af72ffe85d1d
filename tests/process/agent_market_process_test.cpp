// The agent offline end to end: started headless on a temporary HOME whose
// settings are the very lines the loopback market prints for a user, in
// simulation mode with trading enabled. What the agent prices, it prices
// through the market's swap service, quote API and JSON-RPC provider, at the
// market's own prices; the test reads it through the commands a page uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/market_fakes.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;

constexpr const char* kPassword = "market-test-password";

// A wallet of the test's own, as a user's settings would hold it before its
// first unlock: the base58 keypair (secret key, then public key).
struct TestWallet {
    std::string public_key;
    std::string keypair_base58;
};

TestWallet test_wallet() {
    std::array<std::uint8_t, solana::kKeypairSize> bytes{};
    for (std::size_t i = 0; i < solana::kSeedSize; ++i) bytes[i] = static_cast<std::uint8_t>(41 + 3 * i);
    auto keypair = solana::Keypair::from_seed(std::span(bytes).first(solana::kSeedSize));
    if (!keypair) return {};
    const auto& pub = keypair->public_key().bytes;
    std::copy(pub.begin(), pub.end(), bytes.begin() + solana::kSeedSize);
    return {keypair->public_key().to_base58(), solana::encode_base58(bytes)};
}

// The agent on the market's settings, in simulation mode with trading
// enabled (stored through the page's own command), its session open.
struct OfflineAgent {
    explicit OfflineAgent(MarketFakes& market, std::string extra_settings = {}) {
        AgentOptions options;
        options.settings = market.settings_lines() + extra_settings;
        agent = std::make_unique<AgentProcess>(options);
    }

    ::testing::AssertionResult start(MarketFakes& market) {
        if (!agent->started()) return ::testing::AssertionFailure() << agent->start_error();
        if (!market.feed().feed().wait_for_connections(1)) {
            return ::testing::AssertionFailure() << "the agent never reached the feed\n" << agent->log_text();
        }
        secret = open_agent_session(*agent);
        if (secret.empty()) return ::testing::AssertionFailure() << "no session";
        Json configuration = invoke_agent_once_started(*agent, secret, "get_trading_configuration");
        if (!configuration.value("ok", false)) return ::testing::AssertionFailure() << configuration.dump();
        Json global = configuration["value"]["global_config"];
        global["trading_mode"] = "simulation";
        global["trading_enabled"] = true;
        const Json saved = invoke_agent(*agent, secret, "update_global_trading_config", {{"config", global}});
        if (!saved.value("ok", false)) return ::testing::AssertionFailure() << saved.dump();
        const Json mode = invoke_agent(*agent, secret, "verify_trading_mode");
        if (mode["value"].value("trading_mode", "") != "simulation" || mode["value"].value("trading_enabled", false) != true) {
            return ::testing::AssertionFailure() << mode.dump();
        }
        return ::testing::AssertionSuccess();
    }

    Json call(const std::string& command, const Json& args = Json::object()) const {
        return invoke_agent(*agent, secret, command, args);
    }

    std::unique_ptr<AgentProcess> agent;
    std::string secret;
};

// No trades after the creations: every token keeps its creation price, so
// each figure the agent reports can be worked out to the unit.
TEST(AgentMarketProcessTest, TheAgentPricesThroughTheMarketsFakesAtTheMarketsPrices) {
    MarketFakes market({.tokens = 3, .trades_per_second = 0, .seed = 11}, 4.25);
    const TestWallet wallet = test_wallet();
    ASSERT_FALSE(wallet.public_key.empty());
    OfflineAgent offline(market, "SOLANA_PRIVATE_KEY=" + wallet.keypair_base58 + "\n");
    ASSERT_TRUE(offline.start(market));

    // The balance, from the provider of HELIUS_RPC_URL.
    const Json balance = offline.call("get_wallet_balance_simple", {{"publicKey", wallet.public_key}});
    ASSERT_EQ(balance.value("ok", false), true) << balance.dump();
    EXPECT_EQ(balance["value"]["total_lamports"], 4'250'000'000u) << balance.dump();
    EXPECT_EQ(balance["value"]["sol_balance"], 4.25);
    ASSERT_FALSE(market.rpc().calls("getBalance").empty());
    EXPECT_EQ(market.rpc().calls("getBalance").back()["params"][0], wallet.public_key);

    // The fee tier, from the wallet's token accounts there: none, so the highest fee.
    const Json fee = offline.call("get_current_vexarin_fee", {{"publicKey", wallet.public_key}});
    ASSERT_EQ(fee.value("ok", false), true) << fee.dump();
    EXPECT_EQ(fee["value"]["fee_bps"], 100) << fee.dump();
    EXPECT_FALSE(market.rpc().calls("getTokenAccountsByOwner").empty());

    // The wallet unlocked (its key first moved into encrypted storage), then
    // a spread analysis: the swap service's quote at the token's price.
    const Json migrated = offline.call("migrate_to_encrypted_storage", {{"password", kPassword}});
    ASSERT_EQ(migrated.value("ok", false), true) << migrated.dump();
    const Json unlocked = offline.call("unlock_wallet_for_trading", {{"password", kPassword}});
    ASSERT_EQ(unlocked.value("ok", false), true) << unlocked.dump();
    EXPECT_EQ(unlocked["value"]["public_key"], wallet.public_key);
    EXPECT_EQ(unlocked["value"]["wallet_info"]["sol_balance"], 4.25) << unlocked.dump();

    const FakeToken& token = market.feed().tokens()[2];
    const double price = *market.feed().price_of(token.mint);
    const Json spread = offline.call("test_token_spread_analysis", {{"mint", token.mint}, {"testAmountSol", 0.02}});
    ASSERT_EQ(spread.value("ok", false), true) << spread.dump() << offline.agent->log_text();
    const Json& analysis = spread["value"]["analysis"];
    // At the token's price, less the service's own fee.
    const std::uint64_t at_price = *market::swap_out_amount(true, 20'000'000, price);
    EXPECT_EQ(analysis["tokens_from_buy"], at_price - (at_price * market::kServiceFeeBps + 9'999) / 10'000)
        << spread.dump();
    EXPECT_NEAR(analysis["buy_price_impact"].get<double>(), market::price_impact_percent(0.02), 1e-9);
    EXPECT_EQ(analysis["is_acceptable"], true);
    const auto orders = market.swap_service().orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].query_param("outputMint"), token.mint);
    EXPECT_EQ(orders[0].query_param("amount"), "20000000");
    EXPECT_EQ(orders[0].query_param("taker"), wallet.public_key);

    // A mint the market does not list has no route there: the agent says so
    // and prices nothing.
    const Json unlisted = offline.call("test_token_spread_analysis", {{"mint", "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"}});
    EXPECT_EQ(unlisted.value("ok", true), false) << unlisted.dump();
    EXPECT_NE(unlisted.value("error", "").find("Could not find any route"), std::string::npos) << unlisted.dump();

    EXPECT_EQ(offline.agent->terminate(10s), 0) << offline.agent->output();
    const std::string log = offline.agent->log_text();
    EXPECT_EQ(log.find("loopback-market"), std::string::npos) << "the provider's key stays out of the log";
    EXPECT_EQ(log.find(wallet.keypair_base58), std::string::npos);
}

// Reads events until one satisfies `found`; false when the socket fails first
// (its reads are bounded by the socket's limit).
bool read_until(BlockingWebSocket& socket, const std::function<bool(const Json&)>& found, Json& event) {
    for (;;) {
        auto message = socket.read();
        if (message.error) return false;
        auto parsed = core::parse_json(message.text);
        if (parsed && parsed->value("type", "") == "event" && found(*parsed)) {
            event = std::move(*parsed);
            return true;
        }
    }
}

// A "new-trade" payload's trade: the whole record under "trade" as the buy
// is prepared, or the stored trade flat once its sell engine runs.
const Json& announced_trade(const Json& payload) {
    const auto it = payload.find("trade");
    return it != payload.end() && it->is_object() ? *it : payload;
}

// The buy worker of the trading system buys on
// its own in simulation mode: priced by the market's quote and simulation,
// stored with a "SIM_" signature and announced to the page.
TEST(AgentMarketProcessTest, TheAgentOpensASimulatedTradeByItselfStoresItAndAnnouncesIt) {
    MarketFakes market({.tokens = 6, .trades_per_second = 40, .seed = 21});
    std::set<std::string> mints;
    for (const FakeToken& token : market.feed().tokens()) mints.insert(token.mint);
    OfflineAgent offline(market);
    ASSERT_TRUE(offline.start(market));
    ASSERT_EQ(offline.call("strategy_enable", {{"enabled", true}})["value"], true);
    // The score strategy buys a token whose score crosses its entry line; the
    // market's young tokens have no dollar market cap to speak of.
    const Json saved = offline.call("update_strategy_config",
                                    {{"strategyName", "score"},
                                     {"config", {{"entry_threshold", 1.0}, {"custom_params", {{"mcap_min_usd", 0.0}}}}}});
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
    // Stored at once; the trading system, which starts two seconds after the
    // agent, runs it (before then the switch answers that it was saved).
    const Json switched = offline.call("set_active_strategy", {{"strategyName", "score"}});
    ASSERT_TRUE(switched.value("ok", false)) << switched.dump();

    auto socket = std::make_unique<BlockingWebSocket>(90s);
    const std::string origin = "http://127.0.0.1:" + std::to_string(offline.agent->port());
    ASSERT_FALSE(socket->connect(offline.agent->port(), "/events", {{"Origin", origin}}));
    ASSERT_FALSE(socket->send(core::dump_json(Json{{"type", "hello"}, {"secret", offline.secret}})));
    ASSERT_EQ(socket->read().text, R"({"type":"welcome"})");
    ASSERT_FALSE(socket->send(core::dump_json(Json{{"type", "listen"}, {"id", 1}, {"event", "new-trade"}})));

    Json announced;
    ASSERT_TRUE(read_until(
        *socket,
        [&](const Json& e) {
            return e.value("event", "") == "new-trade" && e["payload"].is_object() &&
                   mints.contains(announced_trade(e["payload"]).value("mint", ""));
        },
        announced))
        << "no trade of the market's was announced\n"
        << offline.agent->log_text();
    const Json& announced_record = announced_trade(announced["payload"]);
    ASSERT_TRUE(announced_record["id"].is_string()) << announced_record.dump();

    // Stored: the page's list of open trades has it, as a simulated buy.
    const Json open = offline.call("get_open_trades");
    ASSERT_EQ(open.value("ok", false), true) << open.dump();
    Json trade;
    for (const Json& t : open["value"]) {
        if (t["id"] == announced_record["id"]) trade = t;
    }
    ASSERT_TRUE(trade.is_object()) << open.dump();
    ASSERT_TRUE(trade["signature"].is_string()) << trade.dump();
    EXPECT_TRUE(trade["signature"].get<std::string>().starts_with("SIM_")) << trade.dump();
    EXPECT_EQ(trade.value("mode", ""), "simulation") << trade.dump();
    EXPECT_EQ(trade.value("status", ""), "open") << trade.dump();
    // Bought at about the market's price: the feed moves a few percent meanwhile.
    const double market_price = *market.feed().price_of(trade.value("mint", ""));
    ASSERT_TRUE(trade["buyPrice"].is_number()) << trade.dump();
    EXPECT_GT(trade["buyPrice"].get<double>(), market_price / 2) << trade.dump();
    EXPECT_LT(trade["buyPrice"].get<double>(), market_price * 2) << trade.dump();

    // Priced through the market: its quote and the provider's simulation.
    EXPECT_FALSE(market.quote_api().requests(QuoteApiFake::Route::quote).empty());
    EXPECT_FALSE(market.rpc().calls("simulateTransaction").empty());

    // The new trade is watched by its own sell engine, which logs its start
    // from its own task: that may come after the trade is announced.
    EXPECT_TRUE(offline.agent->log_shows_within("[SELL-ENGINE] Starting sell engine for trade " + trade.value("id", ""), 10s))
        << offline.agent->log_text();
    EXPECT_EQ(offline.agent->terminate(10s), 0) << offline.agent->output();
    const std::string log = offline.agent->log_text();
    EXPECT_EQ(log.find("Sell engine not available"), std::string::npos) << log;
}

}  // namespace
}  // namespace vexarin::testing
