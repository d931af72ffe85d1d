// Whether a transaction the wallet signed can still land: the one rule every
// hold on a signed swap ends by (the accounts a kept swap names, an
// unanswered swap's wait and its intent's poll, a token account close).
//
// A signed transaction lands only while the chain holds the blockhash of its
// message valid (about 150 blocks after that block). How long that is depends
// on how fast the blocks come, so the wall clock cannot tell it: the chain is
// asked (JSON-RPC isBlockhashValid, at "confirmed"). BLOCKHASH_LIFETIME after
// signing is only a floor: before it the transaction is taken to be able to
// land whatever the chain says (a node that has not seen a fresh blockhash
// yet calls it invalid). A provider that gives no usable answer means it may
// still land, until it answers. A record signed by an earlier version, kept
// without its blockhash, can land no more once the floor has passed.
//
//   SignedSwapLanding landing = signed_swap_landing(blockhash, signed_at_ms, now_ms(), *chain.clock);
//   auto asking = can_signed_swap_still_land(chain, landing);
//   if (!co_await std::move(asking)) { ... its accounts go, its status "unknown" is final ... }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "swap/chain_rpc.hpp"

namespace vexarin::database {
struct SwapIntentRow;
}

namespace vexarin::swap {

// How long after signing a transaction is taken to be able to land whatever
// the chain says: 150 blocks at the usual 0.4 to 0.6 s, with a margin.
inline constexpr std::chrono::seconds BLOCKHASH_LIFETIME{120};

// What decides whether one signed transaction can still land.
struct SignedSwapLanding {
    // The blockhash of the signed message (base58); none for a record kept
    // without it.
    std::optional<std::string> blockhash;
    // BLOCKHASH_LIFETIME after signing, on the chain's clock (the clock of
    // the ChainRpcServices it is asked with).
    core::Clock::time_point floor;
};

// The landing of a transaction signed at `signed_at_ms` (Unix ms), the wall
// clock reading `now_ms` while `clock` reads its now().
SignedSwapLanding signed_swap_landing(std::optional<std::string> blockhash, std::int64_t signed_at_ms,
                                      std::int64_t now_ms, const core::Clock& clock);
// The same for an intent's swap (its blockhash, signed_at, else created_at).
SignedSwapLanding signed_swap_landing(const database::SwapIntentRow& intent, std::int64_t now_ms,
                                      const core::Clock& clock);

// Can the signed transaction still land, now (`chain`'s clock)? True before
// the floor, and past it while the chain holds its blockhash valid or cannot
// be asked (no provider configured, no usable answer: a line says why);
// false past the floor once the chain says the blockhash is no longer valid,
// or at once for a record without its blockhash. A false answer stays false.
core::Task<bool> can_signed_swap_still_land(const ChainRpcServices& chain, const SignedSwapLanding& landing);

// Whether the chain has said, in this process, that `blockhash` can land no
// more (a false answer that can_signed_swap_still_land took from it). Holds
// that end by the chain's word read it; safe from any thread.
bool blockhash_said_expired(std::string_view blockhash);

// The value of an isBlockhashValid answer ({"result": {"context": {"slot": …},
// "value": bool}}); none for an error or any other shape.
std::optional<bool> blockhash_valid_in(const core::Json& answer);

}  // namespace vexarin::swap
