/*
 * Settles what a fee command works with: each lookup takes the member of FeeCommandServices that
 * is set and otherwise falls back to the process's own or to a default. Calculators are built
 * afresh at each call and nothing is cached here. The remaining helpers turn instants and sources
 * into the fields that the replies share.
 */
#include "fees/fee_command_services.hpp"

#include <chrono>
#include <utility>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "fees/fee_reply.hpp"

namespace vexarin::fees {
namespace {

std::int64_t now_of(const FeeCommandServices& services) {
    return services.now_millis ? services.now_millis() : core::now_millis();
}

}  // namespace

FeeServices fee_services_of(const FeeCommandServices& services) {
    return services.fees ? *services.fees : installed_fee_services();
}

DynamicFeeCalculator calculator_of(const FeeCommandServices& services) {
    return DynamicFeeCalculator(fee_services_of(services));
}

FeesCalculator fees_calculator_of(const FeeCommandServices& services, const TradingFees& settings) {
    if (services.token_price) return FeesCalculator(calculator_of(services), settings, services.token_price);
    return FeesCalculator(calculator_of(services), settings);
}

core::Task<TradingFees> trading_fees_of(const FeeCommandServices& services) {
    if (!services.trading_fees) co_return TradingFees{};
    // The caller keeps services alive until this task ends, since the stored function object is
    // reached through the reference and its task may still use what it captured.
    auto reading = services.trading_fees();
    co_return co_await std::move(reading);
}

std::optional<std::string> configured_helius_url(const FeeCommandServices& services) {
    if (!services.helius_rpc_url) return std::nullopt;
    auto url = services.helius_rpc_url();
    if (!url || !core::is_valid_utf8(*url)) return std::nullopt;
    return url;
}

FeeTables& fee_tables_of(const FeeCommandServices& services) {
    // Services that are set but carry no tables fall through to the process's tables as well.
    if (services.fees && services.fees->tables) return *services.fees->tables;
    return process_fee_tables();
}

core::Json measured_at_json(const FeeCommandServices& services, const FeeTables& tables,
                            std::optional<core::Clock::time_point> at) {
    if (!at) return core::Json(nullptr);
    const std::int64_t now = now_of(services);
    // Only an age carries over between the tables' clock and Unix time: an instant 2,500 ms old at
    // Unix time 1,000,000 gives 997,500.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(tables.clock().now() - *at).count();
    return core::Json(now - static_cast<std::int64_t>(age));
}

void mark_provenance(core::Json& object, const FeeCommandServices& services, bool simulated) {
    object["fee_source"] = std::string(fee_source_text(simulated ? FeeSource::simulation : FeeSource::settings));
    object["measured_at"] = simulated ? core::Json(now_of(services)) : core::Json(nullptr);
}

double percentage_of(double part, double whole) { return whole > 0.0 ? part / whole * 100.0 : 0.0; }

}  // namespace vexarin::fees
