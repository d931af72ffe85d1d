// The front end's view of the fee estimates:
//
//   get_dynamic_fees         the fee settings set against the fixed fallbacks
//   get_dynamic_fee_stats    the request counters of the fee tables
//   test_dynamic_fee_api     one priority-fee query and the combined fees, live
//   test_dynamic_fee_system  the priority, network and combined queries, live,
//                            against the provider URL the process runs with
//
//   fees::register_dynamic_fee_commands(router, services);
//
// get_dynamic_fees, get_dynamic_fee_stats and test_dynamic_fee_system fail
// with "HELIUS_RPC_URL not configured in environment" when the process holds
// no provider URL (the first two send no request either way);
// test_dynamic_fee_api always answers, a failed query inside its report.
// get_dynamic_fees reports settings and says so ("fee_source": "settings"); a
// fee the provider answered carries when ("measured_at", Unix ms).
#pragma once

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/fee_command_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

core::Task<core::Result<core::Json>> get_dynamic_fees(FeeCommandServices services);
core::Result<core::Json> get_dynamic_fee_stats(const FeeCommandServices& services);
core::Task<core::Json> test_dynamic_fee_api(FeeCommandServices services);
core::Task<core::Result<core::Json>> test_dynamic_fee_system(FeeCommandServices services);

void register_dynamic_fee_commands(shell::CommandRouter& router, FeeCommandServices services);

}  // namespace vexarin::fees
