#include "app/setup_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <tuple>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app_creation.hpp"
#include "app/creation_lock.hpp"
#include "app/own_files.hpp"
#include "app/rpc_url_rule.hpp"
#include "app/runtime_env.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/wallet_wiring.hpp"
#include "core/blocking_pool.hpp"
#include "core/config_dir.hpp"
#include "core/json_args.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database/database.hpp"
#include "database/file_check.hpp"
#include "database_pool/pool.hpp"
#include "net/peer_text.hpp"
#include "shell/capability.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"
#include "solana/wipe.hpp"
#include "wallet/key_cipher.hpp"
#include "wallet/key_jobs.hpp"
#include "wallet/public_key.hpp"

namespace vexarin::app {
namespace {

namespace fs = std::filesystem;
using core::Result;
using core::Task;

const core::Logger LOG{"vexarin::app::setup_commands"};

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr const char* kInvalidPath = "Invalid database path";

// The connection keys the setup writes with their defaults.
constexpr std::array<const char*, 4> kSetupDefaultKeys{"SOLANA_RPC_URL", "SOLANA_WS_URL", "BIRDEYE_API_KEY",
                                                       "JUPITER_API_URL"};

bool is_blank(std::string_view s) { return core::trim(s).empty(); }

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A database path that names one of the agent's other files.
core::Error own_file_refusal(const fs::path& database, const std::string& role) {
    return core::Error{fmt::format("{}: {} is {}, which cannot be the database: choose another file", kInvalidPath,
                                   database.string(), role)};
}

// Settings that name one of the agent's other files as the database: said,
// and the setup offered again, to choose a file of its own.
bool names_own_file(const fs::path& database) {
    auto role = own_file_role(database);
    if (!role) return false;
    LOG.warn("⚠️ [SETUP] The database the settings name, {}, is {}: it is not opened - the setup is offered again",
             core::debug_quoted(database.string()), *role);
    return true;
}

// The RPC URLs carry their provider's key: the page gets them masked
// (net::masked_url) and may hand the mask back unchanged.
bool shows_mask(std::string_view url) { return url.find(net::kMaskDots) != std::string_view::npos; }

// The URL a form gave: the stored one when the form handed back the stored
// URL's mask unchanged; refused when it holds the mask otherwise (the page
// never had the key it hides).
Result<std::string> unmasked_rpc_url(std::string_view label, const std::string& given, const SettingsMap& map,
                                     std::string_view key) {
    if (!shows_mask(given)) return given;
    if (auto stored = map.find(std::string(key)); stored != map.end() && !stored->second.empty() &&
                                                  net::masked_url(stored->second) == given) {
        return stored->second;
    }
    return Result<std::string>::failure(fmt::format(
        "{} RPC URL still shows the saved key hidden ({}): type the whole URL with its key", label, net::kMaskDots));
}

// ---------------------------------------------------------------- commands

Result<std::string> default_database_path_for_setup() {
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();
    return (*dir / core::kDatabaseFileName).string();
}

// Wipes and drops the wallet key lines of a settings map.
void drop_stored_key(SettingsMap& map) {
    for (const char* key : {wallet::kEncryptedKeySetting, wallet::kEncryptionEnabledSetting, wallet::kPublicKeySetting}) {
        if (auto it = map.find(key); it != map.end()) {
            solana::wipe(it->second);
            map.erase(it);
        }
    }
}

// The settings file the setup writes, its last write: every key `old` held (a
// feed or time server address written before the setup, the stored wallet
// key), the connection defaults where `old` named none, the database URL, the
// Helius URL when given, and the mark that the setup is done. A key this
// setup stored is the wallet's from now on; one an earlier, unfinished setup
// left (this one stored none) goes: that setup answered that it stored nothing.
SettingsMap setup_settings(const SettingsMap& old, const fs::path& database,
                           const std::optional<std::string>& helius_rpc_url, bool stored_key) {
    const SettingsMap defaults = get_default_config();
    SettingsMap fresh = old;
    if (auto pending = fresh.find(kSetupKeyPendingSetting); pending != fresh.end()) {
        fresh.erase(pending);
        if (!stored_key) {
            drop_stored_key(fresh);
            LOG.info("↩️ [SETUP] The wallet key an unfinished setup stored was removed");
        }
    }
    fresh["DATABASE_URL"] = std::string(kSqlitePrefix) + database.string();
    for (const char* key : kSetupDefaultKeys) fresh.try_emplace(key, defaults.at(key));
    if (helius_rpc_url && !helius_rpc_url->empty()) fresh[std::string(kHeliusRpcUrl)] = *helius_rpc_url;
    fresh[kSetupCompleteSetting] = "true";
    return fresh;
}

// How creating the database went, and the file it made, when it made one
// (also when a later step failed).
struct CreatedDatabase {
    core::Status status;
    std::optional<core::FileIdentity> built;
};

// Creates the file and the whole schema on the blocking pool, then closes the
// connection. Not a coroutine itself: the lambda lives in the returned task.
Task<CreatedDatabase> create_database_file(fs::path path) {
    return core::blocking_pool().run([path = std::move(path)] {
        CreatedDatabase created;
        created.status = database::Database::set_up_file(path, created.built);
        return created;
    });
}

// The read-only look at the chosen file (database/file_check.hpp), on the
// blocking pool.
Task<core::Status> check_database_path(fs::path path) {
    return core::blocking_pool().run([path = std::move(path)] { return database::check_database_file(path); });
}

bool stores_key(const SetupConfig& config) { return config.private_key && !is_blank(*config.private_key); }

// What storing the key will refuse, learnt before anything is written: the
// key's form and halves, the password's presence and length. A wrong current
// password over a stored key is refused by the store itself, the first write,
// so nothing is written then either.
core::Status check_setup_key(const SetupConfig& config) {
    if (!stores_key(config)) return core::Status::success();
    if (!config.password) {
        return core::Status::failure(
            "A password is required to store the private key: it is kept encrypted under that password");
    }
    if (auto usable = wallet::check_private_key_to_store(*config.private_key); !usable) {
        return core::Status::failure("Failed to save encrypted private key: " + usable.error());
    }
    if (wallet::count_code_points(*config.password) < wallet::kMinPasswordChars) {
        return core::Status::failure(
            "Failed to save encrypted private key: Failed to encrypt private key: Password must be at least 8 characters");
    }
    return core::Status::success();
}

// The key storage a setup stores its key through: each save also marks the
// key as a setup's that has not run to its end (the mark goes with the
// setup's last write), and a key so marked is replaced without its password.
// A setup cut short after its key (a crash, or a failed write whose undo
// could not write either) so leaves a key that only the wizard's next run
// replaces; a key stored any other way needs its password as always.
wallet::KeyStorage setup_key_storage(const wallet::KeyStorage& storage) {
    wallet::KeyStorage marked = storage;
    marked.settings.update = [update = storage.settings.update](
                                 const std::function<core::Status(wallet::SettingsMap&)>& change) {
        return update([&](wallet::SettingsMap& map) {
            if (auto pending = map.find(kSetupKeyPendingSetting); pending != map.end()) {
                map.erase(pending);
                drop_stored_key(map);
            }
            auto changed = change(map);
            if (changed) map[kSetupKeyPendingSetting] = "true";
            return changed;
        });
    };
    return marked;
}

// A key given to the setup is stored encrypted, never as a plain setting.
Task<core::Status> store_setup_key(SetupConfig& config, const SetupServices& services) {
    if (!config.private_key) co_return core::Status::success();
    if (is_blank(*config.private_key)) {
        LOG.warn("Legacy private key detected in setup config - skipping for security. Use encrypted storage instead.");
        co_return core::Status::success();
    }
    auto task = wallet::save_key_job(setup_key_storage(services.key_storage), wallet::take_secret(*config.private_key),
                                     wallet::take_secret(*config.password), std::nullopt);
    auto saved = co_await std::move(task);
    if (!saved) co_return core::Status::failure("Failed to save encrypted private key: " + saved.error());
    co_return core::Status::success();
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea;
    std::error_code eb;
    const fs::path ca = fs::weakly_canonical(a, ea);
    const fs::path cb = fs::weakly_canonical(b, eb);
    if (ea || eb) return a.lexically_normal() == b.lexically_normal();
    return ca == cb;
}

// A file or folder the setup made, known by its identity.
struct MadeEntry {
    fs::path path;
    core::FileIdentity identity;
};

// Whether `entry` still stands at its name: what was put there since (a
// backup the user restored, another program's file), whoever made it, is not
// the setup's.
bool still_there(const MadeEntry& entry) { return core::identity_of(entry.path) == entry.identity; }

// What the writes of a setup changed, put back when a later write fails: the
// settings file as it was before the key was stored, byte for byte, and the
// folders and the database file the setup created, each only while it is
// still the one the setup made. The snapshots may hold key material and are
// wiped.
class SetupUndo {
public:
    SetupUndo() = default;
    SetupUndo(const SetupUndo&) = delete;
    SetupUndo& operator=(const SetupUndo&) = delete;
    ~SetupUndo() {
        wipe(before_);
        wipe(left_);
    }

