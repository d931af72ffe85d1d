// One prepared INSERT run for every record of a batch inside one deferred
// transaction, skipping the records that fail: the shape both token-store
// batch inserts share.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace vexarin::database::sql {

// Binds record `index` to the statement (which is reset and ready).
using BindRecord = std::function<void(SQLite::Statement&, std::size_t index)>;
// Told about a record whose binding or execution failed, with SQLite's message.
using RecordFailed = std::function<void(std::size_t index, const std::string& error)>;

// An empty batch returns 0 without touching the database. Otherwise BEGIN
// DEFERRED, prepare `statement` once, bind and run each record in order
// (a failing one is handed to `failed` and skipped), then COMMIT; returns
// the number of records that ran. Fails with SQLite's message when BEGIN,
// the preparation or COMMIT fails, and when SQLite ends the transaction on
// its own while a record fails (the records before it are gone then); a
// transaction still open at that point is rolled back.
core::Result<std::size_t> run_batch_insert(SQLite::Database& db, std::size_t count, const std::string& statement,
                                           const BindRecord& bind, const RecordFailed& failed);

}  // namespace vexarin::database::sql
