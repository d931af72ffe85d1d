// The radar's start while the feed floods the agent: 10,000 trades a second
// over 100 followed tokens, more than the radar rebuilds one trade at a time.
// The trades stored while the radar initialises are held for it; the start
// takes them in batches and ends, answers the page and lets the held-back
// events go, while the flood goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "support/agent_process.hpp"
#include "support/market_fakes.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;

TEST(AgentRadarFloodProcessTest, TheRadarsStartEndsWhileTheFeedOutpacesARebuildPerTrade) {
    MarketFakes market({.tokens = 100, .trades_per_second = 10'000, .seed = 41});
    AgentOptions options;
    options.settings = market.settings_lines();
    AgentProcess agent(options);
    ASSERT_TRUE(agent.started()) << agent.start_error();
    ASSERT_TRUE(market.feed().feed().wait_for_connections(1)) << agent.log_text();
    const std::string secret = open_agent_session(agent);
    ASSERT_FALSE(secret.empty());

    // Every token followed: its metadata stored by its creation's task.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (const FakeToken& token : market.feed().tokens()) {
        Json metadata;
        do {
            metadata = invoke_agent(agent, secret, "get_token_metadata", {{"mint", token.mint}});
        } while (!metadata["value"].is_object() && std::chrono::steady_clock::now() < give_up);
        ASSERT_TRUE(metadata["value"].is_object()) << token.mint << " never followed: " << metadata.dump();
    }

    // The page's set-up, as its radar store makes it, in the flood.
    const Json sets = invoke_agent(agent, secret, "initialize_anti_spam_cache");
    EXPECT_EQ(sets["value"], "Anti-spam metadata cache initialized successfully") << sets.dump();
    const auto asked = std::chrono::steady_clock::now();
    const Json started = invoke_agent(agent, secret, "start_radar_live_updates", Json::object(), 60s);
    // How long the start took in the flood: a figure for the record, not a limit.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("radar_start_ms", static_cast<int>(took.count()));
    std::cout << "start_radar_live_updates answered in " << took.count() << " ms during the flood\n";
    EXPECT_EQ(started["value"], "Live updates started with complete cleanup cycle")
        << "the start did not answer: " << started.dump();
    EXPECT_TRUE(agent.log_shows_within("🔓 [INIT-END] Radar initialization complete - events UNBLOCKED", 10s))
        << agent.log_text();
    // The flood was held for the start, and taken in.
    EXPECT_TRUE(agent.log_shows_within("feed trades stored during initialization taken into the cache", 10s))
        << agent.log_text();
    EXPECT_EQ(agent.terminate(30s), 0) << agent.output();
}

}  // namespace
}  // namespace vexarin::testing
