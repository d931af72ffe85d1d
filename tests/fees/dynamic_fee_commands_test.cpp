// The dynamic fee commands through the router: the fee settings set against
// the fallbacks (and said to be settings), the request counters with when the
// last fees were measured, and the two live tests against the loopback
// provider, with the provider URL the process holds or without one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "fee_command_fixture.hpp"

namespace vexarin::fees::test {
namespace {

using namespace std::chrono_literals;
using json = core::Json;
using ::vexarin::testing::RpcAnswer;

class DynamicFeeCommandsTest : public FeeCommandFixture {
public:
    using FeeFixture::helius;
    using FeeFixture::settings;

    // 52500 µlamports per unit × 200000 units = 0.0000105 SOL.
    void provider_estimates_priority(double micro_lamports = 52500) {
        helius.answer("getPriorityFeeEstimate", RpcAnswer::result({{"priorityFeeEstimate", micro_lamports}}));
    }
    void provider_answers_network_fee(std::uint64_t lamports = 5000) {
        helius.answer("getFeeForMessage", RpcAnswer::result({{"context", {{"slot", 1}}}, {"value", lamports}}));
    }
};

const json kFallbackFees = {
    {"priority_fee_sol", 0.00005}, {"network_fee_sol", 0.000005}, {"total_fallback_fees_sol", 0.000055}};

TEST_F(DynamicFeeCommandsTest, DynamicFeesAreTheSettingsSetAgainstTheFallbacks) {
    struct Case {
        const char* name;
        TradingFees settings;
        json reply;
    };
    const std::vector<Case> cases = {
        {"the default settings are the fallbacks",
         TradingFees{},
         {{"success", false},
          {"error", "API returned fallback values"},
          {"fallback_used", true},
          {"fallback_fees", kFallbackFees},
          {"fee_source", "settings"},
          {"measured_at", nullptr}}},
        {"a dearer priority fee saves a negative amount",
         TradingFees{0.0001, 0.000005, 1.0},
         {{"success", true},
          {"dynamic_fees", {{"priority_fee_sol", 0.0001}, {"network_fee_sol", 0.000005}, {"total_dynamic_fees_sol", 0.000105}}},
          {"fallback_fees", kFallbackFees},
          {"savings", {{"priority_fee_savings_sol", -0.00005}, {"network_fee_savings_sol", 0.0}, {"total_savings_sol", -0.00005}}},
          {"fee_source", "settings"},
          {"measured_at", nullptr}}},
        {"cheaper fees save",
         TradingFees{0.00001, 0.000001, 1.0},
         {{"success", true},
          {"dynamic_fees",
           {{"priority_fee_sol", 0.00001}, {"network_fee_sol", 0.000001}, {"total_dynamic_fees_sol", 0.00001 + 0.000001}}},
          {"fallback_fees", kFallbackFees},
          {"savings",
           {{"priority_fee_savings_sol", 0.00005 - 0.00001},
            {"network_fee_savings_sol", 0.000005 - 0.000001},
            {"total_savings_sol", 0.000055 - (0.00001 + 0.000001)}}},
          {"fee_source", "settings"},
          {"measured_at", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fee_settings = c.settings;
        core::LogCapture logs;
        EXPECT_EQ(ask("get_dynamic_fees"), c.reply);
        EXPECT_EQ(logs.contains("⚠️ DYNAMIC FEES - API returned fallback values"), !c.reply["success"].get<bool>());
    }
    EXPECT_EQ(helius.call_count(), 0u);  // settings only: nothing is asked
}

TEST_F(DynamicFeeCommandsTest, WithoutTheProviderUrlTheSettingsCommandsAndTheSystemTestRefuse) {
    const std::vector<std::optional<std::string>> missing = {std::nullopt, std::string("https://x\xff.example/")};
    for (const auto& url : missing) {
        process_url = url;
        for (const char* command : {"get_dynamic_fees", "get_dynamic_fee_stats", "test_dynamic_fee_system"}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(ask(command), "error: HELIUS_RPC_URL not configured in environment");
        }
    }
    EXPECT_EQ(helius.call_count(), 0u);

    // Any text is a URL the process holds, also the empty one.
    process_url = "";
    EXPECT_EQ(ask("get_dynamic_fees")["success"], false);
    EXPECT_EQ(ask("get_dynamic_fee_stats")["api_calls"]["total_requests"], 0);
}

TEST_F(DynamicFeeCommandsTest, TheCountersStartAtZeroAndSayWhenTheLastFeesWereMeasured) {
    EXPECT_EQ(ask("get_dynamic_fee_stats"),
              (json{{"api_calls",
                     {{"priority_fee_requests", 0},
                      {"priority_fee_successes", 0},
                      {"priority_fee_failures", 0},
                      {"network_fee_requests", 0},
                      {"network_fee_successes", 0},
                      {"network_fee_failures", 0},
                      {"cache_hits", 0},
                      {"total_requests", 0}}},
                    {"performance", {{"api_latency_ms", 0.0}, {"success_rate", 0.0}}},
                    {"fees",
                     {{"avg_priority_fee_sol", 0.0},
                      {"avg_network_fee_sol", 0.0},
                      {"last_priority_fee", 0.0},
                      {"last_network_fee", 0.0},
                      {"last_priority_fee_measured_at", nullptr},
                      {"last_network_fee_measured_at", nullptr}}}}));

    // One priority fee answered, one network fee refused with a 500, then a
    // network fee answered 4 s later; the report is read 7 s after that.
    provider_estimates_priority();
    helius.then("getFeeForMessage", RpcAnswer::status(500, "busy"));
    provider_answers_network_fee(6000);
    ASSERT_TRUE(run(calculator().get_priority_fee()));
    ASSERT_TRUE(run(calculator().get_network_fee({1, 2, 3})));
    json report = ask("get_dynamic_fee_stats");
    EXPECT_EQ(report["api_calls"]["total_requests"], 2);
    EXPECT_EQ(report["api_calls"]["network_fee_failures"], 1);
    EXPECT_EQ(report["performance"]["success_rate"], 50.0);
    EXPECT_EQ(report["fees"]["last_network_fee_measured_at"], nullptr);  // the 500 measured nothing

    clock.advance(4s);
    ASSERT_TRUE(run(calculator().get_network_fee({1, 2, 3})));
    clock.advance(7s);
    report = ask("get_dynamic_fee_stats");
    EXPECT_EQ(report["fees"],
              (json{{"avg_priority_fee_sol", 0.0000105},
                    {"avg_network_fee_sol", 0.000006},
                    {"last_priority_fee", 0.0000105},
                    {"last_network_fee", 0.000006},
                    {"last_priority_fee_measured_at", now_ms - 11'000},
                    {"last_network_fee_measured_at", now_ms - 7'000}}));
    EXPECT_EQ(report["api_calls"]["total_requests"], 3);
    EXPECT_DOUBLE_EQ(report["performance"]["success_rate"].get<double>(), 2.0 / 3.0 * 100.0);
}

// Each case on a fresh provider, tables and settings.
struct ApiTestCase {
    const char* name;
    void (*arrange)(DynamicFeeCommandsTest&);
    json priority_test;
    json combined;
    json api_stats;
};

class DynamicFeeApiTest : public DynamicFeeCommandsTest, public ::testing::WithParamInterface<ApiTestCase> {};

TEST_P(DynamicFeeApiTest, ReportsItsPriorityQueryAndTheCombinedFees) {
    const ApiTestCase& c = GetParam();
    c.arrange(*this);
    provider_answers_network_fee();
    const json reply = ask("test_dynamic_fee_api");
    EXPECT_EQ(reply["priority_fee_test"], c.priority_test);
    EXPECT_EQ(reply["combined_fees"], c.combined);
    EXPECT_EQ(reply["api_stats"], c.api_stats);
    EXPECT_EQ(reply.size(), 3u);
}

constexpr std::int64_t kNow = FeeCommandFixture::kNowMs;

INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicFeeApiTest,
    ::testing::Values(
        ApiTestCase{"a measured fee, then the same fee from the cache",
                    [](DynamicFeeCommandsTest& t) { t.provider_estimates_priority(); },
                    {{"success", true}, {"priority_fee_sol", 0.0000105}, {"source", "helius_api"}, {"measured_at", kNow}},
                    {{"priority_fee_sol", 0.0000105},
                     {"network_fee_sol", 0.000005},
                     {"priority_fee_measured_at", kNow},
                     {"network_fee_measured_at", kNow}},
                    {{"priority_fee_requests", 1},
                     {"priority_fee_successes", 1},
                     {"priority_fee_failures", 0},
                     {"cache_hits", 1},
                     {"avg_priority_fee_sol", 0.0000105},
                     {"api_latency_ms", 0.0}}},
        ApiTestCase{"a measured fee that happens to equal the fallback is still measured",
                    [](DynamicFeeCommandsTest& t) { t.provider_estimates_priority(250000); },
                    {{"success", true}, {"priority_fee_sol", 0.00005}, {"source", "fallback"}, {"measured_at", kNow}},
                    {{"priority_fee_sol", 0.00005},
                     {"network_fee_sol", 0.000005},
                     {"priority_fee_measured_at", kNow},
                     {"network_fee_measured_at", kNow}},
                    {{"priority_fee_requests", 1},
                     {"priority_fee_successes", 1},
                     {"priority_fee_failures", 0},
                     {"cache_hits", 1},
                     {"avg_priority_fee_sol", 0.00005},
                     {"api_latency_ms", 0.0}}},
        ApiTestCase{"an error status: the fallback, measured nowhere",
                    [](DynamicFeeCommandsTest& t) {
                        t.helius.answer("getPriorityFeeEstimate", RpcAnswer::status(503, "busy"));
                    },
                    {{"success", true}, {"priority_fee_sol", 0.00005}, {"source", "fallback"}, {"measured_at", nullptr}},
                    {{"priority_fee_sol", 0.00005},
                     {"network_fee_sol", 0.000005},
                     {"priority_fee_measured_at", nullptr},
                     {"network_fee_measured_at", kNow}},
                    {{"priority_fee_requests", 2},
                     {"priority_fee_successes", 0},
                     {"priority_fee_failures", 2},
                     {"cache_hits", 0},
                     {"avg_priority_fee_sol", 0.0},
                     {"api_latency_ms", 0.0}}},
        ApiTestCase{"no provider URL in the settings: the mainnet endpoint without a key",
                    [](DynamicFeeCommandsTest& t) { t.settings.erase("HELIUS_RPC_URL"); },
                    {{"success", false}, {"error", "No API key found in Helius RPC URL"}, {"fallback_fee", 0.00005}},
                    {{"priority_fee_sol", 0.00005},
                     {"network_fee_sol", 0.000005},
                     {"priority_fee_measured_at", nullptr},
                     {"network_fee_measured_at", kNow}},
                    {{"priority_fee_requests", 2},
                     {"priority_fee_successes", 0},
                     {"priority_fee_failures", 0},
                     {"cache_hits", 0},
                     {"avg_priority_fee_sol", 0.0},
                     {"api_latency_ms", 0.0}}}),
    [](const ::testing::TestParamInfo<ApiTestCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(DynamicFeeCommandsTest, ACachedFeeKeepsTheTimeOfItsAnswer) {
    provider_estimates_priority();
    provider_answers_network_fee();
    ASSERT_TRUE(run(calculator().get_priority_fee()));
    clock.advance(5s);
    const json reply = ask("test_dynamic_fee_api");
    EXPECT_EQ(reply["priority_fee_test"]["measured_at"], now_ms - 5'000);
    EXPECT_EQ(reply["combined_fees"]["priority_fee_measured_at"], now_ms - 5'000);
    EXPECT_EQ(reply["combined_fees"]["network_fee_measured_at"], now_ms);  // asked afresh
    EXPECT_EQ(reply["api_stats"]["cache_hits"], 2);
    EXPECT_EQ(helius.calls("getPriorityFeeEstimate").size(), 1u);
}

TEST_F(DynamicFeeCommandsTest, TheSystemTestRunsItsThreeQueriesOnTheProcessUrl) {
    // The settings name another endpoint: the process's URL is the one tested.
    settings["HELIUS_RPC_URL"] = ::vexarin::testing::JsonRpcFake::refused_url() + "/?api-key=other";
    provider_estimates_priority();
    provider_answers_network_fee();
    core::LogCapture logs;
    const json reply = ask("test_dynamic_fee_system");
    EXPECT_EQ(reply,
              (json{{"priority_fee_test",
                     {{"success", true}, {"fee_sol", 0.0000105}, {"fee_lamports", 10500}, {"measured_at", now_ms}}},
                    {"network_fee_test",
                     {{"success", true}, {"fee_sol", 0.000005}, {"fee_lamports", 5000}, {"measured_at", now_ms}}},
                    {"combined_fees_test",
                     {{"success", true},
                      {"priority_fee_sol", 0.0000105},
                      {"network_fee_sol", 0.000005},
                      {"total_dynamic_fees_sol", 0.0000105 + 0.000005},
                      {"priority_fee_measured_at", now_ms},
                      {"network_fee_measured_at", now_ms},
                      {"vs_fallback",
                       {{"priority_savings_sol", 0.00005 - 0.0000105},
                        {"network_savings_sol", 0.0},
                        {"total_savings_sol", 0.000055 - (0.0000105 + 0.000005)}}}}},
                    {"system_stats", {{"total_requests", 3}, {"cache_hits", 1}, {"success_rate", 100.0}}}}));
    // One priority query (the combined one is the cache's), two network queries,
    // one of them for an empty message.
    ASSERT_EQ(helius.calls("getPriorityFeeEstimate").size(), 1u);
    const auto network = helius.calls("getFeeForMessage");
    ASSERT_EQ(network.size(), 2u);
    EXPECT_EQ(network[0]["params"], json::array({""}));
    for (const auto& request : helius.requests()) EXPECT_EQ(request.query, std::string("api-key=") + kApiKey);
    EXPECT_TRUE(logs.contains("🧪 TESTING DYNAMIC FEE SYSTEM"));
    // 0.0000105 is a hair below its decimal text: six decimals show 0.000010.
    EXPECT_TRUE(logs.contains("✅ PRIORITY FEE SUCCESS: 0.000010 SOL"));
    EXPECT_TRUE(logs.contains("✅ NETWORK FEE SUCCESS: 0.000005 SOL"));
}

TEST_F(DynamicFeeCommandsTest, TheSystemTestKeepsGoingPastAFailedQuery) {
    helius.answer("getPriorityFeeEstimate", RpcAnswer::non_json());
    helius.answer("getFeeForMessage", RpcAnswer::status(500, "busy"));
    core::LogCapture logs;
    const json reply = ask("test_dynamic_fee_system");
    ASSERT_EQ(reply["priority_fee_test"]["success"], false);
    const std::string error = reply["priority_fee_test"]["error"].get<std::string>();
    EXPECT_EQ(error.rfind("Failed to parse Helius priority fee JSON: ", 0), 0u) << error;
    EXPECT_EQ(reply["priority_fee_test"].size(), 2u);
    EXPECT_TRUE(logs.contains("❌ PRIORITY FEE FAILED: Failed to parse Helius priority fee JSON: "));
    // An error status answers the fallback: a figure, but measured nowhere.
    EXPECT_EQ(reply["network_fee_test"],
              (json{{"success", true}, {"fee_sol", 0.000005}, {"fee_lamports", 5000}, {"measured_at", nullptr}}));
    EXPECT_EQ(reply["combined_fees_test"], (json{{"success", false}, {"error", "API returned fallback values"}}));
    EXPECT_EQ(reply["system_stats"], (json{{"total_requests", 4}, {"cache_hits", 0}, {"success_rate", 0.0}}));
}

// Keys live in the path or the query of a provider URL: a line shows scheme and host only.
TEST_F(DynamicFeeCommandsTest, TheSystemTestShowsTheProviderUrlAsSchemeAndHostOnly) {
    provider_answers_network_fee();
    for (const char* path : {"/SECRETPATH/", "/?token=SECRETPATH", "/v1/SECRETPATH?api-key=SECRETPATH"}) {
        SCOPED_TRACE(path);
        process_url = helius.url(path);
        core::LogCapture logs;
        const json reply = ask("test_dynamic_fee_system");
        EXPECT_EQ(reply["network_fee_test"]["success"], true);
        EXPECT_TRUE(logs.contains("🚀 [HELIUS][REQUEST][NETWORK] url=" + origin_of(helius) + " payload="));
        for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("SECRETPATH"), std::string::npos) << r.message;
        EXPECT_EQ(core::dump_json(reply).find("SECRETPATH"), std::string::npos);
    }
}

}  // namespace
}  // namespace vexarin::fees::test
