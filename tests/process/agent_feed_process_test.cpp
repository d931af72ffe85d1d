// The agent end to end, as a process: started headless on a temporary HOME
// whose settings point the feed at the loopback feed and the asset lookup at
// a loopback getAsset endpoint. The feed plays a token's creation and a
// session of trades; the test reads the results through the commands a page
// uses and the events of the event socket, then stops the agent with SIGTERM.
// The first run goes the same way after the setup has chosen a database of
// its own, and a restart on the same HOME shows what that run stored.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/frog_feed.hpp"
#include "support/loopback_feed.hpp"
#include "support/metadata_fakes.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

using frog::kMint;
constexpr int kTrades = 12;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The creation: its metadata document sits on a loopback address, which the
// agent refuses to fetch, so the name comes from the asset lookup.
std::string creation(std::int64_t now_secs) { return frog::creation(now_secs - 30, "http://127.0.0.1:9/frog.json"); }

std::string trade(int i, std::int64_t now_secs) {
    return frog::trade(i, now_secs - kTrades + i, 5, 0.1 + 0.01 * i);
}

// An event socket that said hello and listens for `events`; each read waits
// at most `limit`.
std::unique_ptr<BlockingWebSocket> open_events(const AgentProcess& agent, const std::string& secret,
                                               const std::vector<std::string>& events,
                                               std::chrono::milliseconds limit = kBlockingClientLimit) {
    auto socket = std::make_unique<BlockingWebSocket>(limit);
    if (socket->connect(agent.port(), "/events", {{"Origin", "http://127.0.0.1:" + std::to_string(agent.port())}})) {
        return nullptr;
    }
    if (socket->send(core::dump_json(Json{{"type", "hello"}, {"secret", secret}}))) return nullptr;
    if (socket->read().text != R"({"type":"welcome"})") return nullptr;
    int id = 0;
    for (const auto& event : events) {
        if (socket->send(core::dump_json(Json{{"type", "listen"}, {"id", ++id}, {"event", event}}))) return nullptr;
    }
    return socket;
}

// Reads events until `done` holds for what was read; false when the socket fails first.
bool read_events_until(BlockingWebSocket& socket, std::vector<Json>& seen, const std::function<bool()>& done) {
    while (!done()) {
        auto message = socket.read();
        if (message.error) return false;
        auto parsed = core::parse_json(message.text);
        if (parsed && parsed->value("type", "") == "event") seen.push_back(*parsed);
    }
    return true;
}

std::size_t count(const std::vector<Json>& seen, std::string_view event, std::string_view mint) {
    std::size_t n = 0;
    for (const auto& e : seen) {
        if (e.value("event", "") == event && e["payload"].value("mint", "") == mint) ++n;
    }
    return n;
}

// The session's trades announced so far (each counted once).
std::size_t session_announced(const std::vector<Json>& seen) {
    std::set<std::string> signatures;
    for (const auto& e : seen) {
        if (e.value("event", "") != "transaction-update") continue;
        const std::string signature = e["payload"].value("signature", "");
        for (int i = 0; i < kTrades; ++i) {
            if (signature == "FrogTradeSig" + std::to_string(i)) signatures.insert(signature);
        }
    }
    return signatures.size();
}

// The page hears of the token as soon as its metadata row is stored, while the
// agent follows the token's trades only once the metadata task has put the
// mint into the followed sets right after; a trade that comes between is
// dropped unseen, as every trade before the row is. So probe trades (with
// signatures of their own) go until one is announced: a probe left unheard
// within a short wait was dropped or is slow, and the next one goes either
// way, so that wait only sets how many probes are sent, never the outcome.
bool wait_until_followed(LoopbackFeed& feed, const AgentProcess& agent, const std::string& secret,
                         std::int64_t now_secs) {
    for (int probe = 0; probe < 30; ++probe) {
        // A fresh socket for each probe: a read that runs out closes its socket.
        auto socket = open_events(agent, secret, {"transaction-update"}, 1s);
        if (!socket) return false;
        if (socket->read().text != R"({"type":"ack","id":1})") continue;
        const std::string signature = "FrogProbeSig" + std::to_string(probe);
        Json sent = *core::parse_json(frog::trade(0, now_secs - kTrades, 5, 0.1));
        sent["signature"] = signature;
        feed.send_text(0, core::dump_json(sent));
        for (;;) {
            auto message = socket->read();
            if (message.error) break;
            auto parsed = core::parse_json(message.text);
            if (parsed && parsed->value("event", "") == "transaction-update" &&
                (*parsed)["payload"].value("signature", "").starts_with("FrogProbeSig")) {
                return true;
            }
        }
    }
    return false;
}

