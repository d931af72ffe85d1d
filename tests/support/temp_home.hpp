// A fresh temporary HOME for one test: HOME points at an empty directory and
// XDG_DATA_HOME is unset, so the configuration directory lands inside it.
// Both variables are restored and the directory removed afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexarin::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Where the configuration directory is expected under this HOME.
    std::filesystem::path config_dir() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_xdg_;
};

}  // namespace vexarin::testing
