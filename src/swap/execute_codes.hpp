// What the swap service's execute codes say of a signed transaction it was
// handed. Its failures are negative: -1 to -5 refuse the request before
// anything is sent; -1000 to -1007 (its own route) and -2000 to -2005 (a
// market maker's quote) tell how the sending went. Only some of them rule
// out that the transaction landed or ever will; the others ("Unknown
// error", "Timed out", "Internal error") leave it to the signature's status.
// They are the service's word only: a real swap that left is settled by its
// signature's status whatever code came back (swap/real_buy.hpp).
//
//   if (execution.code && execute_code_rules_out_landing(*execution.code)) ... over, nothing moved
#pragma once

#include <cstdint>

namespace vexarin::swap {

// True for the codes of a transaction that was refused before it was sent,
// failed to land, could not land (invalid, not fully signed, an invalid
// block height, expired) or whose quote expired or was rejected.
bool execute_code_rules_out_landing(std::int64_t code);

}  // namespace vexarin::swap
