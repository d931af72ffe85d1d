#include "app/rpc_url_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "support/test_data.hpp"

namespace vexarin::app {
namespace {

// The table the page's rule is tested against too (web/src/settings/rpcUrl.test.ts).
TEST(RpcUrlRule, SharedCaseTable) {
    const core::Json table = core::Json::parse(testing::read_test_data("rpc", "rpc_url_cases.json"));
    for (const std::string label : {"Helius", "QuickNode"}) {
        for (const core::Json& c : table.at("cases")) {
            const std::string url = c.at("url").get<std::string>();
            SCOPED_TRACE(label + " " + url);
            std::optional<std::string> expected;
            if (!c.at("problem").is_null()) {
                std::string text = table.at("problems").at(c.at("problem").get<std::string>()).get<std::string>();
                expected = text.replace(text.find("{label}"), 7, label);
            }
            EXPECT_EQ(rpc_url_problem(label, url), expected);
        }
    }
}

}  // namespace
}  // namespace vexarin::app
