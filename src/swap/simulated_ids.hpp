// The ids of trades opened by hand and the signatures of simulated trades.
// Their random part comes from the system's cryptographic random source, never
// from the clock: two buys in the same millisecond must not share an id or a
// signature, and nothing about them may be guessed from the time of the trade.
//
//   std::string signature = swap::simulation_buy_signature();   // "SIM_9270412881503516341"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexarin::swap {

// "SIM_" and a random unsigned 64-bit integer in decimal: the signature of a
// simulation buy's answer.
std::string simulation_buy_signature();

// "{prefix}-{wall_millis}-{random unsigned 32-bit integer}", the numbers in
// decimal: the id of a trade opened by hand ("sim" or "real" as prefix).
std::string manual_trade_id(std::string_view prefix, std::int64_t wall_millis);

// "sim_" and a random unsigned 64-bit integer in decimal: a simulated trade's
// signature.
std::string simulated_trade_signature();

}  // namespace vexarin::swap
