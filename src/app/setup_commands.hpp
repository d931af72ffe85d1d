// The first-run setup and the connection-settings commands:
//
//   check_setup_needed                    true until the setup's last write has run
//                                         (settings.conf holds SETUP_COMPLETE=true),
//                                         and while the database it names is not
//                                         one the agent may write
//   get_default_database_path_for_setup   vexarin.db in the configuration directory
//   setup_application {config}            everything checked first (database path,
//                                         RPC URL, the key's form, the password, the
//                                         chosen file able to be a database); then
//                                         the wallet key stored encrypted under the
//                                         password when one is given, database file
//                                         (an existing one only when it is empty or
//                                         the agent's), fresh settings file with the
//                                         mark that the setup is done (the replaced one kept
//                                         as settings.conf.bak without its secrets, the
//                                         stored wallet key carried over), a failed write undoing the
//                                         ones before it; then the application start
//                                         on that database, awaited before the answer
//   get_current_config                    {db_path, has_encrypted_key, has_legacy_key,
//                                          helius_rpc, quicknode_rpc}
//   update_rpc_settings {heliusRpc, quicknodeRpc}
//   get_config_directory_path, open_config_directory
//   open_url {url}                        http, https, mailto and tel links only
//
// Until the setup has chosen the database, the agent opens none: the start-up
// and init_app create no application object while setup_needed() holds (no
// pool, feed, cache load or checker runs on a file the user never chose), and
// setup_application creates it on the chosen file before it answers, so the
// page that follows finds it. A setup while an object already runs on another
// file is refused before anything changes: the running tasks hold their file
// until the agent stops.
//
// Only the two RPC URLs are ever copied into the process environment, and
// the programs these commands start get the session's environment only
// (shell::child_environment), never a setting.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "wallet/key_storage.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// The argument of setup_application: {"db_path", "private_key", "helius_rpc_url",
// "password"} or the array of the first three in that order. A private key is
// stored only encrypted, under the password (at least 8 characters), and only
// in a form the page accepts (wallet::check_private_key_to_store); over a
// stored key that password must be its current one, unless a setup that never
// reached its end stored that key. A blank key is ignored.
// A setup that fails leaves the settings file (and so the stored key) byte for
// byte as it was, and check_setup_needed as it answered before; when even that
// undo cannot write, the setup is still needed and its next run replaces the
// key it left.
struct SetupConfig {
    std::string db_path;
    std::optional<std::string> private_key;
    std::optional<std::string> helius_rpc_url;
    std::optional<std::string> password;

    SetupConfig() = default;
    SetupConfig(const SetupConfig&) = default;
    SetupConfig(SetupConfig&&) noexcept = default;
    SetupConfig& operator=(const SetupConfig&) = default;
    SetupConfig& operator=(SetupConfig&&) noexcept = default;
    // The key text and the password are wiped, not just released.
    ~SetupConfig();

    static core::Result<SetupConfig> from_json(const core::Json& value);
};

struct SetupServices {
    // Creates, starts and registers the application object on `config`
    // unless one is registered already; setup_application awaits it.
    std::function<core::Task<core::Status>(AppConfig config)> start_application;
    // The database file the running application object writes; nothing
    // while none runs.
    std::function<std::optional<std::filesystem::path>()> open_database;
    // The wait for a creation under way (APP_CREATION_WAIT).
    core::Clock* clock = &core::system_clock();
    // Where a private key given to the setup is stored.
    wallet::KeyStorage key_storage;
};

SetupServices production_setup_services(const runtime::Runtime& rt);

// True until the first-run setup's last write has marked it done
// (SETUP_COMPLETE=true), and true again when the database file the settings
// name is there but is not one the agent may write (another program's, or no
// database: database::inspect_database_file; the reason is logged), so that
// no start writes into it and the page offers the setup to choose another. A
// settings file written before that mark existed counts as set up when its
// DATABASE_URL names the agent's database, there on disk. Only the file
// check's refusal of another program's file (not_agent_database) offers the
// setup again: a look that fails otherwise (the file busy, a read error) is
// its error, as is the settings file's when it cannot be read.
core::Result<bool> setup_needed();

// The same on the blocking pool, for a caller on the runtime: the look at
// the database may wait for another program's lock, or replay a journal left
// beside the file.
core::Task<core::Result<bool>> setup_needed_on_pool();

void register_setup_commands(shell::CommandRouter& router, SetupServices services);

// update_rpc_settings: each blank address is left as it is, at least one
// must be given, and a given one must be https; the settings file and the
// running settings the RPC clients read both change. Answers "RPC settings
// updated successfully".
core::Result<std::string> update_rpc_settings(const std::string& helius, const std::string& quicknode);

// The database file setup_application would use for `db_path`: empty means
// vexarin.db in the configuration directory; an absolute path or a path
// inside the configuration directory, naming a file that ends in ".db".
core::Result<std::filesystem::path> resolve_setup_database_path(const std::string& db_path);

}  // namespace vexarin::app
