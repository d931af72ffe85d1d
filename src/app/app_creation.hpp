// Creating, starting and registering the application object, once per
// process: the start-up task, `init_app` and `setup_application` all go
// through create_start_register, which holds the creation lock
// (app/creation_lock.hpp) across the existence test, the creation, the start
// and the registration. A
// call that arrives while another one works waits for it and then finds the
// registered object, so a second call never opens a second pool, feed
// connection, checker or heartbeat.
//
//   auto outcome = co_await create_start_register(services);
//   if (outcome && *outcome == AppCreation::created) { ... the start-up's extras ... }
#pragma once

#include <chrono>
#include <string>

#include "app/app_object.hpp"
#include "app/creation_lock.hpp"
#include "core/result.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

inline constexpr std::string_view APP_ALREADY_INITIALIZED = "Vexarin V2 already initialized";
inline constexpr std::string_view APP_INITIALIZED = "Vexarin V2 initialized successfully";
inline constexpr std::string_view APP_LOCK_TIMEOUT = "🚨 App initialization failed - lock timeout";
inline constexpr std::string_view APP_HANDLE_MISSING = "APP_HANDLE not available";
inline constexpr std::string_view APP_SETUP_PENDING =
    "Setup not completed - the application starts once the setup has chosen its database";

// The new object's own lock, taken before its start.
inline constexpr std::chrono::milliseconds APP_OBJECT_LOCK_WAIT{200};
// How long a caller waits for another creation to finish. A start that takes
// longer than this is stuck; the caller then answers the lock timeout.
inline constexpr std::chrono::seconds APP_CREATION_WAIT{60};

enum class AppCreation { created, already_registered };

// Under the creation lock: answers already_registered when the registry holds
// an object; otherwise creates one, starts it under its own lock and registers
// it. Errors: the creation's or the start's error text, APP_LOCK_TIMEOUT,
// APP_HANDLE_MISSING (nothing is registered then).
core::Task<core::Result<AppCreation>> create_start_register(const AppServices& services);

// The start-up's part between the environment copy and the candle manager:
// copies the two RPC URLs of the settings into the environment, starts the
// process's activity heartbeat, creates, starts and registers the object and,
// when it did create one, starts the trade repair, the maintenance sweep and
// the candle manager. Answers APP_ALREADY_INITIALIZED or APP_INITIALIZED.
core::Task<core::Result<std::string>> init_app_internal(AppServices services);

// The front end's `init_app`: the activity heartbeat, then the creation;
// answers APP_ALREADY_INITIALIZED, APP_INITIALIZED or the creation's error.
core::Task<core::Result<std::string>> init_app(AppServices services);

// Whether the first-run setup is still to be done (app/setup_commands.hpp):
// no application object is created before it. A settings file that cannot
// be read, or a database that cannot be looked at, counts as set up, so the
// start goes on as it would without the check (its own open looks at the
// file again and refuses another program's). Taken on the process's main
// thread before any command is served.
bool first_run_setup_pending();

// init_app answers APP_SETUP_PENDING as its error while the setup is pending,
// learnt on the blocking pool (setup_needed_on_pool).
void register_app_start_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::app
