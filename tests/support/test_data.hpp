// Fixture files under tests/data/: their directory is compiled into one support
// file, so test sources stay free of absolute paths (and share compiler-cache
// hits between clones of the project).
#pragma once

#include <filesystem>
#include <string>

namespace vexarin::testing {

// tests/data/<peer>/<name>.
std::filesystem::path test_data_path(const std::string& peer, const std::string& name);

// The whole file as text; empty (and a test failure) when it cannot be read.
std::string read_test_data(const std::string& peer, const std::string& name);

}  // namespace vexarin::testing
