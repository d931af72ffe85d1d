/*
 * Turns the three state enumerations into their texts and back, for database rows, JSON and log
 * lines. One constant table per enumeration feeds two templates: `to_text` picks a row by the
 * enumerator's number, `from_text` searches the rows by text. The public functions only bind a
 * table to a template, and the JSON writers go through `to_string`, so a text is spelled in one
 * place. A compile-time check ties row order to enumerator order, which the lookup by number
 * depends on.
 */
#include "model/trade_state.hpp"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"

namespace vexarin::model {
namespace {

// Each value with its text, in declaration order: one table per enumeration
// serves both directions.
constexpr std::array<std::pair<TradeStatus, std::string_view>, 4> kStatusTexts{{
    {TradeStatus::open, "open"},
    {TradeStatus::partial, "partial"},
    {TradeStatus::closed, "closed"},
    {TradeStatus::stemps, "stemps"},
}};

constexpr std::array<std::pair<TradeMode, std::string_view>, 2> kModeTexts{{
    {TradeMode::simulation, "simulation"},
    {TradeMode::real, "real"},
}};

constexpr std::array<std::pair<StepStatus, std::string_view>, 3> kStepTexts{{
    {StepStatus::pending, "pending"},
    {StepStatus::executed, "executed"},
    {StepStatus::cancelled, "cancelled"},
}};

// Gathers the known texts while it searches, so a miss already has its list: "Real" against the
// mode table ends as "unknown variant `Real`, expected one of `simulation`, `real`".
template <typename E, std::size_t N>
core::Result<E> from_text(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    std::string expected;
    for (const auto& [value, known] : table) {
        if (known == text) return value;
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", known);
    }
    return core::make_error(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

// Every value of the enumeration is in its table.
template <typename E, std::size_t N>
std::string_view to_text(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    // Indexes without a bounds check: `TradeStatus::closed` is 2 and reads the third row. A new
    // enumerator therefore needs its own row, at the same position.
    return table[static_cast<std::size_t>(value)].second;
}

template <typename E, std::size_t N>
constexpr bool in_declaration_order(const std::array<std::pair<E, std::string_view>, N>& table) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(table[i].first) != i) return false;
    }
    return true;
}
// Swapping two rows stops the build here; otherwise `to_text` would return another value's text.
static_assert(in_declaration_order(kStatusTexts) && in_declaration_order(kModeTexts) &&
              in_declaration_order(kStepTexts));

}  // namespace

std::string_view to_string(TradeStatus status) { return to_text(kStatusTexts, status); }
core::Result<TradeStatus> parse_trade_status(std::string_view text) { return from_text(kStatusTexts, text); }

std::string_view to_string(TradeMode mode) { return to_text(kModeTexts, mode); }
core::Result<TradeMode> parse_trade_mode(std::string_view text) { return from_text(kModeTexts, text); }

bool names_mode(std::string_view text, TradeMode mode) { return text == to_string(mode); }

std::string_view to_string(StepStatus status) { return to_text(kStepTexts, status); }
core::Result<StepStatus> parse_step_status(std::string_view text) { return from_text(kStepTexts, text); }

void to_json(core::Json& j, TradeStatus status) { j = to_string(status); }
void to_json(core::OrderedJson& j, TradeStatus status) { j = to_string(status); }
void to_json(core::Json& j, TradeMode mode) { j = to_string(mode); }
void to_json(core::OrderedJson& j, TradeMode mode) { j = to_string(mode); }
void to_json(core::Json& j, StepStatus status) { j = to_string(status); }
void to_json(core::OrderedJson& j, StepStatus status) { j = to_string(status); }

}  // namespace vexarin::model
