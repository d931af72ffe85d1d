// Golden texts of the advisor suites under tests/data/ai/. With
// VEXARIN_UPDATE_GOLDEN=1 in the environment a test rewrites its file instead
// of comparing (review the difference before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/test_data.hpp"

namespace vexarin::ai::test {

inline void expect_golden(const std::string& name, const std::string& actual) {
    if (const char* update = std::getenv("VEXARIN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(testing::test_data_path("ai", name), std::ios::binary) << actual;
        return;
    }
    const std::string expected = testing::read_test_data("ai", name);
    EXPECT_EQ(actual, expected) << "golden " << name;
}

}  // namespace vexarin::ai::test
