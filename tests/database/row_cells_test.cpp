/*
 * Checks how single cells of a result row are read by index, using a CellRow built in memory so
 * that no database is needed. One row with a cell of each storage class feeds three tests: which
 * classes the strict reads accept, what they return or report, and when the lenient reads use
 * their fallback. Strict reads give a value or an error text, while lenient ones hide the error.
 */
#include "database/row_cells.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexarin::database {
namespace {

// One cell of each storage class, in the order null, integer, real, text, blob.
CellRow one_of_each() {
    // Positions 0 to 4 double as the columns of `accepts` and as the indexes in the expected
    // messages, so reordering the cells breaks both.
    return CellRow({{"n", std::monostate{}},
                    {"i", std::int64_t{7}},
                    {"r", 2.5},
                    {"t", std::string("x")},
                    {"b", BlobCell{}}});
}

// Which storage classes each strict read accepts.
TEST(RowCells, StrictReadsAcceptTheirStorageClassesOnly) {
    const CellRow row = one_of_each();
    struct Case {
        const char* read;
        // The reads return different result types; reducing each to ok() lets captureless lambdas
        // share one function pointer type.
        bool (*ok)(const RowCells&, int);
        bool accepts[5];
    };
    // Integers widen to real, but a real is not narrowed to integer. The optional reads add null
    // and nothing else.
    const Case cases[] = {
        {"text", [](const RowCells& r, int i) { return read_text_cell(r, i).ok(); }, {false, false, false, true, false}},
        {"real", [](const RowCells& r, int i) { return read_real_cell(r, i).ok(); }, {false, true, true, false, false}},
        {"integer", [](const RowCells& r, int i) { return read_integer_cell(r, i).ok(); },
         {false, true, false, false, false}},
        {"boolean", [](const RowCells& r, int i) { return read_bool_cell(r, i).ok(); },
         {false, true, false, false, false}},
        {"optional text", [](const RowCells& r, int i) { return read_optional_text_cell(r, i).ok(); },
         {true, false, false, true, false}},
        {"optional real", [](const RowCells& r, int i) { return read_optional_real_cell(r, i).ok(); },
         {true, true, true, false, false}},
        {"optional integer", [](const RowCells& r, int i) { return read_optional_integer_cell(r, i).ok(); },
         {true, true, false, false, false}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(c.read) + " of " + row.name(i));
            EXPECT_EQ(c.ok(row, i), c.accepts[i]);
        }
    }
}

TEST(RowCells, ReadsConvertAndDescribeMismatches) {
    const CellRow row = one_of_each();
    EXPECT_EQ(*read_real_cell(row, 1), 7.0);
    // The cell holds 7, so the read takes a nonzero integer as true, not just 1.
    EXPECT_TRUE(*read_bool_cell(row, 1));
    // NULL is a successful read of an empty optional, hence the dereference before has_value().
    EXPECT_EQ(read_optional_real_cell(row, 0)->has_value(), false);
    EXPECT_EQ(read_text_cell(row, 2).error(), "Invalid column type Real at index: 2, name: r");
    EXPECT_EQ(read_integer_cell(row, 0).error(), "Invalid column type Null at index: 0, name: n");
    EXPECT_EQ(read_optional_text_cell(row, 4).error(), "Invalid column type Blob at index: 4, name: b");
    EXPECT_EQ(read_text_cell(row, 5).error(), "Invalid column index: 5");
    EXPECT_EQ(read_text_cell(row, -1).error(), "Invalid column index: -1");
}

TEST(RowCells, LenientReadsFallBackOnAnyFailure) {
    const CellRow row = one_of_each();
    EXPECT_EQ(text_cell_or(row, 3, "d"), "x");
    EXPECT_EQ(text_cell_or(row, 1, "d"), "d");
    EXPECT_EQ(text_cell_or(row, 9, "d"), "d");
    EXPECT_EQ(real_cell_or(row, 1, -1.0), 7.0);
    EXPECT_EQ(real_cell_or(row, 3, -1.0), -1.0);
    // 2.5 is not cut to 2; the mismatch gives the fallback.
    EXPECT_EQ(integer_cell_or(row, 2, -1), -1);
    EXPECT_EQ(text_cell_or_empty(row, 0), std::nullopt);
    EXPECT_EQ(real_cell_or_empty(row, 2), 2.5);
    EXPECT_EQ(real_cell_or_empty(row, 42), std::nullopt);
}

}  // namespace
}  // namespace vexarin::database
