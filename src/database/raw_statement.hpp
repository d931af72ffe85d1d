// A prepared statement straight on the connection's sqlite3 handle, for the
// readers that map thousands of rows per call (the feed's per-trade reads):
// cells are read without SQLiteCpp's per-cell bookkeeping. Never throws;
// failures carry SQLite's message.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/row_cells.hpp"

struct sqlite3_stmt;

namespace vexarin::database::sql {

class RawStatement {
public:
    // Fails with SQLite's message when the text does not prepare.
    static core::Result<RawStatement> prepare(SQLite::Database& db, std::string_view text);

    RawStatement(RawStatement&& other) noexcept;
    RawStatement& operator=(RawStatement&& other) noexcept;
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;
    ~RawStatement();

    // The text is copied: the statement may outlive it.
    core::Status bind(int index, std::string_view text);
    core::Status bind(int index, std::int64_t value);

    // true: a row is ready; false: the statement is done.
    core::Result<bool> step();

    // Ready to run again, every parameter unbound (NULL).
    void reset();

    // The text it was prepared from.
    const std::string& text() const { return text_; }

    // The current row; valid until the next step.
    const RowCells& row() const { return cells_; }
    // For readers that take cells straight from SQLite's column API.
    sqlite3_stmt* handle() const { return cells_.statement; }

private:
    class Cells final : public RowCells {
    public:
        sqlite3_stmt* statement = nullptr;
        int size() const override;
        std::string name(int position) const override;
        CellType type(int position) const override;
        std::int64_t integer(int position) const override;
        double real(int position) const override;
        std::string text(int position) const override;
    };

    RawStatement(SQLite::Database& db, sqlite3_stmt* statement, std::string_view text);
    core::Status check(int code) const;

    SQLite::Database* db_ = nullptr;
    std::string text_;
    Cells cells_;
};

}  // namespace vexarin::database::sql
