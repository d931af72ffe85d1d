/*
 * Stores and loads token metadata through statements whose texts, parameter numbers and column
 * positions must agree with each other. Both inserts share one statement text and bind_metadata,
 * so a single record and a batch are written alike. A lookup by mint goes through read_one, which
 * pairs a select with the mapping that knows its column order, while get_all_token_metadata uses
 * the full mapping on every row. Exceptions caught here become error results, and errors from the
 * cell readers are passed on as values. The one-column updates skip the mappings and report how
 * many rows changed.
 */
#include "database/token_metadata_store.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/batch_insert.hpp"
#include "database/bound_statement.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

// Decimals a source gave (?21 = 1) are stored with the "known" mark; a row
// without them keeps the decimals a source gave an earlier row of the mint
// (a metadata refetch does not forget them), else holds the placeholder
// unmarked. The subqueries read the old row before REPLACE removes it.
const std::string kInsert =
    "INSERT OR REPLACE INTO tokens_metadata\n"
    "(mint, name, symbol, image, description, created_on, twitter, telegram, website, uri, fetched_at, "
    "creation_block, bundle_count, decimals, mayhem_mode, total_supply, initial_bonding_curve_supply, "
    "dev_initial_buy, initial_price, dev_address, decimals_known)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "CASE WHEN ?21 = 1 THEN ?14 ELSE COALESCE((SELECT decimals FROM tokens_metadata "
    "WHERE mint = ?1 AND decimals_known = 1), ?14) END, "
    "?15, ?16, ?17, ?18, ?19, ?20, "
    "CASE WHEN ?21 = 1 THEN 1 ELSE COALESCE((SELECT 1 FROM tokens_metadata "
    "WHERE mint = ?1 AND decimals_known = 1), 0) END)";

// The order is a contract with the mappings: read_leading_columns takes positions 0 to 11 and
// full_metadata takes 12 to 20, with decimals at 13 and its mark at 20. A column added in the
// middle shifts every later position, so both functions must change with it.
constexpr const char* kFullColumns =
    "SELECT mint, name, symbol, image, description, created_on, twitter, telegram, website, uri, fetched_at, "
    "creation_block, bundle_count, decimals, mayhem_mode, total_supply, initial_bonding_curve_supply, "
    "dev_initial_buy, initial_price, dev_address, decimals_known\n"
    "FROM tokens_metadata";

const std::string kSelectOne = std::string(kFullColumns) + " WHERE mint = ?1";
const std::string kSelectAll = std::string(kFullColumns) + " ORDER BY mint";

// Leaving out decimals and mayhem_mode moves the later columns down by two: total_supply is at 13
// here and at 15 in kFullColumns, dev_address at 17 instead of 19. This text therefore fits
// narrow_metadata only.
constexpr const char* kSelectNarrow =
    "SELECT mint, name, symbol, image, description, created_on, twitter, telegram,\n"
    "website, uri, fetched_at, creation_block, bundle_count, total_supply,\n"
    "initial_bonding_curve_supply, dev_initial_buy, initial_price, dev_address\n"
    "FROM tokens_metadata\n"
    "WHERE mint = ?1";

// ---------------------------------------------------------------- binding

void bind_text(SQLite::Statement& q, int index, const std::optional<std::string>& value) {
    // bindNoCopy hands SQLite a pointer to the caller's string, which must stay alive and
    // unchanged until the statement has run. Binding no value stores NULL, so an absent text stays
    // distinct from an empty one.
    if (value) q.bindNoCopy(index, *value); else q.bind(index);
}

// SQLite turns a bound NaN into NULL, so such a number is stored just like an absent one.
void bind_number(SQLite::Statement& q, int index, const std::optional<double>& value) {
    if (value) q.bind(index, *value); else q.bind(index);
}

// Index n fills ?n of kInsert, one more than the position the same column has when read, up to
// dev_address. All 21 parameters are set on every call, absent values as NULL, so a reused
// statement keeps nothing from the record before. The texts are bound without a copy, so the
// record must outlive the execution.
void bind_metadata(SQLite::Statement& q, const model::TokenMetadata& m) {
    q.bindNoCopy(1, m.mint);
    bind_text(q, 2, m.name);
    bind_text(q, 3, m.symbol);
    bind_text(q, 4, m.image);
    bind_text(q, 5, m.description);
    bind_text(q, 6, m.created_on);
    bind_text(q, 7, m.twitter);
    bind_text(q, 8, m.telegram);
    bind_text(q, 9, m.website);
    q.bindNoCopy(10, m.uri);
    q.bind(11, static_cast<std::int64_t>(m.fetched_at));
    if (m.creation_block) q.bind(12, static_cast<std::int64_t>(*m.creation_block)); else q.bind(12);
    q.bind(13, static_cast<std::int64_t>(m.bundle_count));
    // Bound even when the record has no decimals, because kInsert falls back on ?14 when no known
    // older value exists. The mark in ?21 tells a real value from this placeholder.
    q.bind(14, static_cast<std::int64_t>(m.decimals.value_or(model::DEFAULT_TOKEN_DECIMALS)));
    q.bind(15, static_cast<std::int64_t>(m.mayhem_mode ? 1 : 0));
    bind_number(q, 16, m.total_supply);
    bind_number(q, 17, m.initial_bonding_curve_supply);
    bind_number(q, 18, m.dev_initial_buy);
    bind_number(q, 19, m.initial_price);
    bind_text(q, 20, m.dev_address);
    // With 0 here and an older row holding 9 as known, the new row keeps 9 and its mark. Without
    // such a row it gets the placeholder and mark 0, which known_decimals reads as absent.
    q.bind(21, static_cast<std::int64_t>(m.decimals ? 1 : 0));
}

// ---------------------------------------------------------------- reading

// Positions 0 to 11 (mint … creation_block), read strictly by both mappings.
core::Status read_leading_columns(const RowCells& row, model::TokenMetadata& m) {
    auto mint = read_text_cell(row, 0);
    if (!mint) return mint.take_error();
    m.mint = std::move(mint).value();
    std::optional<std::string>* texts[] = {&m.name,    &m.symbol,   &m.image,    &m.description,
                                           &m.created_on, &m.twitter, &m.telegram, &m.website};
    // The array above must list the fields in column order, since the loop only counts upwards
    // from name at 1 to website at 8. On an error the record is left half filled, and both callers
    // drop it.
    int position = 1;
    for (auto* text : texts) {
        auto value = read_optional_text_cell(row, position++);
        if (!value) return value.take_error();
        *text = std::move(value).value();
    }
    auto uri = read_text_cell(row, 9);
    if (!uri) return uri.take_error();
    m.uri = std::move(uri).value();
    auto fetched_at = read_integer_cell(row, 10);
    if (!fetched_at) return fetched_at.take_error();
    m.fetched_at = *fetched_at;
    auto creation_block = read_optional_integer_cell(row, 11);
    if (!creation_block) return creation_block.take_error();
    m.creation_block = *creation_block;
    return {};
}

// Only decimals a source gave count: a row without the mark (written before
// the mark existed, or by a feed that does not know them) has none.
std::optional<std::uint8_t> known_decimals(const RowCells& row, int position, int known_position) {
    if (integer_cell_or(row, known_position, 0) != 1) return std::nullopt;
    auto value = read_integer_cell(row, position);
    // The range is checked before narrowing, since 256 would otherwise wrap to 0 and −1 to 255. An
    // unreadable value also gives no decimals here instead of failing the whole row.
    if (!value || *value < 0 || *value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

core::Result<model::TokenMetadata> full_metadata(const RowCells& row) {
    model::TokenMetadata m;
    if (auto st = read_leading_columns(row, m); !st) return st.take_error();
    m.bundle_count = integer_cell_or(row, 12, 0);
    m.decimals = known_decimals(row, 13, 20);
    m.mayhem_mode = integer_cell_or(row, 14, 0) != 0;
    m.total_supply = real_cell_or_empty(row, 15);
    m.initial_bonding_curve_supply = real_cell_or_empty(row, 16);
    m.dev_initial_buy = real_cell_or_empty(row, 17);
    m.initial_price = real_cell_or_empty(row, 18);
    m.dev_address = text_cell_or_empty(row, 19);
    return m;
}

core::Result<model::TokenMetadata> narrow_metadata(const RowCells& row) {
    model::TokenMetadata m;
    if (auto st = read_leading_columns(row, m); !st) return st.take_error();
    auto bundle_count = read_integer_cell(row, 12);
    if (!bundle_count) return bundle_count.take_error();
    m.bundle_count = std::max<std::int64_t>(*bundle_count, 0);
    std::optional<double>* numbers[] = {&m.total_supply, &m.initial_bonding_curve_supply, &m.dev_initial_buy,
                                        &m.initial_price};
    // The four numbers take positions 13 to 16 in the order of the array, which leaves 17 for
    // dev_address.
    int position = 13;
    for (auto* number : numbers) {
        auto value = read_optional_real_cell(row, position++);
        if (!value) return value.take_error();
        *number = *value;
    }
    auto dev_address = read_optional_text_cell(row, 17);
    if (!dev_address) return dev_address.take_error();
    m.dev_address = std::move(dev_address).value();
    // The archive needs neither; the row's values are not read.
    m.decimals = std::nullopt;
    m.mayhem_mode = false;
    return m;
}

using RowMapping = core::Result<model::TokenMetadata> (*)(const RowCells&);

// The statement must take the mint as ?1 and select its columns in the order the mapping expects;
// nothing checks that the two belong together. Only the first row is read.
core::Result<std::optional<model::TokenMetadata>> read_one(Database& db, const std::string& statement,
                                                    std::string_view mint, RowMapping mapping) {
    try {
        // The reference q points into what lent_q holds, so lent_q has to stay in scope until the
        // row has been mapped.
        auto lent_q = db.statement(statement);
        SQLite::Statement& q = *lent_q;
        // This bind copies the text, so the temporary string may end with the line. With
        // bindNoCopy the statement would be left pointing at freed memory.
        q.bind(1, std::string(mint));
        // A mint without a row is a success holding an empty optional, which callers can tell
        // apart from a failed read.
        if (!q.executeStep()) return std::optional<model::TokenMetadata>();
        auto metadata = mapping(StatementCells(q));
        if (!metadata) return metadata.take_error();
        return std::optional<model::TokenMetadata>(std::move(metadata).value());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

core::Status insert_token_metadata(Database& db, const model::TokenMetadata& metadata) {
    try {
        auto lent_q = db.statement(kInsert);
        SQLite::Statement& q = *lent_q;
        bind_metadata(q, metadata);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Each record is bound by index straight from the caller's span, which must stay unchanged during
// the call. When a mint occurs twice, the record inserted last replaces the other, though known
// decimals still carry over.
core::Result<std::size_t> insert_token_metadata_batch(Database& db, std::span<const model::TokenMetadata> records) {
    return sql::run_batch_insert(
        db.connection(), records.size(), kInsert,
        [&](SQLite::Statement& q, std::size_t i) { bind_metadata(q, records[i]); },
        [&](std::size_t i, const std::string& error) {
            core::console_error("Failed to insert metadata for {}: {}", records[i].mint, error);
        });
}

core::Result<std::optional<model::TokenMetadata>> get_token_metadata(Database& db, std::string_view mint) {
    return read_one(db, kSelectOne, mint, &full_metadata);
}

// Text stored in total_supply, for example, makes this read fail, while get_token_metadata returns
// the same row with that supply absent.
core::Result<std::optional<model::TokenMetadata>> get_token_metadata_by_mint(Database& db, std::string_view mint) {
    return read_one(db, kSelectNarrow, mint, &narrow_metadata);
}

core::Result<std::vector<std::string>> list_metadata_mints(Database& db) {
    try {
        auto lent_q = db.statement("SELECT mint FROM tokens_metadata");
        SQLite::Statement& q = *lent_q;
        return collect_text_column(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// The whole table is built up in memory before it is returned; an empty table gives an empty list,
// not an error.
core::Result<std::vector<model::TokenMetadata>> get_all_token_metadata(Database& db) {
    try {
        auto lent_q = db.statement(kSelectAll);
        SQLite::Statement& q = *lent_q;
        std::vector<model::TokenMetadata> all;
        while (q.executeStep()) {
            auto metadata = full_metadata(StatementCells(q));
            if (!metadata) return metadata.take_error();
            all.push_back(std::move(metadata).value());
        }
        return all;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Only the presence of a row counts, as no cell is read: a mint can exist here although
// get_token_metadata fails on its row.
core::Result<bool> check_token_exists_in_metadata(Database& db, std::string_view mint) {
    try {
        auto lent_q = db.statement("SELECT 1 FROM tokens_metadata WHERE mint = ?1 LIMIT 1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        return q.executeStep();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Value and mark change in one statement, because both known_decimals and the carry-over in
// kInsert ignore decimals without the mark.
core::Result<std::uint64_t> update_token_decimals(Database& db, std::string_view mint, std::uint8_t decimals) {
    return sql::run_bound(db, "UPDATE tokens_metadata SET decimals = ?1, decimals_known = 1 WHERE mint = ?2",
                          static_cast<int>(decimals), std::string(mint));
}

// Overwrites any earlier supply without a condition, unlike set_creation_block.
core::Result<std::uint64_t> update_initial_bonding_curve_supply(Database& db, std::string_view mint, double supply) {
    return sql::run_bound(db,
                          "UPDATE tokens_metadata SET initial_bonding_curve_supply = ?1 WHERE mint = ?2", supply,
                          std::string(mint));
}

core::Result<std::uint64_t> update_dev_initial_buy(Database& db, std::string_view mint, double amount) {
    return sql::run_bound(db, "UPDATE tokens_metadata SET dev_initial_buy = ?1 WHERE mint = ?2", amount,
                          std::string(mint));
}

// The NULL test sits in the update itself, so no separate read is needed beforehand. After block
// 100 is set, a call with 90 changes nothing and returns 0, the same answer as for an unknown
// mint. Here the mint is ?1 and the value ?2, the reverse of the other updates.
core::Result<std::uint64_t> set_creation_block(Database& db, std::string_view mint, std::int64_t block) {
    return sql::run_bound(db,
                          "UPDATE tokens_metadata\nSET creation_block = ?2\nWHERE mint = ?1 AND creation_block IS NULL",
                          std::string(mint), block);
}

}  // namespace vexarin::database