    // Before the key is stored.
    core::Status keep_settings() {
        auto before = settings_file_snapshot();
        if (!before) return before.take_error();
        before_ = std::move(*before);
        return core::Status::success();
    }
    // Right after: the file the undo expects to find.
    core::Status key_stored() {
        auto left = settings_file_snapshot();
        if (!left) return left.take_error();
        left_ = std::move(*left);
        settings_changed_ = true;
        return core::Status::success();
    }
    void directory_made(MadeEntry dir) { directories_.push_back(std::move(dir)); }
    void database_created(MadeEntry file) { database_ = std::move(file); }

    // Everything recorded, newest first; failures are logged, never hidden
    // behind the failure that called for the undo.
    void run() {
        if (database_) remove_database(*database_);
        // Innermost first: each folder is empty once the ones inside it went.
        for (auto dir = directories_.rbegin(); dir != directories_.rend(); ++dir) {
            if (!still_there(*dir)) {
                LOG.warn("⚠️ [SETUP] {} is no longer the folder the failed setup created: it is kept as it is",
                         dir->path.string());
                continue;
            }
            if (::rmdir(dir->path.c_str()) != 0 && errno != ENOENT) {
                LOG.warn("⚠️ [SETUP] The folder {} the failed setup created stays: {}", dir->path.string(),
                         std::strerror(errno));
            }
        }
        if (settings_changed_) {
            if (auto restored = restore_settings_file(before_, left_); !restored) {
                LOG.error("❌ [SETUP] The wallet key the failed setup stored could not be taken back: {}",
                          restored.error());
            } else {
                LOG.info("↩️ [SETUP] The wallet key the failed setup stored was taken back");
            }
        }
    }

private:
    // The database the setup created, with the log, index and journal beside
    // it (which then can only be its own), the file itself last: while the
    // file is still the setup's. One put at its name since stays, side files
    // and all, whoever made it and whatever it holds.
    static void remove_database(const MadeEntry& database) {
        const std::string name = database.path.string();
        for (const std::string& file : {name + "-wal", name + "-shm", name + "-journal", name}) {
            if (!still_there(database)) {
                LOG.warn("⚠️ [SETUP] {} is no longer the database the failed setup created: it is kept as it is",
                         name);
                return;
            }
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
                LOG.error("❌ [SETUP] The database file {} the failed setup created stays: {}", file,
                          std::strerror(errno));
            }
        }
    }
    static void wipe(std::optional<std::string>& text) {
        if (text) solana::wipe(*text);
    }

