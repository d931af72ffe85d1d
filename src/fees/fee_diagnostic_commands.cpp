/*
 * Prices a buy in several ways and reports the results side by side: the pricing that tries a
 * simulation, the local estimate and, in two of the three commands, a sum done by hand from the
 * current fees. Each command builds its calculator from the services, awaits the pricing, then
 * fills a JSON report. A failed pricing is logged and then reported or replaced by the local
 * estimate, so the one error a command returns is a refused amount. Two commands price with the
 * default settings; test_jupiter_integration reads the stored ones.
 */
#include "fees/fee_diagnostic_commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "core/amount_arg.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::fee_diagnostics"};

// Slippages here are percentages, so 1.0 stands for 1 %. The token price is an input of the local
// estimate; the simulated pricing is called without one.
constexpr double DIAGNOSTIC_SLIPPAGE = 1.0;
constexpr double LOCAL_ESTIMATE_TOKEN_PRICE = 0.001;
constexpr double FIRST_INTEGRATION_SLIPPAGE = 2.0;
constexpr double SECOND_INTEGRATION_SLIPPAGE = 20.0;

// Amounts go through here because JSON has no infinity or NaN; such a value becomes null.
core::Json number(double value) { return core::json_number<core::Json>(value); }

// Null means that no simulation stands behind the breakdown, in step with the fee_source written
// beside it.
core::Json swap_details_json(const std::optional<SwapSimulationResult>& simulation) {
    return simulation ? swap_simulation_json(*simulation) : core::Json(nullptr);
}

// The five amounts test_jupiter_integration compares.
core::Json compared_fees_json(const TradeFeesBreakdown& b) {
    return {{"total_fees_sol", number(b.total_fees_sol)},
            {"slippage_impact_sol", number(b.slippage_impact_sol)},
            {"priority_fee_sol", number(b.priority_fee_sol)},
            {"network_fee_sol", number(b.network_fee_sol)},
            {"vexarin_platform_fee_sol", number(b.vexarin_platform_fee_sol)}};
}

}  // namespace

