// A trade's status and mode as the `trades` table stores them: the texts of
// model/trade_state.hpp. A stored text that names neither fails the read with
// an error that names the column and the text, so an odd row is never taken
// for another state:
//   "Invalid value in column status: unknown variant `Closed`, expected one of `open`, …"
#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/row_cells.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {

core::Result<model::TradeStatus> stored_trade_status(std::string_view text);
core::Result<model::TradeMode> stored_trade_mode(std::string_view text);

// A trade's stored step list (the `steps_json` column). A text that is not a
// list of steps reads as no steps, as stored lists always have; but a list
// that holds a step status the agent does not know fails, naming it, rather
// than losing every step or taking that one for another status:
//   "Invalid value in column steps_json: unknown variant `Executed`, expected one of …"
core::Result<std::vector<model::TradeStep>> stored_steps(std::string_view text);

// The cell as text (strictly, see database/row_cells.hpp), then as above.
core::Result<model::TradeStatus> read_trade_status_cell(const RowCells& row, int position);
core::Result<model::TradeMode> read_trade_mode_cell(const RowCells& row, int position);

}  // namespace vexarin::database