// Plays the token's creation, waits until the agent follows it, then plays the
// session and waits until every trade is announced.
::testing::AssertionResult play_session(LoopbackFeed& feed, const AgentProcess& agent, const std::string& secret) {
    auto events = open_events(agent, secret, {"transaction-update", "individual-token-update"});
    if (!events) return ::testing::AssertionFailure() << "no event socket";
    std::vector<Json> seen;
    const std::int64_t now_secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    feed.send_text(0, creation(now_secs));
    if (!read_events_until(*events, seen, [&] { return count(seen, "individual-token-update", kMint) > 0; })) {
        return ::testing::AssertionFailure() << "the token was never announced";
    }
    if (!wait_until_followed(feed, agent, secret, now_secs)) {
        return ::testing::AssertionFailure() << "the token's trades were never followed";
    }
    std::vector<std::string> session;
    for (int i = 0; i < kTrades; ++i) session.push_back(trade(i, now_secs));
    feed.send_texts(0, std::move(session));
    if (!read_events_until(*events, seen, [&] { return session_announced(seen) == static_cast<std::size_t>(kTrades); })) {
        return ::testing::AssertionFailure() << session_announced(seen) << " of " << kTrades << " trades announced";
    }
    return ::testing::AssertionSuccess();
}

// A file's stored session trades and the value of a config row, read
// directly; a file that does not exist has neither.
struct StoredInFile {
    std::int64_t session_trades = 0;
    std::string marker;
};
StoredInFile stored_in(const fs::path& file) {
    StoredInFile stored;
    if (!fs::exists(file)) return stored;
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement trades(db, "SELECT COUNT(*) FROM raw_transactions WHERE signature LIKE 'FrogTradeSig%'");
    if (trades.executeStep()) stored.session_trades = trades.getColumn(0).getInt64();
    SQLite::Statement marker(db, "SELECT value FROM config WHERE key = 'first_run_marker'");
    if (marker.executeStep()) stored.marker = marker.getColumn(0).getString();
    return stored;
}

// Before its first-run setup the agent opens no database and starts no
// feed: setup_application opens the chosen file and starts everything on it,
// so the feed's trades and the page's settings land there and the default file
// never comes into being; a restart on the same HOME shows them again.
TEST(AgentProcessTest, TheFirstRunWritesOnlyTheChosenDatabaseAndARestartShowsIt) {
    TempHome home;
    LoopbackFeed feed;
    MetadataFakes fakes;
    fakes.helius().answer(FakeAnswer::json(asset_answer("Frog Wif Hat", "FROG")));
    const fs::path chosen = home.path() / "trading" / "chosen.db";
    const fs::path default_file = home.config_dir() / "vexarin.db";
    AgentOptions options;
    options.home = home.path();
    options.first_run = true;
    options.settings = "WEBSOCKET_URL=" + feed.url() + "\n";
    options.env = {"HELIUS_URL=" + fakes.helius_url()};
    {
        AgentProcess agent(options);
        ASSERT_TRUE(agent.started()) << agent.start_error();
        const std::string secret = open_agent_session(agent);
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(invoke_agent(agent, secret, "check_setup_needed")["value"], true);
        const Json early = invoke_agent(agent, secret, "init_app");
        EXPECT_EQ(early["error"],
                  "Setup not completed - the application starts once the setup has chosen its database")
            << early.dump();

        const Json setup = invoke_agent(agent, secret, "setup_application",
                                  {{"config", {{"db_path", chosen.string()}, {"private_key", nullptr},
                                               {"helius_rpc_url", fakes.helius_url()}}}});
        ASSERT_EQ(setup["value"], "Application setup completed successfully") << setup.dump() << agent.log_text();
        ASSERT_TRUE(feed.wait_for_connections(1)) << "the agent never reached the feed\n" << agent.log_text();
        ASSERT_TRUE(feed.expect_subscribed(0));
        ASSERT_TRUE(play_session(feed, agent, secret)) << agent.log_text();
        const Json marked = invoke_agent(agent, secret, "update_config", {{"key", "first_run_marker"}, {"value", "chosen"}});
        ASSERT_EQ(marked.value("ok", false), true) << marked.dump();
        EXPECT_EQ(agent.terminate(5s), 0) << agent.output();
    }

    const StoredInFile in_chosen = stored_in(chosen);
    EXPECT_EQ(in_chosen.session_trades, kTrades);
    EXPECT_EQ(in_chosen.marker, "chosen");
    EXPECT_FALSE(fs::exists(default_file)) << "the default file was opened: " << stored_in(default_file).session_trades
                                           << " session trades there";
    EXPECT_NE(read_file(home.config_dir() / "settings.conf").find("DATABASE_URL=sqlite:" + chosen.string() + "\n"),
              std::string::npos);

    AgentProcess restarted(options);
    ASSERT_TRUE(restarted.started()) << restarted.start_error();
    const std::string secret = open_agent_session(restarted);
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(invoke_agent(restarted, secret, "check_setup_needed")["value"], false);
    ASSERT_TRUE(feed.wait_for_connections(2)) << restarted.log_text();
    // Commands that need the pool answer once the start-up has created the object.
    Json transactions;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    do {
        transactions = invoke_agent(restarted, secret, "get_transactions_by_mint", {{"mint", kMint}});
    } while (!transactions.value("ok", false) && std::chrono::steady_clock::now() < give_up);
    ASSERT_EQ(transactions.value("ok", false), true) << transactions.dump();
    std::set<std::string> signatures;
    for (const auto& t : transactions["value"]) signatures.insert(t.value("signature", ""));
    for (int i = 0; i < kTrades; ++i) EXPECT_TRUE(signatures.contains("FrogTradeSig" + std::to_string(i))) << i;
    EXPECT_EQ(invoke_agent(restarted, secret, "get_config", {{"key", "first_run_marker"}})["value"], "chosen");
    EXPECT_EQ(restarted.terminate(5s), 0) << restarted.output();
    EXPECT_FALSE(fs::exists(default_file));
}

