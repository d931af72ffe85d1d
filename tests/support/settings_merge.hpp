// Points a user's settings.conf at the loopback market without hand editing:
// vexarin_feed_fake --write-settings merges its endpoint settings into the
// file the agent reads.
//
//   auto merged = testing::merge_settings(current_text, {{"WEBSOCKET_URL", "ws://127.0.0.1:4100/"}});
//   testing::merge_settings_into_file(dir / "settings.conf", market.settings());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vexarin::testing {

using SettingLines = std::vector<std::pair<std::string, std::string>>;

// The file's text with each given key set: its first KEY=VALUE line is
// replaced in place, later lines of the same key are dropped (the agent would
// read only the last), and a key the file lacks is appended at the end in the
// given order. Every other line (comments, blank lines, other keys) stays as
// it was, byte for byte.
std::string merge_settings(std::string_view content, const SettingLines& settings);

// The same on a file: read (an absent file is empty), merged and replaced
// atomically, keeping the file's mode (0600 for a new file, in a directory
// made 0700 when missing). An error says which file and why.
core::Status merge_settings_into_file(const std::filesystem::path& file, const SettingLines& settings);

}  // namespace vexarin::testing
