// The balance ledger's place in the start-up: its robust creation while the
// application object is built, and its health probe when the object starts.
//
//   app.balance_service = co_await initialize_balance_service_robust(app.db_pool, services);
//   ...
//   co_await ensure_balance_service(app, services);   // probe; recreate when missing or failing
//
// A creation that fails is tried five times in all, waiting 100, 200, 400 and
// 800 ms (on the runtime's clock) between attempts; after the first and the
// second failure the ledger's schema is run again (the ledger's own one
// definition, database::create_ledger_schema). When all five fail, the
// ledger wallet's row is written with 10 SOL unless it already has one, and
// one last creation is tried. Empty when that fails too: the object then runs
// without a ledger, and the start tries once more.
#pragma once

#include <memory>

#include "app/vexarin_app.hpp"
#include "balances/balance_service.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::app {

struct AppServices;

inline constexpr int BALANCE_SERVICE_ATTEMPTS = 5;

// What the ledger is given on this runtime: the pool, the runtime's
// executor, clock and wall time, and the registered application handle.
balances::BalanceServiceDeps balance_service_deps(std::shared_ptr<database_pool::DatabasePool> pool,
                                                  const runtime::Runtime& rt);

core::Task<std::shared_ptr<balances::BalanceService>> initialize_balance_service_robust(
    std::shared_ptr<database_pool::DatabasePool> pool, const AppServices& services);

// Runs the ledger's schema once; a failure is logged ("Table creation
// warning: {e}") and nothing more.
core::Task<void> force_create_balance_schema(std::shared_ptr<database_pool::DatabasePool> pool);

// The ledger wallet's row when it has none, then one more creation.
core::Task<std::shared_ptr<balances::BalanceService>> create_emergency_balance_service(
    std::shared_ptr<database_pool::DatabasePool> pool, const AppServices& services);

// get_balance, then get_stats, of the health-check wallet. Errors: "Balance
// service get_balance failed: {e}", "Balance service get_stats failed: {e}".
core::Task<core::Status> verify_balance_service_health(balances::BalanceService& service);

// The start's first step: probes the object's ledger; a missing or failing
// one is created again (a failing one is replaced only by a working one).
core::Task<void> ensure_balance_service(VexarinApp& app, const AppServices& services);

}  // namespace vexarin::app