// Lays three results for one buy side by side: the pricing that tries a simulation, the local
// estimate at the caller's token price, and a sum by hand. The calculator is given the default
// settings, so the stored ones are not read for this report.
core::Task<core::Result<core::Json>> debug_fee_calculations(FeeCommandServices services, std::string mint,
                                                            double amount_sol, double token_price) {
    if (auto refused = core::refused_amount("amountSol", amount_sol)) co_return *refused;
    const double a = amount_sol;
    LOG.info("🔍 [DEBUG-FEES] Testing fee calculations for {} SOL", core::format_float(a));
    const TradingFees defaults{};
    // The calculator stays a local of this coroutine until the end, so it outlives the pricing
    // task awaited below, and both estimates come from the same one.
    const FeesCalculator calculator = fees_calculator_of(services, defaults);
    // Taken before the pricing is awaited: these are the fees in force at the start, and the
    // pricing may work with newer ones.
    const auto [p, n] = calculator.current_fees();

    auto pricing = calculator.calculate_buy_fees_with_helius_simulation(mint, a, DIAGNOSTIC_SLIPPAGE);
    const auto priced = co_await std::move(pricing);
    // Stays null when the pricing fails, and the rest of the report is still filled.
    core::Json helius = nullptr;
    if (!priced) {
        LOG.warn("⚠️ Helius simulation failed: {}", core::log_text(priced.error()));
    } else {
        LOG.info("✅ Helius simulation fees calculated successfully");
        const TradeFeesBreakdown& b = priced->breakdown;
        helius = {{"gross_amount_sol", number(b.gross_amount_sol)},
                  {"vexarin_platform_fee_sol", number(b.vexarin_platform_fee_sol)},
                  {"priority_fee_sol", number(b.priority_fee_sol)},
                  {"network_fee_sol", number(b.network_fee_sol)},
                  {"slippage_impact_sol", number(b.slippage_impact_sol)},
                  {"total_fees_sol", number(b.total_fees_sol)},
                  {"net_amount_sol", number(b.net_amount_sol)},
                  {"effective_price", number(b.effective_price)},
                  {"fee_percentage", number(percentage_of(b.total_fees_sol, b.input_amount_sol))},
                  {"swap_details", swap_details_json(priced->simulation)}};
        // A pricing can succeed without a simulation, when the estimate from the settings stood
        // in; the mark then says settings and measured_at is null.
        mark_provenance(helius, services, priced->simulation.has_value());
    }

    const TradeFeesBreakdown fallback = calculator.buy_estimate(a, token_price, DIAGNOSTIC_SLIPPAGE);
    const double platform = a * PLATFORM_FEE_RATE;
    // For 1 SOL with priority and network fees of 0.0005 each, this is 0.0005 + 0.005 + 0.0005 =
    // 0.006, an expected 0.6 %. Slippage is left out.
    const double manual_total = p + platform + n;
    const DynamicFeeStats stats = fee_tables_of(services).stats();

    // The source is told by comparing values: it reads fallback when both fees equal the defaults,
    // and one differing fee is enough for api.
    co_return core::Json{
        {"test_parameters",
         {{"mint", mint},
          {"amount_sol", number(a)},
          {"token_price", number(token_price)},
          {"slippage_pct", number(DIAGNOSTIC_SLIPPAGE)}}},
        {"config_used",
         {{"priority_fee_sol", number(defaults.priority_fee_sol)},
          {"network_fee_sol", number(defaults.network_fee_sol)},
          {"slippage_percentage", number(defaults.slippage_percentage)}}},
        {"dynamic_fees",
         {{"priority_fee_sol", number(p)},
          {"network_fee_sol", number(n)},
          {"source", p == defaults.priority_fee_sol && n == defaults.network_fee_sol ? "fallback" : "api"}}},
        {"helius_calculation", std::move(helius)},
        {"fallback_calculation",
         {{"gross_amount_sol", number(fallback.gross_amount_sol)},
          {"vexarin_platform_fee_sol", number(fallback.vexarin_platform_fee_sol)},
          {"priority_fee_sol", number(fallback.priority_fee_sol)},
          {"network_fee_sol", number(fallback.network_fee_sol)},
          {"total_fees_sol", number(fallback.total_fees_sol)},
          {"net_amount_sol", number(fallback.net_amount_sol)},
          {"slippage_impact_sol", number(fallback.slippage_impact_sol)},
          {"effective_price", number(fallback.effective_price)},
          {"fee_percentage", number(percentage_of(fallback.total_fees_sol, a))}}},
        {"manual_calculation",
         {{"vexarin_platform_fee_sol", number(platform)},
          {"priority_fee_sol", number(p)},
          {"network_fee_sol", number(n)},
          {"total_fees_sol", number(manual_total)},
          {"pump_api_percentage", number(PLATFORM_FEE_RATE * 100.0)},
          // No guard: an amount of 0 shows as null, not as a made-up 0.
          {"expected_fee_percentage", number(manual_total / a * 100.0)}}},
        {"dynamic_fee_stats",
         {{"priority_fee_requests", stats.priority_fee_requests},
          {"priority_fee_successes", stats.priority_fee_successes},
          {"priority_fee_failures", stats.priority_fee_failures},
          {"cache_hits", stats.cache_hits},
          {"avg_priority_fee_sol", number(stats.avg_priority_fee_sol)},
          {"last_priority_fee", number(stats.last_priority_fee)}}}};
}

