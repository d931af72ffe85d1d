// The simulation fee totals: what a success and a stand-in estimate add, the
// derived figures without division by zero, the amounts in millionths, the
// reset, and the three commands through the router.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/json.hpp"
#include "fees/fee_stats_commands.hpp"
#include "fees/simulation_fee_stats.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"

namespace vexarin::fees {
namespace {

using nlohmann::json;

// Each amount is cut to whole millionths, not rounded: 0.0000019 SOL is 1.9 millionths and gives
// 1, 0.0000009 gives 0. Negative amounts and NaN give 0, because an unsigned count can hold
// neither, and an amount beyond 64 bits, infinity included, stops at the largest count.
TEST(SimulationFeeStatsTest, AmountsAreWholeMillionthsOfASol) {
    struct Case {
        double sol;
        std::uint64_t millionths;
    };
    const std::vector<Case> cases = {
        {0.000105, 105},
        {1.0, 1'000'000},
        {0.0000009, 0},
        {0.0000019, 1},
        {0.0, 0},
        {-0.5, 0},
        {std::nan(""), 0},
        {1e20, std::numeric_limits<std::uint64_t>::max()},
        {INFINITY, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(millionths(c.sol), c.millionths) << c.sol;
}

TEST(SimulationFeeStatsTest, SuccessesAndEstimatesAddToTheirOwnTotals) {
    SimulationFeeStats stats;
    // One estimate raises both the failure and the fallback count, yet it is one trade. The trade
    // total is therefore successes plus failures; adding the fallbacks as well would count this
    // trade twice.
    stats.record_fallback_estimate(0.005055);
    SimulationFeeStatsReport r = stats.report();
    EXPECT_EQ(r.helius_failure_count, 1u);
    EXPECT_EQ(r.fallback_count, 1u);
    EXPECT_EQ(r.total_trades_calculated, 1u);
    EXPECT_DOUBLE_EQ(r.fallback_total_fees_sol, 0.005055);
    EXPECT_DOUBLE_EQ(r.total_fees_all_sources, 0.005055);
    EXPECT_EQ(r.helius_success_rate, 0.0);

    stats.record_simulation_success(0.000105);
    // A NaN added to a running sum would turn it and every figure derived from it into NaN, so the
    // success is counted and its amount left out.
    stats.record_simulation_success(std::nan(""));  // counts, adds no amount
    r = stats.report();
    EXPECT_EQ(r.helius_success_count, 2u);
    EXPECT_EQ(r.total_trades_calculated, 3u);
    EXPECT_DOUBLE_EQ(r.helius_total_fees_sol, 0.000105);
    // Both sources together: 0.000105 from the simulation and 0.005055 from the estimate make
    // 0.00516.
    EXPECT_DOUBLE_EQ(r.total_fees_all_sources, 0.00516);
    // Two successes out of three calculated trades, as a percentage: about 66.67.
    EXPECT_DOUBLE_EQ(r.helius_success_rate, 2.0 / 3.0 * 100.0);
    // Never fed yet: reported, always 0.
    EXPECT_EQ(r.total_priority_fees_sol, 0.0);
    EXPECT_EQ(r.avg_priority_fee_sol, 0.0);
    EXPECT_EQ(r.total_network_fees_sol, 0.0);
    EXPECT_EQ(r.total_simulation_fees_sol, 0.0);
    EXPECT_EQ(r.avg_simulation_fee_sol, 0.0);
    EXPECT_EQ(r.helius_avg_response_time_ms, 0.0);

    stats.reset();
    // Comparing the JSON of a fresh report checks all reported fields at once, so a field that the
    // reset forgets shows up here without being named.
    EXPECT_EQ(to_ordered_json(stats.report()), to_ordered_json(SimulationFeeStatsReport{}));
}

class FeeStatsCommandsTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so the router and the totals exist when the
    // commands are registered. The commands work on this same stats_ object: what a test records
    // afterwards appears in the next reply.
    FeeStatsCommandsTest() { register_fee_stats_commands(router_, stats_); }

    core::Json ask(const char* command) {
        shell::CommandRequest request;
        request.command = command;
        return testing::reply_json(testing::run_command(router_, io_, std::move(request)));
    }
    // Returns the reply as sent. Field order and the written form of a zero (0.0 against 0) are
    // part of what the tests below compare, and a parsed value would not show the order.
    std::string ask_text(const char* command) {
        shell::CommandRequest request;
        request.command = command;
        return testing::run_command(router_, io_, std::move(request)).text;
    }

    // Must stay declared before router_, which takes its executor from it on construction. Members
    // are destroyed in reverse order, so the router also goes before the context it runs on.
    asio::io_context io_;
    shell::CommandRouter router_{io_.get_executor()};
    SimulationFeeStats stats_;
};

TEST_F(FeeStatsCommandsTest, TheReportKeepsItsFieldOrderAndNeverDividesByZero) {
    // With nothing recorded the success rate would be 0 divided by 0; the expected text demands a
    // plain 0.0 there and in the averages.
    EXPECT_EQ(ask_text("get_simulation_fee_stats"),
              R"({"helius_success_count":0,"helius_failure_count":0,"helius_total_fees_sol":0.0,)"
              R"("helius_avg_response_time_ms":0.0,"fallback_count":0,"fallback_total_fees_sol":0.0,)"
              R"("total_priority_fees_sol":0.0,"avg_priority_fee_sol":0.0,"total_network_fees_sol":0.0,)"
              R"("total_simulation_fees_sol":0.0,"avg_simulation_fee_sol":0.0,"total_trades_calculated":0,)"
              R"("total_fees_all_sources":0.0,"helius_success_rate":0.0})");
    stats_.record_simulation_success(0.000105);
    const core::Json report = ask("get_simulation_fee_stats");
    EXPECT_EQ(report["helius_success_count"], 1);
    EXPECT_EQ(report["helius_total_fees_sol"], 0.000105);
    EXPECT_EQ(report["helius_success_rate"], 100.0);
}

TEST_F(FeeStatsCommandsTest, TheDebugViewIsSortedAndSaysSimulationMode) {
    stats_.record_simulation_success(0.000105);
    stats_.record_fallback_estimate(0.005055);
    // Keys come in alphabetical order here, unlike the full report, and simulation_mode is added
    // while the averages of simulation fee and response time are left out. The rate is 50.0: one
    // success among two trades.
    EXPECT_EQ(ask_text("get_fee_debug_stats"),
              R"({"avg_priority_fee_sol":0.0,"fallback_count":1,"fallback_total_fees_sol":0.005055,)"
              R"("helius_failure_count":1,"helius_success_count":1,"helius_success_rate":50.0,)"
              R"("helius_total_fees_sol":0.000105,"simulation_mode":true,"total_fees_all_sources":0.00516,)"
              R"("total_network_fees_sol":0.0,"total_priority_fees_sol":0.0,"total_trades_calculated":2})");
}

TEST_F(FeeStatsCommandsTest, ResetClearsEverythingAndSaysSoEachTime) {
    stats_.record_simulation_success(0.000105);
    stats_.record_fallback_estimate(0.005055);
    EXPECT_EQ(ask("reset_fee_stats"), "Fee statistics reset successfully");
    // The second call finds the totals already empty and must give the same answer, so a caller
    // may repeat it.
    EXPECT_EQ(ask("reset_fee_stats"), "Fee statistics reset successfully");
    EXPECT_EQ(to_ordered_json(stats_.report()), to_ordered_json(SimulationFeeStatsReport{}));
}

}  // namespace
}  // namespace vexarin::fees
