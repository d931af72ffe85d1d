#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/config_dir.hpp"
#include "core/file_replace.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "solana/wipe.hpp"

#include <fmt/format.h>

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::config"};

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

struct FixedKey {
    const char* key;
    const char* fallback;  // nullptr: formed at run time (DATABASE_URL)
};

// The basic keys in file order, with their defaults.
constexpr std::array<FixedKey, 17> kFixedKeys{{
    {"WEBSOCKET_URL", "wss://stream.pumpapi.io/"},
    {"PUMPAPI_BASE_URL", "https://api.pumpapi.io"},
    {"SOLANA_RPC_URL", "https://api.mainnet-beta.solana.com"},
    {"SOLANA_WS_URL", "wss://api.mainnet-beta.solana.com"},
    {"HELIUS_RPC_URL", ""},
    {"QUICKNODE_RPC_URL", ""},
    {"DATABASE_URL", nullptr},
    {"DEFAULT_SLIPPAGE", "1"},
    {"DEFAULT_PRIORITY_FEE", "0.00005"},
    {"DEFAULT_TRADING_MODE", "local"},
    {"BIRDEYE_API_KEY", "your_birdeye_api_key_here"},
    {"JUPITER_API_URL", "https://quote-api.jup.ag/v6"},
    {"MIN_TRANSACTIONS", "50"},
    {"MIN_TOKEN_AGE_HOURS", "12"},
    {"MAX_RETENTION_HOURS", "48"},
    {"MAX_TOKENS_STORED", "500"},
    {"METADATA_FETCH_TIMEOUT_SECONDS", "3"},
}};

bool has_line_break_or_nul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Every settings file (and its backup) is the user's alone: it holds keys.
constexpr mode_t kSettingsFileMode = 0600;

core::Status replace_file_atomically(const std::filesystem::path& file, const std::string& content) {
    return core::replace_file_atomically(file, content, kSettingsFileMode);
}

// The settings that hold wallet key material: the encrypted record and a
// legacy plain key. They live in settings.conf alone, never in a backup or a
// file left behind by a write.
constexpr std::array<const char*, 2> kKeyMaterialKeys{"SOLANA_PRIVATE_KEY_ENCRYPTED", kLegacyKeyName};

bool is_key_material(std::string_view key) {
    for (const char* k : kKeyMaterialKeys) {
        if (key == k) return true;
    }
    return false;
}

// A KEY=VALUE line (as the parser reads it) whose key is key material.
bool is_key_material_line(std::string_view line) {
    line = core::trim(line);
    if (line.empty() || line.front() == '#') return false;
    const auto eq = line.find('=');
    return eq != std::string_view::npos && is_key_material(core::trim(line.substr(0, eq)));
}

// The content with every key material line left out; everything else as it was.
std::string without_key_lines(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    while (!content.empty()) {
        const auto nl = content.find('\n');
        const std::string_view line = content.substr(0, nl == std::string_view::npos ? content.size() : nl + 1);
        content.remove_prefix(line.size());
        if (!is_key_material_line(line)) out += line;
    }
    return out;
}

// The map without its key material, for comparing what else a change touched.
SettingsMap without_key_material(SettingsMap map) {
    for (const char* key : kKeyMaterialKeys) {
        if (auto it = map.find(key); it != map.end()) {
            solana::wipe(it->second);
            map.erase(it);
        }
    }
    return map;
}

// The rest of an open file, read straight into one buffer (no stream
// buffer keeps a copy of it); a buffer outgrown on the way is wiped before it
// goes. The file holds wallet key material, so every copy is one to wipe.
core::Result<std::string> read_open_file(int fd, std::size_t size_hint) {
    std::string content(size_hint + 1, '\0');  // one byte more: the end shows in the first pass
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            std::string bigger(content.size() * 2, '\0');
            std::memcpy(bigger.data(), content.data(), used);
            solana::wipe(content);
            content.swap(bigger);
        }
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string e = std::strerror(errno);
            solana::wipe(content);
            return core::Error{e};
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);  // shorter: the buffer stays, and so the wipe reaches it all
    return content;
}

