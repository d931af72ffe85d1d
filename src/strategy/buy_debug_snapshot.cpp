#include "strategy/buy_debug_snapshot.hpp"

#include <cstddef>
#include <vector>

#include "core/json.hpp"

namespace vexarin::strategy {
namespace {

core::Json band_json(double lower, double middle, double upper) {
    core::Json band = core::Json::object();
    band["lower"] = core::json_number(lower);
    band["middle"] = core::json_number(middle);
    band["upper"] = core::json_number(upper);
    return band;
}

core::Json candle_json(const model::OHLCVData& candle, std::size_t index) {
    core::Json out = core::Json::object();
    out["close"] = core::json_number(candle.close);
    out["high"] = core::json_number(candle.high);
    out["index"] = index;
    out["low"] = core::json_number(candle.low);
    out["open"] = core::json_number(candle.open);
    out["timestamp"] = candle.timestamp;
    out["volume"] = core::json_number(candle.volume);
    return out;
}

// Positions n − 2 and n − 1 that exist, in that order.
std::size_t last_two_start(std::size_t n) { return n >= 2 ? n - 2 : 0; }

template <typename Series>
std::size_t total(const std::optional<Series>& history) {
    return history ? history->size() : 0;
}

}  // namespace

core::Json create_debug_snapshot(const model::LiveTokenData& token) {
    core::Json ohlcv = core::Json::array();
    if (token.ohlcv_history) {
        const auto& candles = *token.ohlcv_history;
        for (std::size_t i = last_two_start(candles.size()); i < candles.size(); ++i) {
            ohlcv.push_back(candle_json(candles[i], i));
        }
    }

    core::Json rsi_values = core::Json::array();
    if (token.rsi_history && !token.rsi_history->empty()) {
        const auto& rsi = *token.rsi_history;
        for (std::size_t i = last_two_start(rsi.size()); i < rsi.size(); ++i) rsi_values.push_back(core::json_number(rsi[i]));
    } else if (token.rsi_value) {
        rsi_values.push_back(core::json_number(*token.rsi_value));
    }

    // The entries at n − 3 and n − 2: the last entry is never taken.
    core::Json band_values = core::Json::array();
    if (token.bollinger_history && token.bollinger_history->size() >= 2) {
        const auto& bands = *token.bollinger_history;
        const std::size_t n = bands.size();
        for (std::size_t i = n >= 3 ? n - 3 : 0; i < n - 1; ++i) {
            band_values.push_back(band_json(bands[i][0], bands[i][1], bands[i][2]));
        }
    } else if (token.boll_lower && token.boll_middle && token.boll_upper) {
        band_values.push_back(band_json(*token.boll_lower, *token.boll_middle, *token.boll_upper));
    }

    core::Json macd_values = core::Json::array();
    if (token.macd_dif && token.macd_dea && token.macd_histogram) {
        core::Json point = core::Json::object();
        point["histogram"] = core::json_number(*token.macd_histogram);
        point["macd"] = core::json_number(*token.macd_dif);
        point["signal"] = core::json_number(*token.macd_dea);
        macd_values.push_back(std::move(point));
    }

    core::Json obv_values = core::Json::array();
    if (token.obv_value) obv_values.push_back(core::json_number(*token.obv_value));

    core::Json indicators = core::Json::object();
    indicators["bollinger_bands"] = {{"total", total(token.bollinger_history)}, {"values", std::move(band_values)}};
    indicators["macd"] = {{"signal_name", token.macd_signal ? core::Json(*token.macd_signal) : core::Json(nullptr)},
                          {"values", std::move(macd_values)}};
    indicators["obv"] = {{"ma_obv", core::json_number(token.ma_obv_value)}, {"values", std::move(obv_values)}};
    indicators["rsi"] = {{"total", total(token.rsi_history)}, {"values", std::move(rsi_values)}};

    core::Json snapshot = core::Json::object();
    snapshot["indicators"] = std::move(indicators);
    snapshot["ohlcv"] = std::move(ohlcv);
    snapshot["total"] = total(token.ohlcv_history);
    return snapshot;
}

std::optional<core::Json> bollinger_band_object(const std::optional<model::BollingerEntry>& band) {
    if (!band) return std::nullopt;
    return band_json((*band)[0], (*band)[1], (*band)[2]);
}

}  // namespace vexarin::strategy
