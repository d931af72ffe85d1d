/*
 * Turns a candle list into indicator lists by feeding closes, and volumes for the OBV, through the
 * streaming calculators in candle order. Each function builds its own calculator or window, so no
 * state carries over between calls and the functions can run in any order. Entries are pushed
 * during warm-up too, which keeps every list aligned with the candles.
 */
#include "indicators/indicator_calculator.hpp"

#include "indicators/macd.hpp"
#include "indicators/obv.hpp"
#include "indicators/rsi.hpp"
#include "indicators/sliding_window.hpp"

namespace vexarin::indicators {
namespace {

// Stops at UINT64_MAX instead of wrapping: a wrapped slow + signal would be a small index, and the
// MACD list would start reporting during its warm-up.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::vector<double> closes_of(std::span<const OHLCVData> candles) {
    std::vector<double> closes;
    closes.reserve(candles.size());
    for (const auto& c : candles) closes.push_back(c.close);
    return closes;
}

}  // namespace

IndicatorResults IndicatorCalculator::calculate_all(std::span<const OHLCVData> candles,
                                                    const IndicatorConfig& config) {
    IndicatorResults results;
    if (candles.empty()) return results;
    results.macd = calculate_macd(candles, config.macd_fast, config.macd_slow, config.macd_signal);
    results.rsi = calculate_rsi(candles, config.rsi_period);
    auto [obv, obv_ma] = calculate_obv(candles, config.obv_ma_period);
    // The bound names refer to parts of a pair, so without std::move these assignments would copy
    // the whole lists.
    results.obv = std::move(obv);
    results.obv_ma = std::move(obv_ma);
    results.bollinger = calculate_bollinger(candles, config.bollinger_period, config.bollinger_std_dev);
    return results;
}

std::vector<MacdPoint> IndicatorCalculator::calculate_macd(std::span<const OHLCVData> candles, std::uint64_t fast,
                                                           std::uint64_t slow, std::uint64_t signal) {
    std::vector<MacdPoint> out;
    out.reserve(candles.size());
    MacdCalculator calculator(fast, slow, signal);
    // Readers take a zero pair as "not there yet"; the list starts reporting
    // at slow + signal, a little after the signal line itself exists.
    const std::uint64_t first_reported = saturating_add(slow, signal);
    for (std::size_t i = 0; i < candles.size(); ++i) {
        // Warm-up prices must be fed as well, since the averages are seeded from them; only the
        // reporting is held back. With 3/5/2 the signal exists from index 5, but reporting starts
        // at index 7.
        calculator.add_price(candles[i].close);
        if (i < first_reported) {
            out.push_back({});
        } else {
            // With fast 10, slow 3 and signal 2, reporting starts at index 5 while the MACD starts
            // at index 9, so entries 5 to 8 still read (0, 0) and entry 9 has a MACD beside a zero
            // signal.
            out.push_back({calculator.last_macd(), calculator.signal_line()});
        }
    }
    return out;
}

std::vector<double> IndicatorCalculator::calculate_rsi(std::span<const OHLCVData> candles, std::uint64_t period) {
    std::vector<double> out;
    out.reserve(candles.size());
    RSICalculator calculator(period);
    for (const auto& candle : candles) {
        calculator.add_close(candle.close);
        out.push_back(calculator.value());  // 50 until period + 1 closes, and for period 0
    }
    return out;
}

std::pair<std::vector<double>, std::vector<double>> IndicatorCalculator::calculate_obv(
    std::span<const OHLCVData> candles, std::uint64_t ma_period) {
    std::vector<double> obv;
    obv.reserve(candles.size());
    // The moving average comes from the finished list below, so the
    // calculator keeps none.
    ObvCalculator calculator(0);
    for (const auto& candle : candles) obv.push_back(calculator.add_data(candle.close, candle.volume).obv);

    // A mean over one value is that value, and leaving here for 0 also keeps the division below
    // from having a zero divisor.
    if (ma_period <= 1) return {obv, obv};
    std::vector<double> obv_ma;
    obv_ma.reserve(obv.size());
    SlidingWindow<WindowSum> window(ma_period);
    const double period = static_cast<double>(ma_period);
    for (double value : obv) {
        window.push(value);
        // For OBV values 0, 5, 2 and period 3 the entries are 0, 0 and 7/3. A real average can
        // also be 0, so only the index tells warm-up from a result.
        obv_ma.push_back(window.full() ? window.figures().sum / period : 0.0);
    }
    return {std::move(obv), std::move(obv_ma)};
}

std::vector<BollingerBand> IndicatorCalculator::calculate_bollinger(std::span<const OHLCVData> candles,
                                                                    std::uint64_t period, double std_dev) {
    // The band function takes a span, which doesn't own its values, so this vector has to outlive
    // the call.
    const std::vector<double> closes = closes_of(candles);
    return calculate_bollinger_bands(closes, period, std_dev);
}

}  // namespace vexarin::indicators
