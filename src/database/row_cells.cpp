#include "database/row_cells.hpp"

#include <fmt/format.h>

namespace vexarin::database {
namespace {

// Checks the position and the storage class; nullopt when the read may go on.
std::optional<std::string> mismatch(const RowCells& row, int position, bool accepts(CellType)) {
    if (position < 0 || position >= row.size()) return fmt::format("Invalid column index: {}", position);
    const CellType type = row.type(position);
    if (accepts(type)) return std::nullopt;
    return fmt::format("Invalid column type {} at index: {}, name: {}", cell_type_name(type), position,
                       row.name(position));
}

bool is_text(CellType t) { return t == CellType::text; }
bool is_integer(CellType t) { return t == CellType::integer; }
bool is_number(CellType t) { return t == CellType::integer || t == CellType::real; }

double number_of(const RowCells& row, int position) {
    return row.type(position) == CellType::integer ? static_cast<double>(row.integer(position))
                                                   : row.real(position);
}

bool is_null(const RowCells& row, int position) {
    return position >= 0 && position < row.size() && row.type(position) == CellType::null;
}

}  // namespace

std::string_view cell_type_name(CellType type) {
    switch (type) {
        case CellType::null: return "Null";
        case CellType::integer: return "Integer";
        case CellType::real: return "Real";
        case CellType::text: return "Text";
        case CellType::blob: return "Blob";
    }
    return "Null";
}

// ---------------------------------------------------------------- CellRow

CellType CellRow::type(int position) const {
    const CellValue& v = cells_.at(position).value;
    switch (v.index()) {
        case 1: return CellType::integer;
        case 2: return CellType::real;
        case 3: return CellType::text;
        case 4: return CellType::blob;
        default: return CellType::null;
    }
}

std::int64_t CellRow::integer(int position) const { return std::get<std::int64_t>(cells_.at(position).value); }
double CellRow::real(int position) const { return std::get<double>(cells_.at(position).value); }
std::string CellRow::text(int position) const { return std::get<std::string>(cells_.at(position).value); }

// ---------------------------------------------------------------- strict reads

core::Result<std::string> read_text_cell(const RowCells& row, int position) {
    if (auto bad = mismatch(row, position, is_text)) return core::Result<std::string>::failure(std::move(*bad));
    return row.text(position);
}

core::Result<double> read_real_cell(const RowCells& row, int position) {
    if (auto bad = mismatch(row, position, is_number)) return core::Result<double>::failure(std::move(*bad));
    return number_of(row, position);
}

core::Result<std::int64_t> read_integer_cell(const RowCells& row, int position) {
    if (auto bad = mismatch(row, position, is_integer)) return core::Result<std::int64_t>::failure(std::move(*bad));
    return row.integer(position);
}

core::Result<bool> read_bool_cell(const RowCells& row, int position) {
    if (auto bad = mismatch(row, position, is_integer)) return core::Result<bool>::failure(std::move(*bad));
    return row.integer(position) != 0;
}

core::Result<std::optional<std::string>> read_optional_text_cell(const RowCells& row, int position) {
    if (is_null(row, position)) return std::optional<std::string>();
    auto text = read_text_cell(row, position);
    if (!text) return text.take_error();
    return std::optional<std::string>(std::move(text).value());
}

core::Result<std::optional<double>> read_optional_real_cell(const RowCells& row, int position) {
    if (is_null(row, position)) return std::optional<double>();
    auto number = read_real_cell(row, position);
    if (!number) return number.take_error();
    return std::optional<double>(*number);
}

core::Result<std::optional<std::int64_t>> read_optional_integer_cell(const RowCells& row, int position) {
    if (is_null(row, position)) return std::optional<std::int64_t>();
    auto number = read_integer_cell(row, position);
    if (!number) return number.take_error();
    return std::optional<std::int64_t>(*number);
}

// ---------------------------------------------------------------- lenient reads

std::string text_cell_or(const RowCells& row, int position, std::string_view fallback) {
    auto text = read_text_cell(row, position);
    return text ? std::move(text).value() : std::string(fallback);
}

double real_cell_or(const RowCells& row, int position, double fallback) {
    return read_real_cell(row, position).value_or(fallback);
}

std::int64_t integer_cell_or(const RowCells& row, int position, std::int64_t fallback) {
    return read_integer_cell(row, position).value_or(fallback);
}

std::optional<std::string> text_cell_or_empty(const RowCells& row, int position) {
    auto text = read_text_cell(row, position);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

std::optional<double> real_cell_or_empty(const RowCells& row, int position) {
    auto number = read_real_cell(row, position);
    if (!number) return std::nullopt;
    return *number;
}

}  // namespace vexarin::database
