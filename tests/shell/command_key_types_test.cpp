// The router keeps, beside each command's keys, what its body takes under
// them: the description the page's generated command types are printed from.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/type_shape.hpp"
#include "shell/router.hpp"

namespace vexarin::shell {
namespace {

using core::Json;
using core::Result;
using core::Task;
using core::TypeKind;

struct Counter {
    int value = 0;
};

std::vector<TypeKind> kinds(const CommandRouter& router, const std::string& name) {
    std::vector<TypeKind> out;
    for (const auto* type : router.key_types(name)) out.push_back(type == nullptr ? TypeKind::other : type->kind);
    return out;
}

TEST(CommandKeyTypes, OneKindPerKeyInOrderWithoutTheFrameworksParameters) {
    CommandRouter router;
    // The application handle and managed state take no key: the kinds stay
    // aligned with the keys wherever they sit among the parameters.
    router.add_async("close_trade", {"mint", "sellPrice", "timestamp", "tags"},
                     [](AppHandle, std::string, std::optional<double>, std::shared_ptr<Counter>, std::int64_t,
                        std::vector<std::string>) -> Task<Result<Json>> { co_return Json(nullptr); });
    router.add_inline("set_active", {"active", "config"}, [](bool, const Json&) {});
    router.add_inline("strategy_status", [] { return 1; });

    EXPECT_EQ(kinds(router, "close_trade"),
              (std::vector{TypeKind::text, TypeKind::optional, TypeKind::integer, TypeKind::list}));
    EXPECT_EQ(router.key_types("close_trade")[1]->inner->kind, TypeKind::number);
    EXPECT_EQ(router.key_types("close_trade").size(), router.keys("close_trade").size());
    // A parameter taken by const reference is described by its value type.
    EXPECT_EQ(kinds(router, "set_active"), (std::vector{TypeKind::boolean, TypeKind::json}));
    EXPECT_TRUE(router.key_types("strategy_status").empty());
    EXPECT_TRUE(router.key_types("no_such_command").empty());
}

}  // namespace
}  // namespace vexarin::shell
