// Series for the indicator suites: deterministic price walks shaped like a
// young token's candles, and brute-force window figures computed the plain
// way (each window summed afresh), to check the indicators against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/live_token_data.hpp"

namespace vexarin::indicators::test {

// Closes around 3e-8 SOL that wander, with runs of equal closes, and
// volumes between 0.01 and 5 SOL.
inline std::vector<model::OHLCVData> token_candles(std::size_t n) {
    std::vector<model::OHLCVData> out;
    out.reserve(n);
    double close = 3e-8;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<double>(i);
        if (i % 11 != 5) close *= 1.0 + 0.04 * std::sin(x * 0.7) + 0.01 * std::cos(x * 0.13);
        model::OHLCVData c;
        c.timestamp = 1'700'000'000 + static_cast<std::int64_t>(i) * 60;
        c.open = close;
        c.high = close * 1.01;
        c.low = close * 0.99;
        c.close = close;
        c.volume = 0.01 + 5.0 * std::fabs(std::sin(x * 1.3));
        out.push_back(c);
    }
    return out;
}

inline std::vector<model::OHLCVData> candles_with_closes(const std::vector<double>& closes,
                                                            const std::vector<double>& volumes = {}) {
    std::vector<model::OHLCVData> out;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        model::OHLCVData c;
        c.timestamp = static_cast<std::int64_t>(i) * 60;
        c.open = c.high = c.low = c.close = closes[i];
        c.volume = i < volumes.size() ? volumes[i] : 1.0;
        out.push_back(c);
    }
    return out;
}

inline std::vector<double> closes_of(const std::vector<model::OHLCVData>& candles) {
    std::vector<double> out;
    for (const auto& c : candles) out.push_back(c.close);
    return out;
}

// Mean of values[end - period, end), oldest first.
inline double window_mean(const std::vector<double>& values, std::size_t end, std::size_t period) {
    double sum = 0.0;
    for (std::size_t i = end - period; i < end; ++i) sum += values[i];
    return sum / static_cast<double>(period);
}

// Two passes: the mean, then the mean squared difference from it.
inline double window_population_deviation(const std::vector<double>& values, std::size_t end, std::size_t period) {
    const double mean = window_mean(values, end, period);
    double squares = 0.0;
    for (std::size_t i = end - period; i < end; ++i) squares += (values[i] - mean) * (values[i] - mean);
    return std::sqrt(squares / static_cast<double>(period));
}

inline double largest_magnitude(const std::vector<double>& values, std::size_t end, std::size_t period) {
    double m = 0.0;
    for (std::size_t i = end - period; i < end; ++i) m = std::max(m, std::fabs(values[i]));
    return m;
}

// EMA of the present values seeded with the mean of its first `period`
// values, the textbook way; entry i is absent before the seed.
inline std::vector<std::optional<double>> reference_ema(const std::vector<std::optional<double>>& values,
                                                        std::size_t period) {
    std::vector<std::optional<double>> out(values.size());
    const double alpha = 2.0 / (static_cast<double>(period) + 1.0);
    std::size_t seen = 0;
    double sum = 0.0;
    std::optional<double> ema;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        ++seen;
        sum += *values[i];
        if (seen == period) {
            ema = sum / static_cast<double>(period);
        } else if (seen > period) {
            ema = alpha * *values[i] + (1.0 - alpha) * *ema;
        }
        out[i] = ema;
    }
    return out;
}

}  // namespace vexarin::indicators::test
