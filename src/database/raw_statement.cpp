/*
 * Wraps one sqlite3 statement as an owning, movable object whose failures come back as results. A
 * caller prepares, binds, steps until false and reads cells between steps; reset makes the
 * statement ready for another round. Errors are read from the connection right after the failing
 * call, so the database must outlive the statement.
 */
#include "database/raw_statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "database/sql.hpp"

namespace vexarin::database::sql {

core::Result<RawStatement> RawStatement::prepare(SQLite::Database& db, std::string_view text) {
    sqlite3_stmt* statement = nullptr;
    const int code =
        ::sqlite3_prepare_v2(db.getHandle(), text.data(), static_cast<int>(text.size()), &statement, nullptr);
    if (code != SQLITE_OK) {
        ::sqlite3_finalize(statement);
        return last_error(db.getHandle());
    }
    return RawStatement(db, statement, text);
}

RawStatement::RawStatement(SQLite::Database& db, sqlite3_stmt* statement, std::string_view text)
    : db_(&db), text_(text) {
    cells_.statement = statement;
}

// The source is left with a null statement, and finalizing null does nothing, so the handle is
// finalized once.
RawStatement::RawStatement(RawStatement&& other) noexcept : db_(other.db_), text_(std::move(other.text_)) {
    cells_.statement = std::exchange(other.cells_.statement, nullptr);
}

RawStatement& RawStatement::operator=(RawStatement&& other) noexcept {
    if (this != &other) {
        ::sqlite3_finalize(cells_.statement);
        db_ = other.db_;
        text_ = std::move(other.text_);
        cells_.statement = std::exchange(other.cells_.statement, nullptr);
    }
    return *this;
}

RawStatement::~RawStatement() { ::sqlite3_finalize(cells_.statement); }

core::Status RawStatement::check(int code) const {
    if (code == SQLITE_OK) return {};
    return last_error(db_->getHandle());
}

// SQLITE_TRANSIENT makes SQLite take its own copy before the call returns. Indexes start at 1, and
// a statement that has been stepped must be reset before it is bound again.
core::Status RawStatement::bind(int index, std::string_view text) {
    return check(::sqlite3_bind_text64(cells_.statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8));
}

core::Status RawStatement::bind(int index, std::int64_t value) {
    return check(::sqlite3_bind_int64(cells_.statement, index, value));
}

core::Result<bool> RawStatement::step() {
    const int code = ::sqlite3_step(cells_.statement);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return last_error(db_->getHandle());
}

// Both calls are needed, since SQLite keeps bindings across a reset. The reset's code is dropped
// because it only repeats the error of the last step.
void RawStatement::reset() {
    ::sqlite3_reset(cells_.statement);
    ::sqlite3_clear_bindings(cells_.statement);
}

int RawStatement::Cells::size() const { return ::sqlite3_column_count(statement); }

std::string RawStatement::Cells::name(int position) const {
    const char* name = ::sqlite3_column_name(statement, position);
    return name ? name : "";
}

CellType RawStatement::Cells::type(int position) const {
    switch (::sqlite3_column_type(statement, position)) {
        case SQLITE_INTEGER: return CellType::integer;
        case SQLITE_FLOAT: return CellType::real;
        case SQLITE_TEXT: return CellType::text;
        case SQLITE_BLOB: return CellType::blob;
        default: return CellType::null;
    }
}

std::int64_t RawStatement::Cells::integer(int position) const { return ::sqlite3_column_int64(statement, position); }

double RawStatement::Cells::real(int position) const { return ::sqlite3_column_double(statement, position); }

// Byte length, not strlen: stored text may hold NUL bytes.
std::string RawStatement::Cells::text(int position) const {
    // The text is fetched before its length, so that the byte count describes the UTF-8 form. A
    // NULL cell gives a null pointer and becomes an empty string.
    const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(statement, position));
    const int bytes = ::sqlite3_column_bytes(statement, position);
    return data ? std::string(data, static_cast<std::size_t>(bytes)) : std::string();
}

}  // namespace vexarin::database::sql
