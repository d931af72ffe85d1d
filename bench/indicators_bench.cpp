// All four indicators over a token's candles, as the strategies and the buy
// engine compute them on every evaluation: calculate_all with the settings
// in use (MACD 12/26/9, RSI 14, OBV average 30, Bollinger 20 / 2.0) over
// 1,000 and 10,000 candles, and each indicator on its own over 10,000.
// Reports the time per run and per candle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/indicator_calculator.hpp"
#include "short_names.hpp"

namespace {

namespace ind = vexarin::indicators;
using model::OHLCVData;

// One-minute candles of a lively token: closes around 3e-8 SOL that wander,
// some unchanged, and volumes from 0.01 to 5 SOL.
std::vector<OHLCVData> token_candles(std::size_t n) {
    std::vector<OHLCVData> out;
    out.reserve(n);
    double close = 3e-8;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<double>(i);
        if (i % 11 != 5) close *= 1.0 + 0.04 * std::sin(x * 0.7) + 0.01 * std::cos(x * 0.13);
        OHLCVData c;
        c.timestamp = 1'700'000'000 + static_cast<std::int64_t>(i) * 60;
        c.open = c.high = c.low = c.close = close;
        c.volume = 0.01 + 5.0 * std::fabs(std::sin(x * 1.3));
        out.push_back(c);
    }
    return out;
}

void per_candle(benchmark::State& state, std::size_t candles) {
    state.counters["candles"] = static_cast<double>(candles);
    state.counters["per_candle"] = benchmark::Counter(
        static_cast<double>(candles), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CalculateAll(benchmark::State& state) {
    const auto candles = token_candles(static_cast<std::size_t>(state.range(0)));
    const ind::IndicatorConfig config;  // 12/26/9, 14, 30, 20, 2.0
    for (auto _ : state) {
        auto results = ind::IndicatorCalculator::calculate_all(candles, config);
        benchmark::DoNotOptimize(results);
    }
    per_candle(state, candles.size());
}
BENCHMARK(BM_CalculateAll)->Arg(1'000)->Arg(10'000)->ArgName("candles")->Unit(benchmark::kMicrosecond);

constexpr std::size_t kCandles = 10'000;

void BM_Macd(benchmark::State& state) {
    const auto candles = token_candles(kCandles);
    for (auto _ : state) {
        auto macd = ind::IndicatorCalculator::calculate_macd(candles, 12, 26, 9);
        benchmark::DoNotOptimize(macd);
    }
    per_candle(state, kCandles);
}
BENCHMARK(BM_Macd)->Unit(benchmark::kMicrosecond);

void BM_Rsi(benchmark::State& state) {
    const auto candles = token_candles(kCandles);
    for (auto _ : state) {
        auto rsi = ind::IndicatorCalculator::calculate_rsi(candles, 14);
        benchmark::DoNotOptimize(rsi);
    }
    per_candle(state, kCandles);
}
BENCHMARK(BM_Rsi)->Unit(benchmark::kMicrosecond);

void BM_Obv(benchmark::State& state) {
    const auto candles = token_candles(kCandles);
    for (auto _ : state) {
        auto obv = ind::IndicatorCalculator::calculate_obv(candles, 30);
        benchmark::DoNotOptimize(obv);
    }
    per_candle(state, kCandles);
}
BENCHMARK(BM_Obv)->Unit(benchmark::kMicrosecond);

// range(0): the Bollinger period; the windows cost the same whatever its size.
void BM_Bollinger(benchmark::State& state) {
    const auto candles = token_candles(kCandles);
    const auto period = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        auto bands = ind::IndicatorCalculator::calculate_bollinger(candles, period, 2.0);
        benchmark::DoNotOptimize(bands);
    }
    per_candle(state, kCandles);
}
BENCHMARK(BM_Bollinger)->Arg(20)->Arg(1'000)->ArgName("period")->Unit(benchmark::kMicrosecond);

}  // namespace
