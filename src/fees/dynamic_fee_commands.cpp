#include "fees/dynamic_fee_commands.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "fees/helius_url.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::dynamic_fee_commands"};

constexpr const char* FALLBACK_VALUES_ERROR = "API returned fallback values";

core::Json number(double value) { return core::json_number<core::Json>(value); }

bool are_fallbacks(double priority, double network) {
    return priority == FALLBACK_PRIORITY_FEE_SOL && network == FALLBACK_NETWORK_FEE_SOL;
}

core::Json fallback_fees_json() {
    return {{"priority_fee_sol", number(FALLBACK_PRIORITY_FEE_SOL)},
            {"network_fee_sol", number(FALLBACK_NETWORK_FEE_SOL)},
            {"total_fallback_fees_sol", number(FALLBACK_PRIORITY_FEE_SOL + FALLBACK_NETWORK_FEE_SOL)}};
}

double success_rate(const DynamicFeeStats& s) {
    const std::uint64_t total = s.priority_fee_requests + s.network_fee_requests;
    if (total == 0) return 0.0;
    return static_cast<double>(s.priority_fee_successes + s.network_fee_successes) / static_cast<double>(total) *
           100.0;
}

// Whole lamports of a fee in SOL: truncated, 0 for a negative or undefined
// product, the largest count beyond the range.
std::uint64_t lamports_of(double sol) {
    const double lamports = sol * 1e9;
    if (std::isnan(lamports) || lamports <= 0.0) return 0;
    if (lamports >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(lamports);
}

// One query of test_dynamic_fee_system: the figure, its lamports and when it
// was measured, or the error.
core::Json query_report(const FeeCommandServices& services, const FeeTables& tables,
                        const core::Result<MeasuredFee>& fee, const char* name) {
    if (!fee) {
        LOG.error("❌ {} FEE FAILED: {}", name, core::log_text(fee.error()));
        return {{"success", false}, {"error", fee.error()}};
    }
    LOG.debug("✅ {} FEE SUCCESS: {} SOL", name, core::format_fixed(fee->sol, 6));
    return {{"success", true},
            {"fee_sol", number(fee->sol)},
            {"fee_lamports", lamports_of(fee->sol)},
            {"measured_at", measured_at_json(services, tables, fee->measured_at)}};
}

// The provider URL the process runs with stands in for the settings' own.
FeeServices with_provider_url(FeeServices fees, std::string url) {
    auto load = std::move(fees.load_settings);
    fees.load_settings = [load = std::move(load), url = std::move(url)]() -> core::Result<SettingsValues> {
        SettingsValues values;
        if (load) {
            if (auto loaded = load()) values = std::move(loaded).value();
        }
        values[std::string(HELIUS_RPC_URL_SETTING)] = url;
        return values;
    };
    return fees;
}

}  // namespace

core::Task<core::Result<core::Json>> get_dynamic_fees(FeeCommandServices services) {
    const TradingFees settings = co_await trading_fees_of(services);
    if (!configured_helius_url(services)) co_return core::Error{HELIUS_NOT_CONFIGURED};
    const double p = settings.priority_fee_sol;
    const double n = settings.network_fee_sol;
    if (are_fallbacks(p, n)) {
        LOG.warn("⚠️ DYNAMIC FEES - API returned fallback values");
        core::Json reply{{"success", false},
                         {"error", FALLBACK_VALUES_ERROR},
                         {"fallback_used", true},
                         {"fallback_fees", fallback_fees_json()}};
        mark_provenance(reply, services, false);
        co_return reply;
    }
    core::Json reply{
        {"success", true},
        {"dynamic_fees",
         {{"priority_fee_sol", number(p)}, {"network_fee_sol", number(n)}, {"total_dynamic_fees_sol", number(p + n)}}},
        {"fallback_fees", fallback_fees_json()},
        {"savings",
         {{"priority_fee_savings_sol", number(FALLBACK_PRIORITY_FEE_SOL - p)},
          {"network_fee_savings_sol", number(FALLBACK_NETWORK_FEE_SOL - n)},
          {"total_savings_sol", number(FALLBACK_PRIORITY_FEE_SOL + FALLBACK_NETWORK_FEE_SOL - (p + n))}}}};
    mark_provenance(reply, services, false);
    co_return reply;
}

core::Result<core::Json> get_dynamic_fee_stats(const FeeCommandServices& services) {
    if (!configured_helius_url(services)) return core::Error{HELIUS_NOT_CONFIGURED};
    const FeeTables& tables = fee_tables_of(services);
    const DynamicFeeStats s = tables.stats();
    const LastMeasurements last = tables.last_measurements();
    return core::Json{
        {"api_calls",
         {{"priority_fee_requests", s.priority_fee_requests},
          {"priority_fee_successes", s.priority_fee_successes},
          {"priority_fee_failures", s.priority_fee_failures},
          {"network_fee_requests", s.network_fee_requests},
          {"network_fee_successes", s.network_fee_successes},
          {"network_fee_failures", s.network_fee_failures},
          {"cache_hits", s.cache_hits},
          {"total_requests", s.priority_fee_requests + s.network_fee_requests}}},
        {"performance", {{"api_latency_ms", number(s.api_latency_ms)}, {"success_rate", number(success_rate(s))}}},
        {"fees",
         {{"avg_priority_fee_sol", number(s.avg_priority_fee_sol)},
          {"avg_network_fee_sol", number(s.avg_network_fee_sol)},
          {"last_priority_fee", number(s.last_priority_fee)},
          {"last_network_fee", number(s.last_network_fee)},
          {"last_priority_fee_measured_at", measured_at_json(services, tables, last.priority_fee)},
          {"last_network_fee_measured_at", measured_at_json(services, tables, last.network_fee)}}}};
}