    std::optional<std::string> before_;
    std::optional<std::string> left_;
    bool settings_changed_ = false;
    std::vector<MadeEntry> directories_;  // outermost first
    std::optional<MadeEntry> database_;
};

// The writes of a setup, in an order in which each one that fails finds the
// ones before it recorded in `undo`: the key (whose store refuses a wrong
// current password before it writes), the database folder and file, the
// settings file last. That last write is the one point at which the setup
// becomes done (SETUP_COMPLETE and DATABASE_URL, in one atomic replacement
// of the file): cut short anywhere before it, even with an undo that cannot
// write, the setup is still to do and its next run starts afresh.
Task<core::Status> write_setup_steps(SetupConfig& config, const SetupServices& services, const fs::path& database,
                                     SetupUndo& undo) {
    // Learnt before the store takes (and wipes) the key text.
    const bool storing_key = stores_key(config);
    if (storing_key) {
        if (auto kept = undo.keep_settings(); !kept) co_return kept;
        auto storing = store_setup_key(config, services);
        auto key_stored = co_await std::move(storing);
        if (!key_stored) co_return key_stored;
        if (auto noted = undo.key_stored(); !noted) co_return noted;
    } else {
        auto skipping = store_setup_key(config, services);  // the blank key's warning
        auto skipped = co_await std::move(skipping);
        if (!skipped) co_return skipped;
    }
    const fs::path parent = database.parent_path();
    if (!path_exists(parent)) {
        std::vector<std::pair<fs::path, core::FileIdentity>> made_dirs;
        auto made = core::create_private_directories(parent, &made_dirs);
        for (auto& [dir, identity] : made_dirs) undo.directory_made({std::move(dir), identity});
        if (!made) co_return core::Status::failure("Failed to create database directory: " + made.error());
    }
    // An empty file that stood at the path is replaced by the new database,
    // which then stays when a later write fails (the empty file is gone).
    const bool path_was_free = !path_exists(database);
    auto creating = create_database_file(database);
    CreatedDatabase created = co_await std::move(creating);
    if (path_was_free && created.built) undo.database_created({database, *created.built});
    if (!created.status) co_return core::Status::failure("Failed to initialize database: " + created.status.error());

    auto written = update_settings_keeping_backup([&](SettingsMap& map) {
        map = setup_settings(map, database, config.helius_rpc_url, storing_key);
        return core::Status::success();
    });
    if (!written) co_return written;
    if (config.helius_rpc_url && !config.helius_rpc_url->empty()) {
        // The file took the value, so it holds no NUL and the copy cannot be refused.
        (void)set_rpc_url(kHeliusRpcUrl, *config.helius_rpc_url);
    }
    co_return core::Status::success();
}

// Everything setup_application changes on disk, under the creation lock:
// no application object can be created meanwhile on the file the settings
// named before. Whatever can be learnt without writing is checked first (an
// object already running on another file, the settings file readable, the
// chosen path able to be a database); a write that fails after others undoes
// them, so a failed setup leaves the key, the settings and check_setup_needed
// as they were and the wizard can be run again.
Task<core::Status> write_setup(SetupConfig& config, const SetupServices& services, const fs::path& database) {
    if (auto running = services.open_database ? services.open_database() : std::nullopt;
        running && !same_file(*running, database)) {
        co_return core::Status::failure(fmt::format(
            "Vexarin is already running on the database {}: it cannot switch to {} while it runs", running->string(),
            database.string()));
    }
    auto readable = load_config_from_file();
    if (!readable) co_return core::Status(readable.take_error());
    // The page shows the stored Helius URL masked and may hand the mask back:
    // it stands for the stored URL, never for the dots themselves.
    if (config.helius_rpc_url && !config.helius_rpc_url->empty()) {
        auto url = unmasked_rpc_url("Helius", *config.helius_rpc_url, *readable, kHeliusRpcUrl);
        if (!url) co_return core::Status(url.take_error());
        *config.helius_rpc_url = std::move(*url);
    }
    auto checking = check_database_path(database);
    auto checked = co_await std::move(checking);
    if (!checked) co_return core::Status::failure("Failed to initialize database: " + checked.error());

    SetupUndo undo;
    auto writing = write_setup_steps(config, services, database, undo);
    auto written = co_await std::move(writing);
    if (!written) undo.run();
    co_return written;
}

Task<Result<std::string>> setup_application(SetupConfig config, SetupServices services) {
    auto database = resolve_setup_database_path(config.db_path);
    if (!database) co_return database.take_error();
    if (auto role = own_file_role(*database)) co_return own_file_refusal(*database, *role);
    // Checked before the key is stored: a refused setup leaves everything as
    // it was. A mask is checked once it is the stored URL again (write_setup).
    if (config.helius_rpc_url && !config.helius_rpc_url->empty() && !shows_mask(*config.helius_rpc_url)) {
        if (auto problem = rpc_url_problem("Helius", *config.helius_rpc_url)) co_return core::Error{*problem};
    }
    if (auto key = check_setup_key(config); !key) co_return key.take_error();
    // The object started below runs on the settings as they stood before the
    // setup, with the chosen database: which file the agent writes changes at
    // once, the rest of the fresh settings file at the next start.
    AppConfig start_config = AppConfig::from_env();
    start_config.database_url = database->string();
    {
        auto creating = co_await app_creation_lock().try_lock_for(APP_CREATION_WAIT, *services.clock);
        if (!creating) co_return core::Error{std::string(APP_LOCK_TIMEOUT)};
        auto written = co_await write_setup(config, services, *database);
        if (!written) co_return written.take_error();
    }
    // Answered only once the object runs on the chosen file: the page that
    // follows loads its radar from it.
    if (services.start_application) {
        auto started = co_await services.start_application(std::move(start_config));
        if (!started) co_return Result<std::string>::failure("Failed to start the application: " + started.error());
    }
    co_return std::string("Application setup completed successfully");
}

Result<core::OrderedJson> get_current_config() {
    auto map = load_config_with_legacy_key();
    if (!map) return map.take_error();
    // A legacy plain key is only looked at, in place, and wiped at once.
    bool has_legacy_key = false;
    if (auto legacy = map->find(kLegacyKeyName); legacy != map->end()) {
        has_legacy_key = !is_blank(legacy->second);
        solana::wipe(legacy->second);
    }
    // Only the RPC URLs reach the environment (metadata fetching reads them there).
    for (std::string_view name : {kHeliusRpcUrl, kQuicknodeRpcUrl}) {
        if (auto it = map->find(std::string(name)); it != map->end()) (void)set_rpc_url(name, it->second);
    }
    auto dir = core::get_config_dir();
    if (!dir) return dir.take_error();

    auto value_of = [&](const char* key) -> std::optional<std::string> {
        if (auto it = map->find(key); it != map->end()) return it->second;
        return std::nullopt;
    };
    const std::string url = core::database_path_from_url(
        value_of("DATABASE_URL").value_or(std::string(kSqlitePrefix) + (*dir / core::kDatabaseFileName).string()));
    auto present = [&](const char* key) {
        auto value = value_of(key);
        return value.has_value() && !is_blank(*value);
    };
    core::OrderedJson status = core::OrderedJson::object();
    status["db_path"] = url;
    status["has_encrypted_key"] = present("SOLANA_PRIVATE_KEY_ENCRYPTED");
    status["has_legacy_key"] = has_legacy_key;
    // The URLs hold their provider's key: the page sees them masked only.
    status["helius_rpc"] = net::masked_url(value_of("HELIUS_RPC_URL").value_or(""));
    status["quicknode_rpc"] = net::masked_url(value_of("QUICKNODE_RPC_URL").value_or(""));
    return status;
}

Result<std::string> get_config_directory_path() {
    auto dir = core::get_config_dir();
    if (!dir) return Result<std::string>::failure("Failed to get config directory: " + dir.error());
    return dir->string();
}

Result<core::Json> open_config_directory() {
    auto dir = core::get_config_dir();
    if (!dir) return Result<core::Json>::failure("Failed to get config directory: " + dir.error());
    if (!path_exists(*dir)) {
        if (auto made = core::create_private_directories(*dir); !made) {
            return Result<core::Json>::failure("Failed to create config directory: " + made.error());
        }
    }
    if (auto opened = shell::open_with_system_handler(dir->string()); !opened) {
        return Result<core::Json>::failure("Failed to open directory: " + opened.error());
    }
    return core::Json();
}

bool has_control_character(std::string_view s) {
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

Result<core::Json> open_url(const std::string& url) {
    // Web, mail and phone links only: anything else (file:, a local path, a
    // custom scheme) could start a program or open a local file.
    if (!shell::opener_url_allowed(url) || has_control_character(url)) {
        return Result<core::Json>::failure("Failed to open URL: only http, https, mailto and tel links can be opened");
    }
    if (auto opened = shell::open_with_system_handler(url); !opened) {
        return Result<core::Json>::failure("Failed to open URL: " + opened.error());
    }
    LOG.info("✅ Opened URL: {}", core::log_text(url));
    return core::Json();
}

// The application start after a setup: the start-up's own creation on
// `config` (with the trade repair, the maintenance sweep and the candle
// manager), unless an object runs already, which then runs on the same file.
Task<core::Status> start_application_after_setup(runtime::Runtime rt, AppConfig config) {
    AppServices services = production_app_services(rt);
    services.read_config = [config = std::move(config)] { return config; };
    auto outcome = co_await init_app_internal(std::move(services));
    if (!outcome) {
        LOG.error("❌ [SETUP] Application start after setup failed: {}", outcome.error());
        co_return core::Status::failure(outcome.error());
    }
    if (*outcome == APP_ALREADY_INITIALIZED) {
        LOG.info("✅ [SETUP] Application already running on the chosen database");
    } else {
        LOG.info("✅ [SETUP] Application started on the chosen database");
    }
    co_return core::Status::success();
}

// A settings file from a build before the setup's mark: its setup wrote
// DATABASE_URL last, but so did every other save of that build (a wallet key
// stored by a setup that then failed among them). Its setup is taken as done
// when the database it names is there and is the agent's (what that setup
// created), so an installation keeps working as it did; a database line
// left by a failed setup names a file that is missing or not the agent's.
// A look that fails for another reason is its error.
Result<bool> earlier_setup_done(const SettingsMap& map) {
    const auto url = map.find(std::string(kDatabaseUrlSetting));
    if (url == map.end() || is_blank(url->second)) return false;
    const fs::path database = core::database_path_from_url(url->second);
    if (names_own_file(database)) return false;
    auto kind = database::inspect_database_file(database);
    if (!kind) {
        if (kind.error_kind() == core::ErrorKind::not_agent_database) return false;
        return kind.take_error();
    }
    return *kind == database::DatabaseFileKind::agent;
}

// A look at the database that failed for a passing reason: said, and answered.
core::Error look_failed(core::Error error) {
    LOG.error("❌ [SETUP] The database the settings name cannot be looked at: {}", error.message);
    return error;
}

}  // namespace

Result<bool> setup_needed() {
    auto map = load_config_from_file();
    if (!map) return map.take_error();
    if (auto mark = map->find(kSetupCompleteSetting); mark != map->end()) {
        if (mark->second != "true") return true;
        // The file the start would open must be one it may write: missing
        // (the start creates it), empty, or the agent's. Another program's
        // is left as it is and the setup offered again, to choose another.
        // A look that fails otherwise (the file busy, a read error) says
        // nothing of whose it is: its error, never the setup over a file
        // that may well be the user's own.
        const fs::path database = AppConfig::from_settings(*map).database_url;
        if (names_own_file(database)) return true;
        if (auto kind = database::inspect_database_file(database); !kind) {
            if (kind.error_kind() != core::ErrorKind::not_agent_database) return look_failed(kind.take_error());
            LOG.warn("⚠️ [SETUP] The database the settings name is not opened: {} - the setup is offered again",
                     kind.error());
            return true;
        }
        return false;
    }
    auto done = earlier_setup_done(*map);
    if (!done) return look_failed(done.take_error());
    return !*done;
}

Task<Result<bool>> setup_needed_on_pool() {
    return core::blocking_pool().run([] { return setup_needed(); });
}

Result<std::string> update_rpc_settings(const std::string& helius, const std::string& quicknode) {
    const bool has_helius = !is_blank(helius);
    const bool has_quicknode = !is_blank(quicknode);
    if (!has_helius && !has_quicknode) return Result<std::string>::failure("At least one RPC endpoint is required");
    // A masked URL is checked once it is the stored one again (below).
    if (auto problem = has_helius && !shows_mask(helius) ? rpc_url_problem("Helius", helius) : std::nullopt) {
        return Result<std::string>::failure(*problem);
    }
    if (auto problem = has_quicknode && !shows_mask(quicknode) ? rpc_url_problem("QuickNode", quicknode) : std::nullopt) {
        return Result<std::string>::failure(*problem);
    }
    std::string helius_url;
    std::string quicknode_url;
    auto saved = update_settings([&](SettingsMap& map) -> core::Status {
        for (auto [label, given, has, key, into] :
             {std::tuple{"Helius", &helius, has_helius, kHeliusRpcUrl, &helius_url},
              std::tuple{"QuickNode", &quicknode, has_quicknode, kQuicknodeRpcUrl, &quicknode_url}}) {
            if (!has) continue;
            auto url = unmasked_rpc_url(label, *given, map, key);
            if (!url) return url.take_error();
            *into = std::move(*url);
        }
        if (has_helius) map[std::string(kHeliusRpcUrl)] = helius_url;
        if (has_quicknode) map[std::string(kQuicknodeRpcUrl)] = quicknode_url;
        return core::Status::success();
    });
    if (!saved) return saved.take_error();
    if (has_helius) (void)set_rpc_url(kHeliusRpcUrl, helius_url);
    if (has_quicknode) (void)set_rpc_url(kQuicknodeRpcUrl, quicknode_url);
    return std::string("RPC settings updated successfully");
}

SetupConfig::~SetupConfig() {
    // The whole buffer: a short key moved away leaves its bytes in the inline buffer.
    if (private_key) wallet::wipe(*private_key);
    if (password) wallet::wipe(*password);
}

Result<SetupConfig> SetupConfig::from_json(const core::Json& value) {
    SetupConfig config;
    if (value.is_array()) {
        if (value.size() < 3) {
            return Result<SetupConfig>::failure(
                fmt::format("invalid length {}, expected struct SetupConfig with 3 elements", value.size()));
        }
        if (value.size() > 3) {
            return Result<SetupConfig>::failure(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        auto path = core::read_arg<std::string>(value[0]);
        if (!path) return path.take_error();
        config.db_path = std::move(path).value();
        for (auto [index, field] : {std::pair{1u, &config.private_key}, std::pair{2u, &config.helius_rpc_url}}) {
            if (value[index].is_null()) continue;
            auto text = core::read_arg<std::string>(value[index]);
            if (!text) return text.take_error();
            *field = std::move(text).value();
        }
        return config;
    }
    if (auto object = core::expect_record_object(value, "SetupConfig"); !object) return object.take_error();
    auto path = core::read_field<std::string>(value, "db_path");
    if (!path) return path.take_error();
    config.db_path = std::move(path).value();
    auto key = core::read_optional_field<std::string>(value, "private_key");
    if (!key) return key.take_error();
    config.private_key = std::move(key).value();
    auto helius = core::read_optional_field<std::string>(value, "helius_rpc_url");
    if (!helius) return helius.take_error();
    config.helius_rpc_url = std::move(helius).value();
    auto password = core::read_optional_field<std::string>(value, "password");
    if (!password) return password.take_error();
    config.password = std::move(password).value();
    return config;
}

Result<fs::path> resolve_setup_database_path(const std::string& db_path) {
    if (db_path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return Result<fs::path>::failure(kInvalidPath);
    }
    if (db_path.empty()) {
        auto dir = core::get_config_dir();
        if (!dir) return dir.take_error();
        return *dir / core::kDatabaseFileName;
    }
    const fs::path given = fs::path(db_path).lexically_normal();
    fs::path path;
    if (given.is_absolute()) {
        path = given;
    } else {
        // A relative name lives in the configuration directory and must stay there.
        if (given.empty() || given == "." || *given.begin() == "..") {
            return Result<fs::path>::failure(std::string(kInvalidPath) +
                                             ": give an absolute path or a file name inside the configuration directory");
        }
        auto dir = core::get_config_dir();
        if (!dir) return dir.take_error();
        path = *dir / given;
    }
    const std::string name = path.filename().string();
    if (name.empty() || !path.has_parent_path()) return Result<fs::path>::failure(kInvalidPath);
    if (name.size() <= 3 || !name.ends_with(".db")) {
        return Result<fs::path>::failure(std::string(kInvalidPath) + ": the file name must end with .db");
    }
    return path;
}

SetupServices production_setup_services(const runtime::Runtime& rt) {
    SetupServices services;
    services.start_application = [rt](AppConfig config) { return start_application_after_setup(rt, std::move(config)); };
    services.open_database = [rt]() -> std::optional<fs::path> {
        if (auto pool = rt.current_pool()) return pool->path();
        return std::nullopt;
    };
    services.clock = rt.clock;
    services.key_storage.settings = wallet_key_settings();
    return services;
}

void register_setup_commands(shell::CommandRouter& router, SetupServices services) {
    router.add_async("check_setup_needed", [] { return setup_needed_on_pool(); });
    router.add_async("get_default_database_path_for_setup",
                     []() -> Task<Result<std::string>> { co_return default_database_path_for_setup(); });
    router.add_async("setup_application", {"config"}, [services = std::move(services)](SetupConfig config) {
        return setup_application(std::move(config), services);
    });
    router.mark_secret("setup_application");  // may carry a private key and its password
    router.add_async("get_current_config", []() -> Task<Result<core::OrderedJson>> { co_return get_current_config(); });
    router.add_async("update_rpc_settings", {"heliusRpc", "quicknodeRpc"},
                     [](std::string helius, std::string quicknode) -> Task<Result<std::string>> {
                         co_return update_rpc_settings(helius, quicknode);
                     });
    router.add_async("get_config_directory_path",
                     []() -> Task<Result<std::string>> { co_return get_config_directory_path(); });
    router.add_async("open_config_directory", []() -> Task<Result<core::Json>> { co_return open_config_directory(); });
    router.add_async("open_url", {"url"}, [](std::string url) -> Task<Result<core::Json>> { co_return open_url(url); });
}

}  // namespace vexarin::app