// Takes no amount and returns a plain report, not a result: a failed pricing is replaced by the
// local estimate, so the report is filled either way.
core::Task<core::Json> quick_fee_test(FeeCommandServices services) {
    const double a = QUICK_TEST_AMOUNT_SOL;
    LOG.info("🔍 [QUICK-FEE-TEST] Testing corrected fee system...");
    const TradingFees defaults{};
    const FeesCalculator calculator = fees_calculator_of(services, defaults);
    const auto [p, n] = calculator.current_fees();

    auto pricing = calculator.calculate_buy_fees_with_helius_simulation(QUICK_TEST_MINT, a, DIAGNOSTIC_SLIPPAGE);
    auto priced = co_await std::move(pricing);
    TradeFeesBreakdown b;
    // Stays empty on the fallback path, which makes swap_details null and the mark say settings
    // further down.
    std::optional<SwapSimulationResult> simulation;
    if (priced) {
        b = priced->breakdown;
        simulation = std::move(priced->simulation);
    } else {
        LOG.warn("⚠️ Helius simulation failed, using fallback: {}", core::log_text(priced.error()));
        // No price on this side: the effective price is left out of the report.
        b = calculator.buy_estimate(a, QUICK_TEST_TOKEN_PRICE, DIAGNOSTIC_SLIPPAGE);
        // An input amount of 0 would make percentage_of answer 0 and let the check in analysis
        // pass whatever the fees, so both amounts are set to the sum spent.
        b.input_amount_sol = a;
        b.gross_amount_sol = a;
    }

    const double platform = a * PLATFORM_FEE_RATE;
    // This leaves slippage out, so helius_vs_expected_diff shows how far the breakdown's total
    // departs from the bare platform, priority and network fees.
    const double baseline = p + platform + n;
    const double fee_percentage = percentage_of(b.total_fees_sol, b.input_amount_sol);
    const TradingFees& used = calculator.settings();

    core::Json simulated{{"gross_amount_sol", number(b.gross_amount_sol)},
                         {"vexarin_platform_fee_sol", number(b.vexarin_platform_fee_sol)},
                         {"priority_fee_sol", number(b.priority_fee_sol)},
                         {"network_fee_sol", number(b.network_fee_sol)},
                         {"slippage_impact_sol", number(b.slippage_impact_sol)},
                         {"total_fees_sol", number(b.total_fees_sol)},
                         {"net_amount_sol", number(b.net_amount_sol)},
                         {"fee_percentage", number(fee_percentage)},
                         {"swap_details", swap_details_json(simulation)}};
    mark_provenance(simulated, services, simulation.has_value());

    // The reasonable check is strict: a total of 0.006 on 1 SOL is 0.6 % and passes, 0.12 is 12 %
    // and fails. An input not above 0 passes whatever the percentage.
    core::Json report{
        {"test_scenario",
         {{"amount_sol", number(a)},
          {"token_price", number(QUICK_TEST_TOKEN_PRICE)},
          {"expected_pump_fee_sol", number(platform)},
          {"expected_pump_fee_percentage", number(PLATFORM_FEE_RATE * 100.0)}}},
        {"dynamic_fees",
         {{"priority_fee_sol", number(p)},
          {"network_fee_sol", number(n)},
          {"total_dynamic", number(p + n)},
          {"is_fallback", p == defaults.priority_fee_sol && n == defaults.network_fee_sol}}},
        {"helius_simulation", std::move(simulated)},
        {"expected_calculation",
         {{"vexarin_platform_fee_sol", number(platform)},
          {"priority_fee_sol", number(p)},
          {"network_fee_sol", number(n)},
          {"baseline_total_sol", number(baseline)},
          {"baseline_percentage", number(baseline / a * 100.0)}}},
        {"analysis",
         {{"fees_seem_reasonable", !(b.input_amount_sol > 0.0) || fee_percentage < 10.0},
          {"helius_vs_expected_diff", number(b.total_fees_sol - baseline)},
          {"using_dynamic_fees", p != used.priority_fee_sol || n != used.network_fee_sol}}}};

    LOG.info("✅ [QUICK-FEE-TEST] Test completed");
    // Eight decimals, because a fee is a small part of a SOL: at two, 0.006 would show as 0.01.
    LOG.info("💰 Total fees: {} SOL ({}%)", core::format_fixed(b.total_fees_sol, 8), core::format_fixed(fee_percentage, 2));
    LOG.info("🧮 Expected baseline: {} SOL ({}%)", core::format_fixed(baseline, 8),
             core::format_fixed(baseline / a * 100.0, 2));
    co_return report;
}

