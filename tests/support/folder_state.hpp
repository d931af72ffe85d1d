// Every file in a folder with its bytes and its modification time, for the
// checks that a look or a refused start changed nothing there, not even the
// time of a file it only opened.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace vexarin::testing {

inline std::map<std::string, std::pair<std::string, std::int64_t>> folder_state(const std::filesystem::path& dir) {
    std::map<std::string, std::pair<std::string, std::int64_t>> state;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        state[entry.path().filename().string()] = {bytes.str(), st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return state;
}

}  // namespace vexarin::testing
