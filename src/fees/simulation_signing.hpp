// Signing a swap transaction for a simulation only. The simulation asks the
// aggregator to build the swap for a fixed wallet whose public key alone is
// known here (SIMULATION_WALLET_PUBLIC_KEY), and the provider simulates with
// signature checks off: the signature has to be well formed, not valid for
// the fee payer. So no secret key is part of the program: the signature comes
// from a keypair made from fresh random bytes once per process, held in
// guarded memory and wiped when the process ends.
//
//   auto signed_tx = fees::add_dummy_signature_to_transaction(swap_tx_base64, fees::simulation_keypair());
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "solana/keys.hpp"

namespace vexarin::fees {

// The wallet the simulated swaps are built for (base58, 32 bytes).
inline constexpr std::string_view SIMULATION_WALLET_PUBLIC_KEY = "HS49q3d1eAreTMbRcLY2cyoVGAti1XdT2tKUc7t1LMFL";

// The process's simulation keypair: made on first use, the same afterwards.
const solana::Keypair& simulation_keypair();

// The transaction (padded standard base64) with its whole signature list
// replaced by one signature of `keypair` over its unchanged message, as base64.
// Errors: "Failed to decode transaction base64: {e}", "Failed to deserialize
// VersionedTransaction: {e}", "Failed to serialize signed transaction: {e}".
core::Result<std::string> add_dummy_signature_to_transaction(std::string_view transaction,
                                                             const solana::Keypair& keypair);

}  // namespace vexarin::fees
