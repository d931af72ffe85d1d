// The table tokens_metadata: storing a token's metadata, one record or a
// batch, and reading it back by mint, all of it, or just the mints.
//
// Storing replaces the whole row of a mint (INSERT OR REPLACE over every
// column): no column of an older row survives, whatever set it, except
// decimals a source gave, which a row without decimals keeps.
//
// Two readings of a row:
//   full    (get_token_metadata, get_all_token_metadata): the columns up to
//           creation_block must read cleanly or the read fails; later columns
//           fall back on NULL or an unusable value: bundle_count 0, decimals
//           absent (also when no source gave them: the decimals_known mark
//           is not 1, as in every row written before the mark), mayhem_mode false (true for any
//           non-zero integer), supplies and prices absent (an integer is
//           taken as a float), dev_address absent.
//   narrow  (get_token_metadata_by_mint, for the archive): every column but
//           decimals and mayhem_mode, each read strictly; a negative
//           bundle_count reads as 0; decimals is always absent and
//           mayhem_mode false.
// Errors are SQLite's messages or the cell reader's ("Invalid column type …").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/token_records.hpp"

namespace vexarin::database {

core::Status insert_token_metadata(Database& db, const model::TokenMetadata& metadata);

// All records in one deferred transaction; returns how many were stored. A
// record that fails is reported on standard error ("Failed to insert
// metadata for {mint}: {error}") and skipped; an empty list touches nothing.
// Fails (storing nothing) when the transaction cannot begin or commit, or
// when SQLite ends the transaction on its own while a record fails.
core::Result<std::size_t> insert_token_metadata_batch(Database& db, std::span<const model::TokenMetadata> records);

// nullopt when the mint has no row.
core::Result<std::optional<model::TokenMetadata>> get_token_metadata(Database& db, std::string_view mint);
core::Result<std::optional<model::TokenMetadata>> get_token_metadata_by_mint(Database& db, std::string_view mint);

// Every mint, in the order SQLite yields them.
core::Result<std::vector<std::string>> list_metadata_mints(Database& db);

// Every row, in ascending byte order of the mint; one unreadable row fails
// the whole list.
core::Result<std::vector<model::TokenMetadata>> get_all_token_metadata(Database& db);

core::Result<bool> check_token_exists_in_metadata(Database& db, std::string_view mint);

// One column of the mint's row, written as given; each returns the rows
// changed (0 for an unknown mint). Decimals are stored as known (a source
// gave them).
core::Result<std::uint64_t> update_token_decimals(Database& db, std::string_view mint, std::uint8_t decimals);
core::Result<std::uint64_t> update_initial_bonding_curve_supply(Database& db, std::string_view mint, double supply);
core::Result<std::uint64_t> update_dev_initial_buy(Database& db, std::string_view mint, double amount);
// Only while the row's creation block is still unset: the first block seen wins.
core::Result<std::uint64_t> set_creation_block(Database& db, std::string_view mint, std::int64_t block);

}  // namespace vexarin::database
