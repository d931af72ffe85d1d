// The fee estimator plugged into the running system: the settings file for
// the provider's URLs and the aggregator's quote-and-build client for the
// swap fee simulation.
//
//   app::install_fee_services();      // once, at start (install_swap does it)
#pragma once

#include <memory>
#include <string>

#include "fees/dynamic_fee_calculator.hpp"
#include "fees/fee_command_services.hpp"
#include "runtime/runtime.hpp"
#include "swap/step_lines.hpp"

namespace vexarin::app {

// The simulation's view of a quote client on the aggregator at `base_url`.
std::shared_ptr<const fees::SwapQuoteSource> quote_client_source(std::string base_url, swap::LineSink print = {},
                                                                  std::string api_key = {});

// The settings file, and a quote client on the aggregator it names, made
// afresh for each simulation.
fees::FeeServices production_fee_services();

void install_fee_services();

// The fee report commands' view of the running system: the installed fee
// services, the stored fee settings, the provider URL the process holds and
// the corrected wall clock.
fees::FeeCommandServices production_fee_command_services(const runtime::Runtime& rt);

}  // namespace vexarin::app
