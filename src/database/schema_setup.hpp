// The ordered set-up of the main database's schema, run once per process per
// file by Database::open: data tables and their late columns, closed-trade
// finalisation, configuration tables with their migrations and seeds, indexes.
#pragma once

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

// The whole set-up in one transaction, the agent's mark in the file header
// included: a failure, or a cut at any write, leaves the file as it was.
// Fails with the first mandatory step's error; a failure inside the
// configuration tables is undone alone, logged, and the set-up goes on,
// except a failed layout check, which fails the set-up rather than risk a
// rebuild. Nothing here changes the journal mode.
core::Status set_up_schema(Database& db);

}  // namespace vexarin::database
