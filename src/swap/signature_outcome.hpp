// What became of a swap the wallet signed and sent, when its answer never
// came (the swap service's limit passed, or the process stopped before it
// was recorded): its signature's status on chain (getSignatureStatuses), and
// for one that landed the amounts the chain moved (getTransaction), both at
// the provider the settings name under HELIUS_RPC_URL.
//
//   auto outcome = co_await await_signature_outcome(chain, signature, landing);   // signed_swap_landing.hpp
//   if (outcome && *outcome == SignatureOutcome::landed) {
//       auto moved = co_await fetch_chain_swap(chain, signature, wallet, mint);
//   }
//
// A signature the chain does not know once the chain has said that the
// transaction can land no more (can_signed_swap_still_land), and never
// reported, can never land: the swap is over, nothing was spent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/signed_swap_landing.hpp"

namespace vexarin::swap {

// After the landing's floor, how long a provider that does not answer is asked again
// before the outcome is left open.
inline constexpr std::chrono::seconds UNREACHABLE_PROVIDER_LIMIT{300};
inline constexpr std::chrono::seconds SIGNATURE_POLL_PAUSE{3};
// How long a seller asks for the transaction of its sale once the chain has
// said it landed (or the service answered it), before it leaves the booking
// to the chain's poll: the trade's other exits wait no longer than that.
inline constexpr std::chrono::seconds SALE_TRANSACTION_WAIT = 2 * SIGNATURE_POLL_PAUSE;

// When the wait for a signature's outcome gives up, the floor of its landing
// being `expiry`: a signature the chain reported, then no more, may still
// have confirmed until then.
inline core::Clock::time_point status_give_up(core::Clock::time_point expiry) {
    return expiry + UNREACHABLE_PROVIDER_LIMIT;
}

enum class SignatureOutcome {
    landed,   // confirmed or finalized without an error
    failed,   // on chain with an error: nothing but the fee was spent
    expired,  // unknown to the chain after the blockhash lifetime
};

std::string_view signature_outcome_text(SignatureOutcome outcome);

// One status answer of the chain: the outcome when it knows one (landed or
// failed, never expired: only a wait can tell that), nothing while it does
// not; `reported` when the chain knows the signature below "confirmed" (it
// may still confirm, or be dropped with its fork).
struct SignatureStatus {
    std::optional<SignatureOutcome> outcome;
    bool reported = false;
};

// Asks for the status once. Errors: "HELIUS_RPC_URL not configured",
// "Failed to load config: {e}", "Invalid signature: {e}", or "Status of {sig}
// not readable: {fault}" when the provider gave no usable answer.
core::Task<core::Result<SignatureStatus>> ask_signature_status(const ChainRpcServices& services,
                                                               std::string signature);

// Asks for the status at once and every SIGNATURE_POLL_PAUSE until it is
// known, or until the chain has said the transaction can land no more
// (can_signed_swap_still_land of `landing`, asked before the status) and then
// that it does not know the signature (expired), without ever having
// reported it. Errors: "HELIUS_RPC_URL not configured", "Failed to load
// config: {e}", "Invalid signature: {e}", or "Status of {sig} unknown: {last
// fault}" when, UNREACHABLE_PROVIDER_LIMIT after the landing's floor, the
// provider gave no usable answer, the chain still held the blockhash valid,
// or it reported the signature only below "confirmed" (or reported it, then
// no more).
core::Task<core::Result<SignatureOutcome>> await_signature_outcome(const ChainRpcServices& services,
                                                                   std::string signature, SignedSwapLanding landing);

// What one landed swap moved for the wallet, in the chain's own units.
struct ChainSwap {
    std::string signature;
    std::uint64_t fee_lamports = 0;
    std::uint64_t lamports_before = 0;  // the wallet's SOL
    std::uint64_t lamports_after = 0;
    std::uint64_t units_before = 0;  // the wallet's base units of the mint
    std::uint64_t units_after = 0;
    std::uint8_t decimals = 0;  // the mint's, as the token balances carry them
    bool decimals_known = false;
    // Whether the token balances list an account of the wallet for the mint
    // at all: without one they prove nothing of what the wallet holds.
    bool token_entries = false;
    // The lamports the transaction put into the wallet's own token accounts
    // (any mint, wrapped SOL included) and took out of them, closes included
    // (own_swap_reading.hpp's account_deposits): the wallet's, no part of
    // the swap's price.
    std::uint64_t deposited_lamports = 0;
    std::uint64_t refunded_lamports = 0;
    // The lamports it put into (took out of) every other account it opened
    // (closed): rent the wallet paid for good, part of what the swap cost it.
    std::uint64_t rent_paid_lamports = 0;
    std::uint64_t rent_returned_lamports = 0;
};

// Reads a getTransaction result (jsonParsed): the transaction must carry the
// signature and be the wallet's own (read_own_swap), and must not have failed
// (else "the transaction failed on chain", of kind swap_failed_on_chain: it
// moved nothing but its fee, whatever any answer says).
core::Result<ChainSwap> read_chain_swap(const core::Json& transaction, std::string_view signature,
                                        std::string_view wallet, std::string_view mint);

// getTransaction of a landed signature, asked again every
// SIGNATURE_POLL_PAUSE while the provider does not have it yet, up to
// `limit`; then read_chain_swap.
core::Task<core::Result<ChainSwap>> fetch_chain_swap(const ChainRpcServices& services, std::string signature,
                                                     std::string wallet, std::string mint,
                                                     core::Clock::duration limit = std::chrono::seconds(60));

}  // namespace vexarin::swap