// Prices the same buy twice, at 2 % and then at 20 % slippage, and sets the second result against
// the local estimate at 20 %. The second round does not use the first one's result, so a failure
// there is reported in jupiter_quote and the second still runs.
core::Task<core::Result<core::Json>> test_jupiter_integration(FeeCommandServices services, std::string mint,
                                                              double amount_sol) {
    if (auto refused = core::refused_amount("amountSol", amount_sol)) co_return *refused;
    const double a = amount_sol;
    const TradingFees first_settings = co_await trading_fees_of(services);
    const FeesCalculator first = fees_calculator_of(services, first_settings);
    LOG.debug("🧪 TESTING HELIUS INTEGRATION - Mint: {}, Amount: {} SOL", core::log_text(mint),
              core::format_fixed(a, 6));

    auto pricing = first.calculate_buy_fees_with_helius_simulation(mint, a, FIRST_INTEGRATION_SLIPPAGE);
    const auto priced = co_await std::move(pricing);
    core::Json quote_test;
    if (!priced) {
        LOG.error("❌ HELIUS BUY SIMULATION FAILED: {}", core::log_text(priced.error()));
        // The failure is part of the answer: the command itself succeeds and the error text goes
        // out under success false.
        quote_test = {{"success", false}, {"error", priced.error()}};
    } else {
        LOG.debug("✅ HELIUS BUY SIMULATION SUCCESS");
        const TradeFeesBreakdown& b = priced->breakdown;
        quote_test = {{"success", true},
                      {"type", "buy"},
                      {"input_amount_sol", number(b.input_amount_sol)},
                      {"total_fees_sol", number(b.total_fees_sol)},
                      {"net_amount_sol", number(b.net_amount_sol)},
                      {"priority_fee_sol", number(b.priority_fee_sol)},
                      {"network_fee_sol", number(b.network_fee_sol)},
                      {"platform_fee_sol", number(b.vexarin_platform_fee_sol)},
                      {"swap_details", swap_details_json(priced->simulation)}};
        mark_provenance(quote_test, services, priced->simulation.has_value());
    }

    // Read again, because the first pricing was awaited and the stored settings may have changed
    // meanwhile.
    const TradingFees second_settings = co_await trading_fees_of(services);
    const FeesCalculator second = fees_calculator_of(services, second_settings);
    const TradeFeesBreakdown local = second.buy_estimate(a, LOCAL_ESTIMATE_TOKEN_PRICE, SECOND_INTEGRATION_SLIPPAGE);

    auto repricing = second.calculate_buy_fees_with_helius_simulation(mint, a, SECOND_INTEGRATION_SLIPPAGE);
    auto simulated = co_await std::move(repricing);
    // Starts as the local estimate, so a failed pricing leaves helius_fees with the same five
    // amounts as local_fees, a null swap_details and the mark settings.
    TradeFeesBreakdown helius = local;
    std::optional<SwapSimulationResult> simulation;
    if (simulated) {
        helius = simulated->breakdown;
        simulation = std::move(simulated->simulation);
    } else {
        LOG.warn("⚠️ Helius simulation failed in debug: {}", core::log_text(simulated.error()));
    }

    core::Json local_fees = compared_fees_json(local);
    // The local estimate is the stored settings' arithmetic, nothing measured.
    mark_provenance(local_fees, services, false);
    core::Json helius_fees = compared_fees_json(helius);
    helius_fees["swap_details"] = swap_details_json(simulation);
    mark_provenance(helius_fees, services, simulation.has_value());
    co_return core::Json{{"jupiter_quote", std::move(quote_test)},
                         {"local_fees", std::move(local_fees)},
                         {"helius_fees", std::move(helius_fees)}};
}

void register_fee_diagnostic_commands(shell::CommandRouter& router, FeeCommandServices services) {
    // The handlers share one services object and dereference it into a by-value parameter, so each
    // running command works on a copy in its own frame.
    auto shared = std::make_shared<const FeeCommandServices>(std::move(services));
    router.add_async("debug_fee_calculations", {"mint", "amountSol", "tokenPrice"},
                     [shared](std::string mint, double amount_sol, double token_price) {
                         return debug_fee_calculations(*shared, std::move(mint), amount_sol, token_price);
                     });
    router.add_async("quick_fee_test", [shared]() { return quick_fee_test(*shared); });
    router.add_async("test_jupiter_integration", {"mint", "amountSol"}, [shared](std::string mint, double amount_sol) {
        return test_jupiter_integration(*shared, std::move(mint), amount_sol);
    });
}

}  // namespace vexarin::fees
