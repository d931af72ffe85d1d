#include "core/config_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::core {
namespace {

const core::Logger LOG{"vexarin::core::config_dir"};

std::mutex g_cache_mutex;
std::optional<std::filesystem::path> g_cache;  // CONFIG_DIR_CACHE

constexpr std::int64_t kMillisThreshold = 1'700'000'000'000;

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Replaces the whole content of a small file, created 0600 (an existing one is
// made 0600 when it is ours). No temporary file: a reader may see a partial
// file, which its parser reports.
core::Status write_whole_file(const std::filesystem::path& file, const std::string& content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return core::Status::failure(std::strerror(errno));
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return core::Status::failure(std::strerror(error));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return core::Status::failure(std::strerror(errno));
    make_private_if_owned(file);
    return core::Status::success();
}

// The files of the directory that hold keys, settings or the user's activity.
void make_config_files_private(const std::filesystem::path& dir) {
    make_private_if_owned(dir);
    for (const char* name : {kSettingsFileName, kLogFileName, kLastActivityFileName, kLastShutdownFileName}) {
        make_private_if_owned(dir / name);
    }
}

core::Status write_seconds_file(const char* name, const char* write_failure) {
    auto dir = get_config_dir();
    if (!dir) return dir.take_error();
    const auto file = *dir / name;
    if (auto made = create_private_directories(file.parent_path()); !made) {
        return core::Status::failure("Failed to create config directory: " + made.error());
    }
    const std::int64_t seconds = now_millis() / 1000;
    if (auto w = write_whole_file(file, std::to_string(seconds)); !w) {
        return core::Status::failure(std::string(write_failure) + w.error());
    }
    return core::Status::success();
}

}  // namespace

std::optional<std::filesystem::path> config_dir_from_env() {
#ifdef __APPLE__
    const auto home = env_text("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / "Library" / "Application Support" / "Vexarin";
#else
    // XDG says relative values are to be ignored.
    if (const auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return std::filesystem::path(*xdg) / "Vexarin";
    }
    const auto home = env_text("HOME");
    if (!home || home->empty()) return std::nullopt;
    return std::filesystem::path(*home) / ".local" / "share" / "Vexarin";
#endif
}

core::Status create_private_directories(const std::filesystem::path& dir,
                                       std::vector<std::pair<std::filesystem::path, FileIdentity>>* made) {
    std::filesystem::path partial;
    for (const auto& component : dir) {
        partial /= component;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0) {
            if (errno != EEXIST) return core::Status::failure(std::strerror(errno));
            continue;
        }
        if (made == nullptr) continue;
        if (auto identity = identity_of(partial)) made->emplace_back(partial, *identity);
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return core::Status::failure(fmt::format("{} exists and is not a directory", dir.string()));
    }
    return core::Status::success();
}

bool make_private_if_owned(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    mode_t wanted = 0;
    if (S_ISDIR(st.st_mode)) {
        wanted = 0700;
    } else if (S_ISREG(st.st_mode)) {
        wanted = 0600;
    } else {
        return false;  // links, devices, sockets: not ours to change
    }
    if ((st.st_mode & 07777) == wanted) return false;
    // Never follows a link that replaced the entry since lstat.
    return ::fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

core::Result<std::filesystem::path> get_config_dir() {
    {
        std::lock_guard lock(g_cache_mutex);
        if (g_cache) return *g_cache;
    }
    const auto dir = config_dir_from_env();
    if (!dir) return core::Error{"Could not determine config directory on macOS"};
    LOG.info("🔧 [CONFIG] Detected config directory: {}", core::debug_quoted(dir->string()));

    std::error_code ec;
    if (!std::filesystem::exists(*dir, ec)) {
        if (auto made = create_private_directories(*dir); !made) {
            LOG.error("❌ [CONFIG] Failed to create config directory {}: {}", core::debug_quoted(dir->string()), made.error());
            return core::Error{"Failed to create config directory: " + made.error()};
        }
        LOG.info("✅ [CONFIG] Created config directory: {}", core::debug_quoted(dir->string()));
    } else {
        make_config_files_private(*dir);
    }

    std::lock_guard lock(g_cache_mutex);
    if (!g_cache) g_cache = *dir;
    return *g_cache;
}

void reset_config_dir_cache_for_tests() {
    std::lock_guard lock(g_cache_mutex);
    g_cache.reset();
}

std::filesystem::path get_log_file_path() {
    std::filesystem::path dir;
    if (auto configured = get_config_dir()) {
        dir = *configured;
    } else if (auto formed = config_dir_from_env()) {
        dir = *formed;
    } else {
        dir = "/var/log/Vexarin";
    }
    if (auto made = create_private_directories(dir); !made) {
        console_error("Failed to create config directory: {}", made.error());
    }
    return dir / kLogFileName;
}

core::Status update_last_activity() {
    const std::int64_t ms = now_millis();
    auto dir = get_config_dir();
    if (!dir) return dir.take_error();
    const auto file = *dir / kLastActivityFileName;
    if (auto made = create_private_directories(file.parent_path()); !made) return made;
    if (auto w = write_whole_file(file, std::to_string(ms)); !w) return w;
    LOG.info("📝 [CONFIG] Last activity saved: {} ({})", ms, format_timestamp(ms));
    return core::Status::success();
}

core::Status save_activity_timestamp() {
    return write_seconds_file(kLastActivityFileName, "Failed to write activity timestamp: ");
}

core::Status save_shutdown_timestamp() {
    return write_seconds_file(kLastShutdownFileName, "Failed to write shutdown timestamp: ");
}

core::Result<std::int64_t> parse_int64_strict(std::string_view text) {
    if (text.empty()) return core::Error{"cannot parse integer from empty string"};
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return core::Error{"invalid digit found in string"};
    }
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return core::Error{"invalid digit found in string"};
        const int d = c - '0';
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value) ||
            (negative ? __builtin_sub_overflow(value, std::int64_t{d}, &value)
                      : __builtin_add_overflow(value, std::int64_t{d}, &value))) {
            return core::Error{negative ? "number too small to fit in target type"
                                        : "number too large to fit in target type"};
        }
    }
    return value;
}

core::Result<std::optional<std::int64_t>> read_last_activity() {
    auto dir = get_config_dir();
    if (!dir) return dir.take_error();
    const auto file = *dir / kLastActivityFileName;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::optional<std::int64_t>{};

    std::ifstream in(file, std::ios::binary);
    if (!in) return core::Error{std::strerror(errno)};
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();

    const std::string_view trimmed = core::trim(text);

    auto parsed = parse_int64_strict(trimmed);
    if (!parsed) return core::Error{"Failed to parse last activity timestamp: " + parsed.error()};
    std::int64_t value = *parsed;
    if (value < kMillisThreshold) {
        std::int64_t millis = 0;
        if (__builtin_mul_overflow(value, std::int64_t{1000}, &millis)) {
            return core::Error{"Failed to parse last activity timestamp: number too small to fit in target type"};
        }
        value = millis;
    }
    return std::optional<std::int64_t>{value};
}

std::string database_path_from_url(std::string_view url) {
    if (!url.starts_with(kSqliteUrlPrefix)) return std::string(url);
    std::string path;
    for (std::size_t at = 0; at < url.size();) {
        if (url.substr(at).starts_with(kSqliteUrlPrefix)) {
            at += kSqliteUrlPrefix.size();
        } else {
            path.push_back(url[at++]);
        }
    }
    return path;
}

}  // namespace vexarin::core
