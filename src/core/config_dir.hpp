// The configuration directory and the small process files kept in it.
//
// Linux: $XDG_DATA_HOME/Vexarin, else $HOME/.local/share/Vexarin; macOS:
// ~/Library/Application Support/Vexarin. The directory is private (0700).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_identity.hpp"
#include "core/result.hpp"

namespace vexarin::core {

inline constexpr const char* kSettingsFileName = "settings.conf";
inline constexpr const char* kDatabaseFileName = "vexarin.db";
inline constexpr const char* kLogFileName = "vexarin.log";
inline constexpr const char* kLastActivityFileName = "last_activity.txt";
inline constexpr const char* kLastShutdownFileName = "last_shutdown.txt";
inline constexpr const char* kRugpullsDatabaseFileName = "rugpulls.db";

// DATABASE_URL of the settings names the database file as "sqlite:{path}" (a
// bare path works too).
inline constexpr std::string_view kSqliteUrlPrefix = "sqlite:";
// The file a database URL names: when the URL starts with "sqlite:", every
// occurrence of that prefix is removed; otherwise the URL is the path.
std::string database_path_from_url(std::string_view url);

// The directory path as formed from the environment, without touching the
// file system; empty when HOME (and XDG_DATA_HOME) give nothing.
std::optional<std::filesystem::path> config_dir_from_env();

// The configuration directory, created when missing. The first success is
// cached for the life of the process (later calls touch neither the
// environment nor the file system). That first call (at start) also makes the
// directory 0700 and the settings, log and activity files 0600 when they are
// this user's and not symbolic links: files made by an older build, or by
// hand, may be readable by others, and they hold keys.
core::Result<std::filesystem::path> get_config_dir();

// The log file path; never fails (falls back to /var/log/Vexarin). Called once
// at start, before logging exists, so it reports problems on standard error.
std::filesystem::path get_log_file_path();

// Writes now_millis() to last_activity.txt (window close).
core::Status update_last_activity();
// Writes now_millis()/1000 to last_activity.txt (the activity heartbeat).
core::Status save_activity_timestamp();
// Writes now_millis()/1000 to last_shutdown.txt (window close).
core::Status save_shutdown_timestamp();

// The last activity time in Unix milliseconds (values below 1.7e12 are read as
// seconds); nothing when the file does not exist.
core::Result<std::optional<std::int64_t>> read_last_activity();

// Parses a signed 64-bit decimal integer (optional single sign, digits only),
// with the parser messages used in error texts.
core::Result<std::int64_t> parse_int64_strict(std::string_view text);

// Creates a directory and its missing parents with mode 0700 (umask applies).
// `made`, when given, learns each folder this call created itself, outermost
// first, with its identity (one that already stood there, or that another
// program made first, is not listed).
core::Status create_private_directories(
    const std::filesystem::path& dir,
    std::vector<std::pair<std::filesystem::path, FileIdentity>>* made = nullptr);

// Sets an existing directory to 0700 or regular file to 0600 when it belongs
// to this user and is not a symbolic link (a link is never followed); anything
// else, or a missing entry, is left alone. True when the mode was changed.
bool make_private_if_owned(const std::filesystem::path& path);

// For tests: forget the cached directory so a new HOME takes effect.
void reset_config_dir_cache_for_tests();

}  // namespace vexarin::core