core::Result<std::string> read_file_at(const std::filesystem::path& file, std::size_t size_hint) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::Error{std::strerror(errno)};
    auto content = read_open_file(fd, size_hint);
    ::close(fd);
    return content;
}

// The whole file, or nothing when it does not exist.
core::Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return core::Error{std::strerror(errno)};
    }
    auto content = read_file_at(file, static_cast<std::size_t>(st.st_size));
    if (!content) return content.take_error();
    return std::optional<std::string>(std::move(*content));
}

// The current file as settings.conf.bak beside it (0600), its key material
// lines left out; nothing when there is no file yet.
core::Status copy_settings_to_backup() {
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();
    auto content = read_whole_file(*dir / core::kSettingsFileName);
    if (!content) return content.take_error();
    if (!*content) return core::Status::success();
    const std::string kept = without_key_lines(**content);
    solana::wipe(**content);
    return replace_file_atomically(*dir / kSettingsBackupFileName, kept);
}

// A temporary file of replace_file_atomically: ".settings.conf." and the six
// characters mkstemp put in place of its X's.
bool is_settings_temporary(const std::string& name) {
    constexpr std::string_view prefix = ".settings.conf.";
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// Overwrites a regular file's bytes with zeros, then removes it. A link is
// removed without being followed.
void zero_and_remove(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            static const std::array<char, 4096> zeros{};
            for (off_t left = st.st_size; left > 0;) {
                const ssize_t n = ::write(fd, zeros.data(), std::min<off_t>(left, zeros.size()));
                if (n <= 0) break;
                left -= n;
            }
            ::fsync(fd);
        }
        ::close(fd);
    }
    ::unlink(file.c_str());
}

// After every update: a backup keeps no key material line (one written by an
// older build may have), and no temporary file of an interrupted write is
// left with a copy of the settings. Runs under the settings lock, so no
// write of this process is under way. Failures are logged, never fatal: the
// save itself has succeeded.
void scrub_key_material_copies(const std::filesystem::path& dir) {
    const auto backup = dir / kSettingsBackupFileName;
    if (auto content = read_whole_file(backup); !content) {
        LOG.warn("⚠️ [CONFIG] Settings backup cannot be read to clear its wallet key lines: {}", content.error());
    } else if (*content) {
        const std::string kept = without_key_lines(**content);
        if (kept.size() != (*content)->size()) {
            if (auto w = replace_file_atomically(backup, kept); !w) {
                LOG.warn("⚠️ [CONFIG] Wallet key lines could not be cleared from the settings backup: {}", w.error());
                zero_and_remove(backup);
            }
        }
        solana::wipe(**content);
    }
    // Never throws: a listing that fails part way leaves the rest for the next update.
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_settings_temporary(it->path().filename().string())) leftovers.push_back(it->path());
    }
    for (const auto& file : leftovers) zero_and_remove(file);
}

}  // namespace

std::string default_database_path() {
    if (auto dir = core::get_config_dir()) return (*dir / core::kDatabaseFileName).string();
    return "./vexarin.db";
}

SettingsMap get_default_config() {
    SettingsMap map;
    for (const auto& k : kFixedKeys) {
        map[k.key] = k.fallback ? k.fallback : "sqlite:" + default_database_path();
    }
    return map;
}

namespace {

// Calls `each(key, value, line_number)` for every KEY=VALUE line, in file
// order, lines counted from 1; comments, blank lines and lines without '='
// are skipped. Key and value are trimmed.
template <typename Each>
void for_each_setting_line(std::string_view content, Each&& each) {
    std::size_t number = 0;
    while (!content.empty()) {
        ++number;
        const auto nl = content.find('\n');
        std::string_view line = core::trim(content.substr(0, nl));
        content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        each(core::trim(line.substr(0, eq)), core::trim(line.substr(eq + 1)), number);
    }
}

}  // namespace

