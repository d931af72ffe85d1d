// The current row of a SQLiteCpp statement seen as RowCells, so the row
// readers of database/row_cells.hpp work on live query results.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/row_cells.hpp"

namespace SQLite {
class Statement;
}

namespace vexarin::database {

// Valid while the statement stays on the same row; reads nothing ahead.
class StatementCells final : public RowCells {
public:
    explicit StatementCells(const SQLite::Statement& statement) : statement_(statement) {}

    int size() const override;
    std::string name(int position) const override;
    CellType type(int position) const override;
    std::int64_t integer(int position) const override;
    double real(int position) const override;
    std::string text(int position) const override;

private:
    const SQLite::Statement& statement_;
};

// Steps `statement` to the end and collects column 0 of every row as text;
// the first row whose cell is not text fails the whole list.
core::Result<std::vector<std::string>> collect_text_column(SQLite::Statement& statement);

}  // namespace vexarin::database
