/*
 * Checks the run-time descriptions of C++ types: which kind a type is, what an optional or a list
 * contains, and the name of a record or enumeration. The small types below supply one record, one
 * enumeration and a struct combining them. The first test asks for descriptions directly, the
 * second reaches them through a record's field list, and both compare addresses, because each type
 * has a single shared description.
 */
#include "core/type_shape.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.hpp"

namespace vexarin::core {
namespace {

enum class Cadence { live, timeframe };

struct Step {
    double pct = 0.0;

    // A missing "pct" reads as 0.0 and is not an error.
    static Result<Step> from_json(const Json& value) { return Step{value.value("pct", 0.0)}; }
};

// A template, so the same code can write to either JSON type, Json or OrderedJson.
template <typename J>
void to_json(J& j, const Step& step) {
    j = J{{"pct", step.pct}};
}

struct Plan {
    std::optional<std::int32_t> count;
    std::vector<Step> steps;
    Cadence cadence = Cadence::live;
};

// Any value other than "timeframe" reads as live, so this reader never fails.
Result<Cadence> read_cadence(const Json& value) {
    return value == "timeframe" ? Cadence::timeframe : Cadence::live;
}

// Kind, and the inner kind of an optional or a list; the name of a record or enumeration.
struct Expected {
    const char* what;
    const TypeShape* shape;
    TypeKind kind;
    // Left empty when the shape must have no inner type at all, which the test checks as a null
    // pointer.
    std::optional<TypeKind> inner;
    std::string name;
};

TEST(TypeShape, DescribesEachKindOfMember) {
    const Expected cases[] = {
        {"double", &type_shape<double>(), TypeKind::number, {}, ""},
        {"float", &type_shape<float>(), TypeKind::number, {}, ""},
        {"int64", &type_shape<std::int64_t>(), TypeKind::integer, {}, ""},
        {"uint8 is a number, not a character", &type_shape<std::uint8_t>(), TypeKind::integer, {}, ""},
        {"bool is not an integer", &type_shape<bool>(), TypeKind::boolean, {}, ""},
        {"string", &type_shape<std::string>(), TypeKind::text, {}, ""},
        {"json", &type_shape<Json>(), TypeKind::json, {}, ""},
        {"ordered json", &type_shape<OrderedJson>(), TypeKind::json, {}, ""},
        {"optional text", &type_shape<std::optional<std::string>>(), TypeKind::optional, TypeKind::text, ""},
        {"list of texts", &type_shape<std::vector<std::string>>(), TypeKind::list, TypeKind::text, ""},
        {"list of records", &type_shape<std::vector<Step>>(), TypeKind::list, TypeKind::record, ""},
        {"record, by its own name", &type_shape<Step>(), TypeKind::record, {}, "Step"},
        {"enumeration, by its own name", &type_shape<Cadence>(), TypeKind::enumeration, {}, "Cadence"},
        {"fixed-size array", &type_shape<std::array<double, 3>>(), TypeKind::other, {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shape->kind, c.kind) << c.what;
        if (c.inner) {
            // Must stop the test on failure, since the next line follows the pointer.
            ASSERT_NE(c.shape->inner, nullptr) << c.what;
            EXPECT_EQ(c.shape->inner->kind, *c.inner) << c.what;
        } else {
            EXPECT_EQ(c.shape->inner, nullptr) << c.what;
        }
        EXPECT_EQ(c.shape->name, c.name) << c.what;
    }
    // One description per type: nested shapes point at the same one.
    EXPECT_EQ(type_shape<std::vector<Step>>().inner, &type_shape<Step>());
}

TEST(TypeShape, EveryListedFieldCarriesItsMembersShape) {
    static const RecordFields<Plan> fields("Plan", {
        field<&Plan::count>("count"),
        field<&Plan::steps>("steps"),
        field<&Plan::cadence, &read_cadence>("cadence"),
    });
    // The size is asserted first because the lines below index into the list. The fields are
    // expected in the order they were listed.
    ASSERT_EQ(fields.shape.fields.size(), 3u);
    // Comparing addresses is stricter than comparing kinds: an optional of another integer type
    // would have the same kind but a different description.
    EXPECT_EQ(fields.shape.fields[0].type, &type_shape<std::optional<std::int32_t>>());
    EXPECT_EQ(fields.shape.fields[1].type, &type_shape<std::vector<Step>>());
    // A field read its own way is still described by the member it writes.
    EXPECT_EQ(fields.shape.fields[2].type, &type_shape<Cadence>());
}

}  // namespace
}  // namespace vexarin::core
