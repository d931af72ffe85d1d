// The fee pipeline end to end, for troubleshooting from the front end: each
// report sets the simulated estimate, the estimate from the fee settings and
// a hand computation side by side.
//
//   debug_fee_calculations {mint, amountSol, tokenPrice}   the default settings against a simulated buy
//   quick_fee_test                                         a fixed 0.00001 SOL buy, simulated or estimated
//   test_jupiter_integration {mint, amountSol}             simulated buys at 2 % and 20 % on the stored settings
//
//   fees::register_fee_diagnostic_commands(router, services);
//
// An amount below 0 or not finite is refused before anything is asked:
// "Invalid amountSol: -1 (it must be a number, 0 or more)". Nothing else
// fails: a simulation error is logged and shows in the report (a null member,
// the estimate from the settings standing in, or "success": false with the
// error). They store nothing; the queries they make count in the
// fee tables and the simulation totals like any other. The first two build
// their calculator on the default fee settings, whatever is stored, and say
// so ("source": "fallback", "is_fallback": true); figures taken from the
// stored settings are marked "fee_source": "settings".
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fees/fee_command_services.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

// The fixed scenario of quick_fee_test.
inline constexpr double QUICK_TEST_AMOUNT_SOL = 0.00001;
inline constexpr double QUICK_TEST_TOKEN_PRICE = 0.000001;
inline constexpr const char* QUICK_TEST_MINT = "11111111111111111111111111111112";

core::Task<core::Result<core::Json>> debug_fee_calculations(FeeCommandServices services, std::string mint,
                                                            double amount_sol, double token_price);
core::Task<core::Json> quick_fee_test(FeeCommandServices services);
core::Task<core::Result<core::Json>> test_jupiter_integration(FeeCommandServices services, std::string mint,
                                                              double amount_sol);

void register_fee_diagnostic_commands(shell::CommandRouter& router, FeeCommandServices services);

}  // namespace vexarin::fees
