#include "model/trade_state.hpp"

#include <array>
#include <utility>

#include "model/trade_record.hpp"

namespace vexarin::model {
namespace {

constexpr std::array<std::pair<TradeStatus, std::string_view>, 4> kStatusTexts{{
    {TradeStatus::open, TRADE_STATUS_OPEN},
    {TradeStatus::partial, TRADE_STATUS_PARTIAL},
    {TradeStatus::closed, TRADE_STATUS_CLOSED},
    {TradeStatus::stemps, TRADE_STATUS_STEMPS},
}};

constexpr std::array<std::pair<TradeMode, std::string_view>, 2> kModeTexts{{
    {TradeMode::simulation, TRADE_MODE_SIMULATION},
    {TradeMode::real, TRADE_MODE_REAL},
}};

template <typename E, std::size_t N>
E from_text(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [value, known] : table) {
        if (known == text) return value;
    }
    return E::unknown;
}

template <typename E, std::size_t N>
std::optional<std::string_view> to_text(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [known, text] : table) {
        if (known == value) return text;
    }
    return std::nullopt;
}

}  // namespace

TradeStatus trade_status_from_text(std::string_view text) { return from_text(kStatusTexts, text); }
TradeMode trade_mode_from_text(std::string_view text) { return from_text(kModeTexts, text); }

std::optional<std::string_view> trade_status_text(TradeStatus status) { return to_text(kStatusTexts, status); }
std::optional<std::string_view> trade_mode_text(TradeMode mode) { return to_text(kModeTexts, mode); }

TradeStatus trade_status_of(const TradeRecord& trade) { return trade_status_from_text(trade.status); }
TradeMode trade_mode_of(const TradeRecord& trade) { return trade_mode_from_text(trade.mode); }

bool is_of_mode(const TradeRecord& trade, TradeMode mode) {
    return mode != TradeMode::unknown && trade_mode_of(trade) == mode;
}

}  // namespace vexarin::model