SettingsMap parse_settings(std::string_view content) {
    SettingsMap map;
    for_each_setting_line(content, [&](std::string_view key, std::string_view value, std::size_t) {
        map[std::string(key)] = std::string(value);
    });
    return map;
}

core::Result<std::string> render_settings(const SettingsMap& map) {
    std::string out;
    std::optional<std::string> bad_key;
    auto kv = [&](const std::string& key, const std::string& value) {
        if (has_line_break_or_nul(key) || has_line_break_or_nul(value)) {
            if (!bad_key) bad_key = key;
            return;
        }
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    auto fixed = [&](std::size_t index) {
        const auto& k = kFixedKeys[index];
        if (auto it = map.find(k.key); it != map.end()) {
            kv(k.key, it->second);
        } else {
            kv(k.key, k.fallback ? k.fallback : "sqlite:" + default_database_path());
        }
    };
    auto optional_kv = [&](const char* key) {
        if (auto it = map.find(key); it != map.end()) kv(key, it->second);
    };
    auto line = [&](std::string_view text) {
        out += text;
        out += '\n';
    };

    line("# Vexarin V2 Configuration");
    for (std::size_t i = 0; i < 4; ++i) fixed(i);
    line("");
    fixed(4);
    fixed(5);
    line("");
    // Written by the first-run setup's last step only, with its mark: a
    // save before it (a wallet key, an RPC address) names no database, so the
    // setup reads as not done until that step has run (app/setup_commands.hpp).
    if (map.count(kFixedKeys[6].key) || map.count(kSetupCompleteSetting)) {
        line("# Database Configuration");
        optional_kv(kFixedKeys[6].key);
        optional_kv(kSetupCompleteSetting);
        line("");
    }
    line("# Trading Configuration");
    for (std::size_t i = 7; i < 12; ++i) fixed(i);
    line("");
    line("# Data Retention Settings");
    for (std::size_t i = 12; i < 16; ++i) fixed(i);
    line("");
    line("# HTTP Settings");
    fixed(16);
    line("");

    if (map.count("SOLANA_PRIVATE_KEY")) {
        line("# WARNING: Legacy private key detected but not saved for security");
        line("# Please migrate to encrypted storage using save_encrypted_private_key");
    }
    if (map.count("SOLANA_PRIVATE_KEY_ENCRYPTED")) {
        line("# Encrypted Private Key");
        optional_kv("SOLANA_PRIVATE_KEY_ENCRYPTED");
    }
    optional_kv("ENCRYPTION_ENABLED");
    optional_kv("SOLANA_PUBLIC_KEY");
    optional_kv(kSetupKeyPendingSetting);
    // Kept only when the user wrote it: the pepper of old-layout key records.
    optional_kv("WALLET_LEGACY_PEPPER");
    const bool has_token = map.count("TELEGRAM_BOT_TOKEN") > 0;
    if (has_token || map.count("TELEGRAM_CHAT_ID") || map.count("TELEGRAM_API_URL") ||
        map.count("TELEGRAM_TOKEN_PAGE_HOST")) {
        line("");
        line("# Telegram Notifications");
    }
    optional_kv("TELEGRAM_BOT_TOKEN");
    optional_kv("TELEGRAM_CHAT_ID");
    // Kept only when the user wrote them: the Bot API's base address and the
    // host the trade notice links token pages to.
    optional_kv("TELEGRAM_API_URL");
    optional_kv("TELEGRAM_TOKEN_PAGE_HOST");
    // Kept only when the user wrote them: the token metadata (getAsset)
    // addresses, which win over the environment's.
    bool metadata_header = false;
    for (const char* key : {"HELIUS_URL", "QUICKNODE_URL"}) {
        if (!map.count(key)) continue;
        if (!metadata_header) {
            line("");
            line("# Token Metadata");
            metadata_header = true;
        }
        optional_kv(key);
    }
    // Kept only when the user wrote it: the provider's mainnet endpoint that
    // priority-fee estimates go to (fees::DEFAULT_HELIUS_MAINNET_URL when absent).
    if (map.count("HELIUS_MAINNET_URL")) {
        line("");
        line("# Fee Estimation");
        optional_kv("HELIUS_MAINNET_URL");
    }
    // Kept only when the user wrote them (an empty key turns that time service
    // off; the source lists replace the built-in time servers).
    static constexpr const char* kTimeKeys[] = {"TIMEZONEDB_API_KEY", "TIME_SYNC_NTP_SERVERS", "TIME_SYNC_HTTP_URLS",
                                                "TIME_SYNC_CONNECTIVITY_URLS"};
    bool time_header = false;
    for (const char* key : kTimeKeys) {
        if (!map.count(key)) continue;
        if (!time_header) {
            line("");
            line("# Time Synchronisation");
            time_header = true;
        }
        optional_kv(key);
    }
    // Kept only when the user wrote them: the AI services' base addresses.
    bool ai_header = false;
    for (const char* key : {"AI_ANTHROPIC_URL", "AI_OPENAI_URL", "AI_GEMINI_URL"}) {
        if (!map.count(key)) continue;
        if (!ai_header) {
            line("");
            line("# AI Services");
            ai_header = true;
        }
        optional_kv(key);
    }
    // Kept only when the user wrote it (empty turns the price stream off).
    if (map.count("SOL_USD_STREAM_URL")) {
        line("");
        line("# SOL/USD Price Stream");
        optional_kv("SOL_USD_STREAM_URL");
    }

    if (bad_key) {
        return core::Error{fmt::format("Invalid value for setting {}: line breaks and NUL characters are not allowed",
                                       core::trim(*bad_key).substr(0, 64))};
    }
    return out;
}

namespace {

// A settings file that exists but cannot be read is reported at Error level
// with its reason: the agent then runs on defaults, and nothing may save over it.
core::Error unreadable_settings(const std::filesystem::path& file, const std::string& reason) {
    LOG.error("❌ [CONFIG] Settings file {} cannot be read: {} - running on defaults, the file is left as it is",
              core::debug_quoted(file.string()), reason);
    return core::Error{"Failed to read config file: " + reason};
}

}  // namespace

namespace {

// The keys set on more than one line, each with its line numbers (from 1).
std::map<std::string, std::vector<std::size_t>> keys_set_twice(std::string_view content) {
    std::map<std::string, std::vector<std::size_t>> lines_of;
    for_each_setting_line(content, [&](std::string_view key, std::string_view, std::size_t number) {
        lines_of[std::string(key)].push_back(number);
    });
    std::erase_if(lines_of, [](const auto& entry) { return entry.second.size() < 2; });
    return lines_of;
}

std::string line_list(const std::vector<std::size_t>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += i + 1 == lines.size() ? " and " : ", ";
        out += std::to_string(lines[i]);
    }
    return out;
}

// A key written twice is read from its last line, which the user may not
// expect (lines appended by hand): each such warning is logged once per
// process, never with the values.
void warn_about_keys_set_twice(const std::filesystem::path& file, std::string_view content) {
    struct Said {
        std::mutex mutex;
        std::set<std::string> texts;
    };
    Said& said = core::state<Said>();
    for (const auto& [key, lines] : keys_set_twice(content)) {
        const std::string name = core::debug_quoted(std::string_view(key).substr(0, 64));
        std::string text = fmt::format("⚠️ [CONFIG] {} sets {} on lines {}: only the last (line {}) is used",
                                       core::debug_quoted(file.string()), name, line_list(lines), lines.back());
        {
            std::lock_guard lock(said.mutex);
            if (!said.texts.insert(text).second) continue;
        }
        LOG.warn("{}", text);
    }
}

core::Result<SettingsMap> load_settings_file(bool with_legacy_key) {
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();
    const auto file = *dir / core::kSettingsFileName;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Only a missing file means "no settings yet".
        if (errno == ENOENT) return SettingsMap{};
        return unreadable_settings(file, std::strerror(errno));
    }
    auto content = read_file_at(file, static_cast<std::size_t>(st.st_size));
    if (!content) return unreadable_settings(file, content.error());
    if (!core::is_valid_utf8(*content)) {
        solana::wipe(*content);
        return unreadable_settings(file, "stream did not contain valid UTF-8");
    }
    SettingsMap map = parse_settings(*content);
    warn_about_keys_set_twice(file, *content);
    solana::wipe(*content);
    if (!with_legacy_key) {
        if (auto legacy = map.find(kLegacyKeyName); legacy != map.end()) solana::wipe(legacy->second);
    }
    return map;
}

}  // namespace