core::Task<core::Json> test_dynamic_fee_api(FeeCommandServices services) {
    const DynamicFeeCalculator calculator = calculator_of(services);
    const FeeTables& tables = calculator.tables();

    auto asking = calculator.measure_priority_fee();
    const auto priority = co_await std::move(asking);
    core::Json priority_test;
    if (priority) {
        const double f = priority->sol;
        priority_test = {{"success", true},
                         {"priority_fee_sol", number(f)},
                         {"source", f == FALLBACK_PRIORITY_FEE_SOL ? "fallback" : "helius_api"},
                         {"measured_at", measured_at_json(services, tables, priority->measured_at)}};
    } else {
        priority_test = {
            {"success", false}, {"error", priority.error()}, {"fallback_fee", number(FALLBACK_PRIORITY_FEE_SOL)}};
    }

    auto combining = calculator.measure_dynamic_fees();
    const auto [p, n] = co_await std::move(combining);
    const DynamicFeeStats s = tables.stats();
    co_return core::Json{
        {"priority_fee_test", std::move(priority_test)},
        {"combined_fees",
         {{"priority_fee_sol", number(p.sol)},
          {"network_fee_sol", number(n.sol)},
          {"priority_fee_measured_at", measured_at_json(services, tables, p.measured_at)},
          {"network_fee_measured_at", measured_at_json(services, tables, n.measured_at)}}},
        {"api_stats",
         {{"priority_fee_requests", s.priority_fee_requests},
          {"priority_fee_successes", s.priority_fee_successes},
          {"priority_fee_failures", s.priority_fee_failures},
          {"cache_hits", s.cache_hits},
          {"avg_priority_fee_sol", number(s.avg_priority_fee_sol)},
          {"api_latency_ms", number(s.api_latency_ms)}}}};
}

core::Task<core::Result<core::Json>> test_dynamic_fee_system(FeeCommandServices services) {
    auto url = configured_helius_url(services);
    if (!url) co_return core::Error{HELIUS_NOT_CONFIGURED};
    const DynamicFeeCalculator calculator(with_provider_url(fee_services_of(services), std::move(*url)));
    const FeeTables& tables = calculator.tables();
    LOG.debug("🧪 TESTING DYNAMIC FEE SYSTEM");

    auto asking_priority = calculator.measure_priority_fee();
    const auto priority = co_await std::move(asking_priority);
    core::Json priority_test = query_report(services, tables, priority, "PRIORITY");

    auto asking_network = calculator.measure_network_fee({});
    const auto network = co_await std::move(asking_network);
    core::Json network_test = query_report(services, tables, network, "NETWORK");

    auto combining = calculator.measure_dynamic_fees();
    const auto [p, n] = co_await std::move(combining);
    core::Json combined_test;
    if (are_fallbacks(p.sol, n.sol)) {
        combined_test = {{"success", false}, {"error", FALLBACK_VALUES_ERROR}};
    } else {
        combined_test = {
            {"success", true},
            {"priority_fee_sol", number(p.sol)},
            {"network_fee_sol", number(n.sol)},
            {"total_dynamic_fees_sol", number(p.sol + n.sol)},
            {"priority_fee_measured_at", measured_at_json(services, tables, p.measured_at)},
            {"network_fee_measured_at", measured_at_json(services, tables, n.measured_at)},
            {"vs_fallback",
             {{"priority_savings_sol", number(FALLBACK_PRIORITY_FEE_SOL - p.sol)},
              {"network_savings_sol", number(FALLBACK_NETWORK_FEE_SOL - n.sol)},
              {"total_savings_sol", number(FALLBACK_PRIORITY_FEE_SOL + FALLBACK_NETWORK_FEE_SOL - (p.sol + n.sol))}}}};
    }

    const DynamicFeeStats s = tables.stats();
    co_return core::Json{{"priority_fee_test", std::move(priority_test)},
                         {"network_fee_test", std::move(network_test)},
                         {"combined_fees_test", std::move(combined_test)},
                         {"system_stats",
                          {{"total_requests", s.priority_fee_requests + s.network_fee_requests},
                           {"cache_hits", s.cache_hits},
                           {"success_rate", number(success_rate(s))}}}};
}

namespace {

// The counters as a task of its own: asking for the provider URL may wait on its lock.
core::Task<core::Result<core::Json>> dynamic_fee_stats_task(FeeCommandServices services) {
    co_return get_dynamic_fee_stats(services);
}

}  // namespace

void register_dynamic_fee_commands(shell::CommandRouter& router, FeeCommandServices services) {
    auto shared = std::make_shared<const FeeCommandServices>(std::move(services));
    router.add_async("get_dynamic_fees", [shared]() { return get_dynamic_fees(*shared); });
    router.add_async("get_dynamic_fee_stats", [shared]() { return dynamic_fee_stats_task(*shared); });
    router.add_async("test_dynamic_fee_api", [shared]() { return test_dynamic_fee_api(*shared); });
    router.add_async("test_dynamic_fee_system", [shared]() { return test_dynamic_fee_system(*shared); });
}

}  // namespace vexarin::fees
