// Reading the cells of one result row by position, strictly or leniently,
// without caring where the row comes from: a live SQLite statement
// (database/statement_cells.hpp) or a list of values built in a test.
//
// Strict reads take one storage class ("real" also takes an integer and
// converts it; "boolean" is an integer, non-zero meaning true) and fail with
// "Invalid column type {Null|Integer|Real|Text|Blob} at index: {i}, name: {n}",
// or "Invalid column index: {i}" past the last selected column. Lenient reads
// give their fallback for any such failure, a position not selected included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace vexarin::database {

// The storage class of one cell, as SQLite reports it.
enum class CellType { null, integer, real, text, blob };

std::string_view cell_type_name(CellType type);

// One result row. Positions run from 0 to size() - 1; callers check the
// position and the type before asking for a value.
class RowCells {
public:
    virtual ~RowCells() = default;
    virtual int size() const = 0;
    virtual std::string name(int position) const = 0;
    virtual CellType type(int position) const = 0;
    virtual std::int64_t integer(int position) const = 0;
    virtual double real(int position) const = 0;
    virtual std::string text(int position) const = 0;
};

// A row held as values: for tests, and for rows assembled in code.
struct BlobCell {};
using CellValue = std::variant<std::monostate, std::int64_t, double, std::string, BlobCell>;

class CellRow final : public RowCells {
public:
    struct Cell {
        std::string name;
        CellValue value;
    };

    CellRow() = default;
    explicit CellRow(std::vector<Cell> cells) : cells_(std::move(cells)) {}

    int size() const override { return static_cast<int>(cells_.size()); }
    std::string name(int position) const override { return cells_.at(position).name; }
    CellType type(int position) const override;
    std::int64_t integer(int position) const override;
    double real(int position) const override;
    std::string text(int position) const override;

    std::vector<Cell>& cells() { return cells_; }

private:
    std::vector<Cell> cells_;
};

// ---------------------------------------------------------------- strict reads

core::Result<std::string> read_text_cell(const RowCells& row, int position);
core::Result<double> read_real_cell(const RowCells& row, int position);
core::Result<std::int64_t> read_integer_cell(const RowCells& row, int position);
core::Result<bool> read_bool_cell(const RowCells& row, int position);

// NULL reads as empty; any other storage class of the wrong kind still fails.
core::Result<std::optional<std::string>> read_optional_text_cell(const RowCells& row, int position);
core::Result<std::optional<double>> read_optional_real_cell(const RowCells& row, int position);
core::Result<std::optional<std::int64_t>> read_optional_integer_cell(const RowCells& row, int position);

// ---------------------------------------------------------------- lenient reads

std::string text_cell_or(const RowCells& row, int position, std::string_view fallback);
double real_cell_or(const RowCells& row, int position, double fallback);
std::int64_t integer_cell_or(const RowCells& row, int position, std::int64_t fallback);
std::optional<std::string> text_cell_or_empty(const RowCells& row, int position);
std::optional<double> real_cell_or_empty(const RowCells& row, int position);

}  // namespace vexarin::database
