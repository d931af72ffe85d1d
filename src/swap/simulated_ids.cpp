/*
 * Builds trade ids and simulated signatures by joining a prefix to libsodium random numbers
 * written in decimal.
 */
#include "swap/simulated_ids.hpp"

#include <sodium.h>


#include "solana/secret_bytes.hpp"

namespace vexarin::swap {
namespace {

std::uint64_t random_u64() {
    // Libsodium must be initialised before its random functions are used; each helper sees to that
    // itself, so callers need no set-up.
    solana::ensure_sodium();
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return value;
}

std::uint32_t random_u32() {
    solana::ensure_sodium();
    return randombytes_random();
}

}  // namespace

std::string simulation_buy_signature() { return "SIM_" + std::to_string(random_u64()); }

std::string manual_trade_id(std::string_view prefix, std::int64_t wall_millis) {
    return std::string(prefix) + "-" + std::to_string(wall_millis) + "-" + std::to_string(random_u32());
}

std::string simulated_trade_signature() { return "sim_" + std::to_string(random_u64()); }

}  // namespace vexarin::swap
