// The fee diagnostic commands through the router: each report's members as
// the simulation succeeds, fails the expected way or fails otherwise; the
// default settings the first two always use; the stored settings and two
// slippages of the integration test; and the quotients that have no value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "fee_command_fixture.hpp"

namespace vexarin::fees::test {
namespace {

using json = core::Json;
using ::vexarin::testing::RpcAnswer;

// Runs the three diagnostic reports against a scripted quote source and a scripted RPC provider,
// and compares the JSON they answer and the lines they log. Each test first sets what the quote
// and the simulation will return, then sends one command and checks which numbers came from the
// simulation and which from fee settings. The fixture holds the router, the stored settings and
// the clock, so a measured time can be compared exactly. Log capture has to begin before the
// command, since some outcomes, such as a fallback, are also checked by their messages.
const json kSimulatedOk = {
    {"value", {{"err", nullptr}, {"fee", 105000}, {"prioritizationFee", 100000}, {"logs", {"Program log: ok"}}}}};
// The simulation itself answers, but reports a failed instruction inside its result. That differs
// from an RPC error, and the quick test treats the two differently in its log.
const json kNoAccount = {{"value", {{"err", {{"InstructionError", {3, "AccountNotFound"}}}}}}};

// Prepares a buy that works up to the simulation: the mint has 6 decimals and the quote turns
// 1000000000 lamports, 1 SOL, into 1500000 raw units, 1.5 tokens. No answer to the simulation is
// set here, so each test that gets that far supplies its own.
class FeeDiagnosticCommandsTest : public FeeCommandFixture {
protected:
    FeeDiagnosticCommandsTest() {
        helius.answer("getTokenSupply", RpcAnswer::result({{"value", {{"amount", "1"}, {"decimals", 6}}}}));
        quotes->swap = SimulationSwap{base64_of(sample_transaction(1)), std::nullopt, 300000, false};
        quotes->quote = SimulationQuote{json{{"route", "buy"}}, "1000000000", "1500000", "0"};
    }
    json debug(double amount, double price) {
        return ask("debug_fee_calculations", {{"mint", kTokenMint}, {"amountSol", amount}, {"tokenPrice", price}});
    }
    // Copies the captured messages in order, for the test that cares about the position of lines
    // and not just their presence.
    std::vector<std::string> messages(const core::LogCapture& logs) const {
        std::vector<std::string> out;
        for (const auto& r : logs.records()) out.push_back(r.message);
        return out;
    }
};

// With no simulation, the report should show the default estimate and the hand computation
// agreeing. For 0.5 SOL the platform fee is 0.0025, the total 0.002555 and the share 0.002555 /
// 0.5 = 0.511 percent.
TEST_F(FeeDiagnosticCommandsTest, DebugSetsTheDefaultEstimateBesideTheHandComputationWhenTheSimulationFails) {
    fee_settings = TradingFees{0.0003, 0.00002, 7.0};  // stored, and not what this report uses
    // The failure comes from the quote, the step before any simulation, so no simulation answer
    // needs to be scripted.
    quotes->quote = core::Error{"quote service down"};
    core::LogCapture logs;
    const json reply = debug(0.5, 0.001);
    // The reply is compared as a whole, so added or missing members fail too, and the doubles must
    // match exactly. The effective price is 0.001 * (1 + 0.00511) = 0.00100511. The request
    // counters stay at 0 and the dynamic fees name their source as the fallback.
    EXPECT_EQ(reply,
              (json{{"test_parameters",
                     {{"mint", kTokenMint}, {"amount_sol", 0.5}, {"token_price", 0.001}, {"slippage_pct", 1.0}}},
                    {"config_used",
                     {{"priority_fee_sol", 0.00005}, {"network_fee_sol", 0.000005}, {"slippage_percentage", 1.0}}},
                    {"dynamic_fees", {{"priority_fee_sol", 0.00005}, {"network_fee_sol", 0.000005}, {"source", "fallback"}}},
                    {"helius_calculation", nullptr},
                    {"fallback_calculation",
                     {{"gross_amount_sol", 0.5},
                      {"vexarin_platform_fee_sol", 0.0025},
                      {"priority_fee_sol", 0.00005},
                      {"network_fee_sol", 0.000005},
                      {"total_fees_sol", 0.002555},
                      {"net_amount_sol", 0.497445},
                      {"slippage_impact_sol", 0.00497445},
                      {"effective_price", 0.00100511},
                      {"fee_percentage", 0.511}}},
                    {"manual_calculation",
                     {{"vexarin_platform_fee_sol", 0.0025},
                      {"priority_fee_sol", 0.00005},
                      {"network_fee_sol", 0.000005},
                      {"total_fees_sol", 0.002555},
                      {"pump_api_percentage", 0.5},
                      {"expected_fee_percentage", 0.511}}},
                    {"dynamic_fee_stats",
                     {{"priority_fee_requests", 0},
                      {"priority_fee_successes", 0},
                      {"priority_fee_failures", 0},
                      {"cache_hits", 0},
                      {"avg_priority_fee_sol", 0.0},
                      {"last_priority_fee", 0.0}}}}));
    EXPECT_TRUE(logs.contains("🔍 [DEBUG-FEES] Testing fee calculations for 0.5 SOL"));
    EXPECT_TRUE(logs.contains(
        "⚠️ Helius simulation failed: ❌ SIMULATION PIPELINE FAILED: Failed to fetch Jupiter buy quote: quote service down"));
}

// The same quotient is handled in two ways when the amount is 0: the estimate answers 0, while the
// hand computation divides 0.000055 by 0 and its result arrives as null.
TEST_F(FeeDiagnosticCommandsTest, DebugQuotientsWithoutAValueAreZeroOrNull) {
    quotes->quote = core::Error{"quote service down"};
    struct Case {
        double amount, price;
        json fee_percentage, effective_price, expected_fee_percentage;
    };
    // A price of 0 or below affects only the effective price; the fee share stays 0.005055 / 1 =
    // 0.5055 percent. The negative price is accepted by this report, whereas the calculator
    // commands refuse one.
    const std::vector<Case> cases = {
        {0.0, 0.001, 0.0, 0.0, nullptr},  // nothing left after fees, nothing to divide by
        {1.0, 0.0, 0.5055, 0.0, 0.5055},  // no price
        {1.0, -2.0, 0.5055, 0.0, 0.5055},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        const json reply = debug(c.amount, c.price);
        EXPECT_EQ(reply["fallback_calculation"]["fee_percentage"], c.fee_percentage);
        EXPECT_EQ(reply["fallback_calculation"]["effective_price"], c.effective_price);
        EXPECT_EQ(reply["manual_calculation"]["expected_fee_percentage"], c.expected_fee_percentage);
    }
}

TEST_F(FeeDiagnosticCommandsTest, DebugReportsASuccessfulSimulationWithItsDetails) {
    // The scripted fees are in lamports, 10^9 to the SOL: a total of 105000 with 100000 of it for
    // priority leaves 5000 for the network, which gives the 0.0001 and 0.000005 expected below.
    helius.answer("simulateTransaction", RpcAnswer::result(kSimulatedOk));
    core::LogCapture logs;
    const json helius_calculation = debug(1.0, 0.001)["helius_calculation"];
    // A failed simulation would leave null here, so the test stops before it reads members that do
    // not exist.
    ASSERT_TRUE(helius_calculation.is_object()) << helius_calculation;
    EXPECT_EQ(helius_calculation["priority_fee_sol"], 0.0001);
    EXPECT_EQ(helius_calculation["network_fee_sol"], 0.000005);
    // 0.005 for the platform + 0.0001 + 0.000005 = 0.005105.
    EXPECT_EQ(helius_calculation["total_fees_sol"], 0.005105);  // the platform fee once
    EXPECT_EQ(helius_calculation["fee_percentage"], 0.005105 / 1.0 * 100.0);
    // The price comes from the quote, 1 SOL for 1.5 tokens plus nothing for fees, and not from the
    // token price of 0.001 that was passed in.
    EXPECT_EQ(helius_calculation["effective_price"], 1.0 / 1.5);
    // The swap details hold only what the chain charges, 0.000105, so the platform fee is absent
    // from this total.
    EXPECT_EQ(helius_calculation["swap_details"]["total_fee_sol"], 0.000105);
    EXPECT_EQ(helius_calculation["fee_source"], "simulation");
    EXPECT_EQ(helius_calculation["measured_at"], now_ms);
    // The count catches a member that is added or dropped without a check of its own.
    EXPECT_EQ(helius_calculation.size(), 12u);
    EXPECT_TRUE(logs.contains("✅ Helius simulation fees calculated successfully"));
}

// Both kinds of simulation failure must give the same report; only the log differs. The missing
// account is an expected result for this test and brings no fallback warning, while any other
// error does.
TEST_F(FeeDiagnosticCommandsTest, TheQuickTestFallsBackToTheDefaultEstimate) {
    struct Case {
        const char* name;
        RpcAnswer simulation;
        bool logs_fallback;
    };
    const std::vector<Case> cases = {
        {"the expected missing account", RpcAnswer::result(kNoAccount), false},
        {"another simulation error", RpcAnswer::error(-32002, "Blockhash not found"), true},
    };
    fee_settings = TradingFees{0.0003, 0.00002, 7.0};  // never read by this test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the provider's standing answer, so each pass sees its own failure. The capture
        // is likewise created anew, which keeps one pass's messages out of the next.
        helius.answer("simulateTransaction", c.simulation);
        core::LogCapture logs;
        const json reply = ask("quick_fee_test");
        // The tiny amount makes the fixed fees dominate: 0.00000005 + 0.000055 = 0.00005505, or
        // 550.5 percent of the amount. The net and the slippage figure therefore turn negative,
        // and the analysis calls the fees unreasonable. Products of this value are written out so
        // that they round as the reply's do.
        const double a = 0.00001;
        EXPECT_EQ(reply,
                  (json{{"test_scenario",
                         {{"amount_sol", a},
                          {"token_price", 0.000001},
                          {"expected_pump_fee_sol", a * 0.005},
                          {"expected_pump_fee_percentage", 0.5}}},
                        {"dynamic_fees",
                         {{"priority_fee_sol", 0.00005},
                          {"network_fee_sol", 0.000005},
                          {"total_dynamic", 0.000055},
                          {"is_fallback", true}}},
                        {"helius_simulation",
                         {{"gross_amount_sol", a},
                          {"vexarin_platform_fee_sol", a * 0.005},
                          {"priority_fee_sol", 0.00005},
                          {"network_fee_sol", 0.000005},
                          {"slippage_impact_sol", 0.01 * (a - 0.00005505)},
                          {"total_fees_sol", 0.00005505},
                          {"net_amount_sol", a - 0.00005505},
                          {"fee_percentage", 550.5},
                          {"swap_details", nullptr},
                          {"fee_source", "settings"},
                          {"measured_at", nullptr}}},
                        {"expected_calculation",
                         {{"vexarin_platform_fee_sol", a * 0.005},
                          {"priority_fee_sol", 0.00005},
                          {"network_fee_sol", 0.000005},
                          {"baseline_total_sol", 0.00005505},
                          {"baseline_percentage", 550.5}}},
                        {"analysis",
                         {{"fees_seem_reasonable", false},
                          {"helius_vs_expected_diff", 0.0},
                          {"using_dynamic_fees", false}}}}));
        const std::vector<std::string> lines = messages(logs);
        // Gives the index of the first matching line, or the number of lines if there is none.
        const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
        const auto completed = at("✅ [QUICK-FEE-TEST] Test completed");
        // Without this check a missing line would give the end index, and the position checks
        // below would compare against a line that was never logged.
        ASSERT_LT(completed, static_cast<std::ptrdiff_t>(lines.size()));
        EXPECT_EQ(at("💰 Total fees: 0.00005505 SOL (550.50%)"), completed + 1);
        EXPECT_EQ(at("🧮 Expected baseline: 0.00005505 SOL (550.50%)"), completed + 2);
        // The fallback warning is looked for in both passes, so its absence in the expected case
        // is tested as well.
        EXPECT_EQ(logs.contains("⚠️ Helius simulation failed, using fallback: ❌ SIMULATION PIPELINE FAILED: "),
                  c.logs_fallback);
    }
}

TEST_F(FeeDiagnosticCommandsTest, TheQuickTestReportsASimulatedBuyAsItCame) {
    helius.answer("simulateTransaction", RpcAnswer::result(kSimulatedOk));
    const json reply = ask("quick_fee_test");
    const json& simulated = reply["helius_simulation"];
    EXPECT_EQ(simulated["priority_fee_sol"], 0.0001);
    EXPECT_EQ(simulated["swap_details"]["priority_fee_sol"], 0.0001);
    // 0.00000005 + 0.000105 = 0.00010505, so the difference from the settings' baseline of
    // 0.00005505 is the extra 0.00005 of priority fee. It is computed in the same order as the
    // report to match exactly.
    const double total = 0.00001 * 0.005 + 0.0001 + 0.000005;
    EXPECT_EQ(simulated["total_fees_sol"], total);
    EXPECT_EQ(reply["analysis"]["helius_vs_expected_diff"], total - 0.00005505);
    // This report leaves the effective price out altogether, even when a simulated one could be
    // had.
    EXPECT_FALSE(simulated.contains("effective_price"));
    EXPECT_EQ(simulated["fee_source"], "simulation");
    EXPECT_EQ(simulated["measured_at"], now_ms);
    // One command asks for exactly one quote, at 100 basis points, which is the default slippage
    // of 1 percent.
    ASSERT_EQ(quotes->asked.size(), 1u);
    EXPECT_EQ(quotes->asked[0].mint, QUICK_TEST_MINT);
    EXPECT_EQ(quotes->asked[0].slippage_bps, 100u);
}

// The command runs two simulations, one at 2 percent and one at 20 percent slippage, and neither
// uses the stored 1 percent. The stored priority fee equals the simulated one, so both totals are
// 0.005105 and only the source and the measured time tell them apart.
TEST_F(FeeDiagnosticCommandsTest, TheIntegrationTestUsesTheStoredSettingsAtTwoSlippages) {
    fee_settings = TradingFees{0.0001, 0.000005, 1.0};
    // The queued answer serves the first simulation and the standing one every later call, so the
    // first succeeds and the second fails.
    helius.then("simulateTransaction", RpcAnswer::result(kSimulatedOk));
    helius.answer("simulateTransaction", RpcAnswer::error(-32002, "Blockhash not found"));
    core::LogCapture logs;
    const json reply = ask("test_jupiter_integration", {{"mint", kTokenMint}, {"amountSol", 1.0}});

    json quote_test = reply["jupiter_quote"];
    EXPECT_EQ(quote_test["swap_details"]["total_fee_sol"], 0.000105);
    // The details are checked above and then removed, so that the remaining members can be
    // compared as one object.
    quote_test.erase("swap_details");
    EXPECT_EQ(quote_test, (json{{"success", true},
                                {"type", "buy"},
                                {"input_amount_sol", 1.0},
                                {"total_fees_sol", 0.005105},
                                {"net_amount_sol", 0.994895},
                                {"priority_fee_sol", 0.0001},
                                {"network_fee_sol", 0.000005},
                                {"platform_fee_sol", 0.005},
                                {"fee_source", "simulation"},
                                {"measured_at", now_ms}}));

    const json local = reply["local_fees"];
    EXPECT_EQ(local["fee_source"], "settings");
    EXPECT_EQ(local["measured_at"], nullptr);
    EXPECT_EQ(local["total_fees_sol"], 0.005105);
    EXPECT_EQ(local["priority_fee_sol"], 0.0001);
    EXPECT_EQ(local["network_fee_sol"], 0.000005);
    EXPECT_EQ(local["vexarin_platform_fee_sol"], 0.005);
    // The local estimate takes the second slippage, 20 percent, of the net 1 - 0.005105 =
    // 0.994895.
    EXPECT_DOUBLE_EQ(local["slippage_impact_sol"].get<double>(), 0.2 * 0.994895);
    // The second simulation failed: its estimate repeats the local one.
    json helius_fees = reply["helius_fees"];
    EXPECT_EQ(helius_fees["swap_details"], nullptr);
    // The local estimate has no such member, so it must go before the two can be compared.
    helius_fees.erase("swap_details");
    EXPECT_EQ(helius_fees, local);  // the settings' amounts, said to be the settings', measured nowhere


    ASSERT_EQ(quotes->asked.size(), 2u);
    // The order matters: the first quote belongs to the buy report at 200 basis points, the second
    // to the fee comparison at 2000.
    EXPECT_EQ(quotes->asked[0].slippage_bps, 200u);
    EXPECT_EQ(quotes->asked[1].slippage_bps, 2000u);
    EXPECT_TRUE(logs.contains("🧪 TESTING HELIUS INTEGRATION - Mint: " + std::string(kTokenMint) + ", Amount: 1.000000 SOL"));
    EXPECT_TRUE(logs.contains("✅ HELIUS BUY SIMULATION SUCCESS"));
    EXPECT_TRUE(logs.contains("⚠️ Helius simulation failed in debug: ❌ SIMULATION PIPELINE FAILED: Helius RPC error: "));
}

// The reverse order shows that the two simulations are independent: a failure of the first does
// not stop the second or push it onto the settings.
TEST_F(FeeDiagnosticCommandsTest, TheIntegrationTestShowsAFailedFirstSimulationAndASimulatedSecond) {
    helius.then("simulateTransaction", RpcAnswer::error(-32002, "Blockhash not found"));
    helius.answer("simulateTransaction", RpcAnswer::result(kSimulatedOk));
    core::LogCapture logs;
    const json reply = ask("test_jupiter_integration", {{"mint", kTokenMint}, {"amountSol", 1.0}});
    const json& quote_test = reply["jupiter_quote"];
    EXPECT_EQ(quote_test["success"], false);
    // A failed buy reports only the success flag and the error, with no fee members that could be
    // read as measured.
    EXPECT_EQ(quote_test.size(), 2u);
    EXPECT_EQ(quote_test["error"].get<std::string>().rfind("❌ SIMULATION PIPELINE FAILED: Helius RPC error: ", 0), 0u)
        << quote_test;
    EXPECT_TRUE(logs.contains("❌ HELIUS BUY SIMULATION FAILED: ❌ SIMULATION PIPELINE FAILED: "));
    EXPECT_EQ(reply["helius_fees"]["priority_fee_sol"], 0.0001);  // simulated, not the settings' 0.00005
    EXPECT_EQ(reply["helius_fees"]["swap_details"]["priority_fee_sol"], 0.0001);
    EXPECT_EQ(reply["helius_fees"]["fee_source"], "simulation");
    EXPECT_EQ(reply["helius_fees"]["measured_at"], now_ms);
    // The local estimate keeps to the settings, here left at their defaults, even when a
    // simulation in the same reply has succeeded.
    EXPECT_EQ(reply["local_fees"]["priority_fee_sol"], 0.00005);
}

}  // namespace
}  // namespace vexarin::fees::test
