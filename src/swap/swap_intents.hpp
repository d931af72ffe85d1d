// The swap intents (database/swap_intents.hpp) through the pool: every real
// swap is written down before its order is asked for, gets the wallet's
// signature before the signed transaction leaves, and is settled once its
// outcome is recorded. What is still open after a crash or a lost answer is
// resolved from the chain (signature_outcome.hpp).
//
//   auto id = co_await open_swap_intent(pool, row, buy_accounts(wallet, mint));   // a buy: kept_swaps.hpp
//   SignedHook hook = signature_writer(pool, *id, clock_ms);   // handed to buy_token / sell_token
//   ... the outcome recorded ...
//   co_await settle_swap_intent(pool, *id);
//
// The signature's write also keeps every account the signed transaction
// names, its expiry's floor and its message's blockhash, and settling or
// noting an intent failed lets them go (kept_swaps.hpp): the intent is where a
// signed swap's hold on the wallet's accounts is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/swap_intents.hpp"
#include "swap/ultra_client.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::swap {

// The key under which a real swap's answer names its intent.
inline constexpr std::string_view INTENT_KEY = "intent_id";

// A buy's intent also keeps the real wallet's starting balance when none is
// kept yet (database/starting_balance.hpp), in the same write: the chain
// balance then stored is still the one before the swap.
// A buy names the wallet's accounts of its mint (`buy_accounts`,
// kept_swaps.hpp): the intent is not opened, with kept_swap_refusal's error
// (the refusal noted in kept_swap_refusals()), while a signed swap that can
// still land at the row's created_at names one of them.
core::Task<core::Result<std::int64_t>> open_swap_intent(database_pool::DatabasePool& pool,
                                                        database::SwapIntentRow row,
                                                        std::vector<std::string> buy_accounts = {});
// The signature alone, no account kept (a swap signed by an earlier version).
core::Task<core::Status> note_swap_intent_signature(database_pool::DatabasePool& pool, std::int64_t id,
                                                    std::string signature, std::int64_t signed_at_ms);
core::Task<core::Result<bool>> settle_swap_intent(database_pool::DatabasePool& pool, std::int64_t id);
core::Task<core::Result<bool>> mark_swap_intent_failed(database_pool::DatabasePool& pool, std::int64_t id,
                                                       std::int64_t failed_at_ms);
core::Task<core::Result<std::vector<database::SwapIntentRow>>> open_swap_intents(database_pool::DatabasePool& pool);

// What the signed hook saw: the signature, once the wallet signed and it is
// written down (the swap may be on its way from then on).
struct SignedSwapNote {
    std::optional<std::string> signature;
};

// The hook that writes the signature into intent `id` before the swap is
// sent, with every account its transaction names, its expiry's floor
// (signed_swap_expiry of now_ms()) and its message's blockhash, in one write,
// and notes it in `seen`. A signature that
// cannot be written stops the swap before it leaves, and so does a
// transaction that names the wallet's account of a mint under way other than
// the intent's own (check_named_accounts, kind swap_refused).
SignedHook signature_writer(std::shared_ptr<database_pool::DatabasePool> pool, std::int64_t id,
                            std::function<std::int64_t()> now_ms, std::shared_ptr<SignedSwapNote> seen);

// Whether this process opened intent `id`: its swap belongs to the buy or
// sale under way that sent it, and the start-up recovery leaves it to that
// one. An intent the database lists is known here from the moment it is
// listed (recorded under the same lock as its insert).
bool opened_by_this_run(std::int64_t id);

// The intent named by a real swap's answer ({"intent_id": …}), if any.
std::optional<std::int64_t> intent_of(const core::Json& swap_result);

// Settles the intent a recorded swap's answer names; a failure is only logged
// (the next start finds the trade recorded and settles it then).
core::Task<void> settle_recorded_swap(database_pool::DatabasePool& pool, const core::Json& swap_result);

}  // namespace vexarin::swap
