// Cost of one exact P&L calculation (three double conversions, a division,
// a multiplication and a subtraction in decimal).
#include <benchmark/benchmark.h>

#include "core/precise_decimal.hpp"
#include "short_names.hpp"

namespace {

void BM_CalculatePnl(benchmark::State& state) {
    double exit_price = 0.000012345678;
    const double entry_price = 0.0000098765;
    const double amount = 0.25;
    for (auto _ : state) {
        benchmark::DoNotOptimize(exit_price);
        benchmark::DoNotOptimize(core::calculate_pnl(exit_price, entry_price, amount));
    }
}
BENCHMARK(BM_CalculatePnl);

void BM_CalculatePercentageChange(benchmark::State& state) {
    double old_value = 1.2345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(old_value);
        benchmark::DoNotOptimize(core::calculate_percentage_change(old_value, 1.5));
    }
}
BENCHMARK(BM_CalculatePercentageChange);

}  // namespace
