#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vexarin::testing {
namespace {

std::optional<std::string> read_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

TempHome::TempHome() : saved_home_(read_env("HOME")), saved_xdg_(read_env("XDG_DATA_HOME")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexarin-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
}

TempHome::~TempHome() {
    restore_env("HOME", saved_home_);
    restore_env("XDG_DATA_HOME", saved_xdg_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempHome::config_dir() const { return path_ / ".local" / "share" / "Vexarin"; }

}  // namespace vexarin::testing
