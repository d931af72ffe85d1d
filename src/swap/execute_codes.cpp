#include "swap/execute_codes.hpp"

namespace vexarin::swap {

bool execute_code_rules_out_landing(std::int64_t code) {
    switch (code) {
        case -1:     // missing cached order: the request was never taken
        case -2:     // invalid signed transaction
        case -3:     // invalid message bytes
        case -4:     // missing request id
        case -5:     // missing signed transaction
        case -1000:  // failed to land
        case -1002:  // invalid transaction
        case -1003:  // transaction not fully signed
        case -1004:  // invalid block height
        case -1005:  // expired: attempted, and its blockhash is gone
        case -1007:  // the wallet cannot swap gasless
        case -2000:  // failed to land (a market maker's quote)
        case -2002:  // invalid payload
        case -2003:  // quote expired
        case -2004:  // swap rejected
            return true;
        default:
            // -1001 and -2001 (unknown error), -1006 (timed out), -2005
            // (internal error), 0 beside a failed status, and any code the
            // service may add: nothing said for certain.
            return false;
    }
}

}  // namespace vexarin::swap
