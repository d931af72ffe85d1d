#include "database/trade_state_cells.hpp"

#include <string>
#include <utility>

#include "core/json.hpp"

namespace vexarin::database {
namespace {

template <typename E>
core::Result<E> in_column(std::string_view column, core::Result<E> parsed) {
    if (parsed) return parsed;
    return core::make_error("Invalid value in column " + std::string(column) + ": " + parsed.error());
}

template <typename E>
core::Result<E> read_cell(const RowCells& row, int position, core::Result<E> (*stored)(std::string_view)) {
    auto text = read_text_cell(row, position);
    if (!text) return text.take_error();
    return stored(*text);
}

}  // namespace

core::Result<model::TradeStatus> stored_trade_status(std::string_view text) {
    return in_column("status", model::parse_trade_status(text));
}

core::Result<model::TradeMode> stored_trade_mode(std::string_view text) {
    return in_column("mode", model::parse_trade_mode(text));
}

core::Result<std::vector<model::TradeStep>> stored_steps(std::string_view text) {
    auto steps = model::steps_from_json_text(text);
    if (steps) return steps;
    auto doc = core::parse_json(text);
    if (doc && doc->is_array()) {
        for (const core::Json& step : *doc) {
            // A step in object form names its status; in array form it is the ninth value.
            const core::Json* status = nullptr;
            if (step.is_object() && step.contains("status")) status = &step.at("status");
            if (step.is_array() && step.size() > 8) status = &step.at(8);
            if (status == nullptr || !status->is_string()) continue;
            auto known = model::parse_step_status(status->get_ref<const std::string&>());
            if (!known) return in_column("steps_json", std::move(known)).take_error();
        }
    }
    return std::vector<model::TradeStep>{};
}

core::Result<model::TradeStatus> read_trade_status_cell(const RowCells& row, int position) {
    return read_cell<model::TradeStatus>(row, position, &stored_trade_status);
}

core::Result<model::TradeMode> read_trade_mode_cell(const RowCells& row, int position) {
    return read_cell<model::TradeMode>(row, position, &stored_trade_mode);
}

}  // namespace vexarin::database
