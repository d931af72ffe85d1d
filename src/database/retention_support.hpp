// Small pieces the token-removal operations share: time cut-offs that never
// overflow, the open-position check, deleting one token's rows, and the short
// form of a mint for log lines.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vexarin::database::retention {

// now − amount × unit_ms, saturated at the int64 limits: a huge window gives
// a cut-off before every stored time, a huge negative one a cut-off after.
std::int64_t cutoff_before(std::int64_t now, std::int64_t amount, std::int64_t unit_ms) noexcept;

// The number of the mint's trades that are still "open" or "partial"; an open
// position keeps its token's data.
core::Result<std::int64_t> count_open_trades(SQLite::Database& db, std::string_view mint);

// Steps a prepared query to its end and reads the text in column 0 of every
// row; a row whose cell is not text fails the whole read with the cell error.
core::Result<std::vector<std::string>> collect_mints(SQLite::Statement& query);

// Deletes the mint's feed transactions (a failure is ignored), then its
// metadata row. True when that second statement succeeded and removed a row.
bool delete_token_rows(SQLite::Database& db, std::string_view mint);

}  // namespace vexarin::database::retention