TEST(AgentProcessTest, FollowsTheFeedStoresTradesAnnouncesThemAndStopsCleanlyOnSigterm) {
    LoopbackFeed feed;
    MetadataFakes fakes;
    fakes.helius().answer(FakeAnswer::json(asset_answer("Frog Wif Hat", "FROG")));
    AgentOptions options;
    options.settings = "WEBSOCKET_URL=" + feed.url() + "\n";
    options.env = {"HELIUS_URL=" + fakes.helius_url()};
    AgentProcess agent(options);
    ASSERT_TRUE(agent.started()) << agent.start_error();

    ASSERT_TRUE(feed.wait_for_connections(1)) << "the agent never reached the feed\n" << agent.log_text();
    ASSERT_TRUE(feed.expect_subscribed(0));
    const std::string secret = open_agent_session(agent);
    ASSERT_FALSE(secret.empty());
    auto events = open_events(agent, secret, {"transaction-update", "individual-token-update"});
    ASSERT_TRUE(events);
    std::vector<Json> seen;

    const std::int64_t now_secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    feed.send_text(0, creation(now_secs));
    // The stored metadata makes the agent follow the token and announce it.
    ASSERT_TRUE(read_events_until(*events, seen, [&] { return count(seen, "individual-token-update", kMint) > 0; }))
        << agent.log_text();
    EXPECT_GE(fakes.helius().hits(), 1u);
    ASSERT_TRUE(wait_until_followed(feed, agent, secret, now_secs)) << agent.log_text();

    std::vector<std::string> session;
    for (int i = 0; i < kTrades; ++i) session.push_back(trade(i, now_secs));
    feed.send_texts(0, std::move(session));
    ASSERT_TRUE(read_events_until(*events, seen, [&] { return session_announced(seen) == static_cast<std::size_t>(kTrades); }))
        << session_announced(seen) << " of " << kTrades << " trades announced\n"
        << agent.log_text();
    ASSERT_TRUE(read_events_until(*events, seen, [&] { return count(seen, "individual-token-update", kMint) >= 2; }))
        << agent.log_text();

    const Json transactions = invoke_agent(agent, secret, "get_transactions_by_mint", {{"mint", kMint}});
    ASSERT_EQ(transactions.value("ok", false), true) << transactions.dump();
    std::set<std::string> signatures;
    for (const auto& t : transactions["value"]) signatures.insert(t.value("signature", ""));
    for (int i = 0; i < kTrades; ++i) EXPECT_TRUE(signatures.contains("FrogTradeSig" + std::to_string(i))) << i;

    const Json radar = invoke_agent(agent, secret, "get_radar_tokens_v2");
    ASSERT_EQ(radar.value("ok", false), true) << radar.dump();
    EXPECT_NE(radar.dump().find(kMint), std::string::npos) << "the radar lists the token: " << radar.dump();

    const Json loading = invoke_agent(agent, secret, "get_initialization_state");
    EXPECT_EQ(loading["value"]["isComplete"], true) << loading.dump();

    const Json again = invoke_agent(agent, secret, "init_app");
    EXPECT_EQ(again["value"], "Vexarin V2 already initialized") << again.dump();
    EXPECT_EQ(feed.connection_count(), 1u) << "one feed connection however often the start is asked for";

    EXPECT_EQ(agent.terminate(5s), 0) << agent.output();
    EXPECT_EQ(read_file(agent.config_dir() / "last_shutdown.txt").size(), 10u) << "the shutdown time is recorded";
    const std::string log = agent.log_text();
    EXPECT_NE(log.find("Agent stopped"), std::string::npos);
    EXPECT_EQ(log.find("helius-path-secret"), std::string::npos) << "keyed URLs stay out of the log";
}

}  // namespace
}  // namespace vexarin::testing
