#include "support/test_data.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vexarin::testing {

std::filesystem::path test_data_path(const std::string& peer, const std::string& name) {
    return std::filesystem::path(VEXARIN_TEST_DATA_DIR) / peer / name;
}

std::string read_test_data(const std::string& peer, const std::string& name) {
    const auto path = test_data_path(peer, name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vexarin::testing