core::Result<SettingsMap> load_config_from_file() { return load_settings_file(false); }

core::Result<SettingsMap> load_config_with_legacy_key() { return load_settings_file(true); }

core::Status save_config_to_file(const SettingsMap& map) {
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();
    const auto file = *dir / core::kSettingsFileName;
    // A file in place that cannot be read may hold the wallet key: never replaced.
    if (auto current = load_config_from_file(); !current) {
        return core::Status::failure("Failed to write config file: the settings file in place cannot be read ("
                                     + current.error() + ")");
    }
    if (auto made = core::create_private_directories(file.parent_path()); !made) {
        return core::Status::failure("Failed to create config directory: " + made.error());
    }
    auto content = render_settings(map);
    if (!content) return content.take_error();
    if (auto w = replace_file_atomically(file, *content); !w) {
        return core::Status::failure("Failed to write config file: " + w.error());
    }
    return core::Status::success();
}

namespace {

// A save under the settings lock, then the scrub of key material copies.
core::Status save_and_scrub(const SettingsMap& map) {
    if (auto saved = save_config_to_file(map); !saved) return saved;
    if (auto dir = core::get_config_dir()) scrub_key_material_copies(*dir);
    return core::Status::success();
}

}  // namespace

core::Status update_settings(const std::function<core::Status(SettingsMap&)>& change) {
    std::lock_guard lock(settings_mutex());
    auto map = load_config_from_file();
    if (!map) return map.take_error();
    if (auto changed = change(*map); !changed) return changed;
    return save_and_scrub(*map);
}

