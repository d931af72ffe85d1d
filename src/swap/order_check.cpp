#include "swap/order_check.hpp"

#include <fmt/format.h>

#include "core/number_text.hpp"
#include "net/peer_text.hpp"

namespace vexarin::swap {

core::Status check_order_matches(const JupiterOrderResponse& order, const AskedSwap& asked) {
    if (order.input_mint != asked.input_mint) {
        return core::Status::failure(
            fmt::format("the order's input mint is {}, not {}", net::peer_text(order.input_mint), asked.input_mint));
    }
    if (order.output_mint != asked.output_mint) {
        return core::Status::failure(
            fmt::format("the order's output mint is {}, not {}", net::peer_text(order.output_mint), asked.output_mint));
    }
    // Exactly the amount asked: a larger one would spend more SOL, or sell
    // more tokens, than the caller decided; a smaller one is a trade the
    // caller did not decide either.
    if (core::parse_u64(order.in_amount) != asked.in_amount) {
        return core::Status::failure(
            fmt::format("the order's input amount is {}, not {}", net::peer_text(order.in_amount), asked.in_amount));
    }
    return core::Status::success();
}

}  // namespace vexarin::swap