core::Status update_settings_keeping_backup(const std::function<core::Status(SettingsMap&)>& change) {
    std::lock_guard lock(settings_mutex());
    auto map = load_config_from_file();
    if (!map) return map.take_error();
    const SettingsMap before = without_key_material(*map);
    if (auto changed = change(*map); !changed) return changed;
    // A change of the wallet key alone needs no backup: the backup never
    // holds the key anyway.
    if (without_key_material(*map) != before) {
        if (auto kept = copy_settings_to_backup(); !kept) {
            return core::Status::failure("Failed to keep a backup of the settings file: " + kept.error());
        }
    }
    return save_and_scrub(*map);
}

core::Result<std::optional<std::string>> settings_file_snapshot() {
    std::lock_guard lock(settings_mutex());
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();
    auto content = read_whole_file(*dir / core::kSettingsFileName);
    if (!content) return core::Error{"Failed to read config file: " + content.error()};
    return content;
}

core::Status restore_settings_file(const std::optional<std::string>& snapshot, const std::optional<std::string>& left) {
    std::lock_guard lock(settings_mutex());
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();
    const auto file = *dir / core::kSettingsFileName;
    auto now = read_whole_file(file);
    if (!now) return core::Status::failure("Failed to read config file: " + now.error());
    const bool unchanged = *now == left;
    if (*now) solana::wipe(**now);
    if (!unchanged) return core::Status::failure("the settings file changed meanwhile");
    if (!snapshot) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            return core::Status::failure("Failed to remove config file: " + std::string(std::strerror(errno)));
        }
        return core::Status::success();
    }
    if (auto w = replace_file_atomically(file, *snapshot); !w) {
        return core::Status::failure("Failed to write config file: " + w.error());
    }
    return core::Status::success();
}

}  // namespace vexarin::app
