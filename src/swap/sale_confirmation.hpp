// Whether a sale of a trade is being confirmed on chain: the one answer every
// seller asks before it sends a sale (the sell engines' exits and steps, the
// close button), so that no second sale of the same tokens goes while the
// first one's outcome is unknown — and so that this hold ends as soon as the
// chain tells.
//
// A sale is being confirmed while its intent (swap_intents.hpp) is open,
// signed and not noted failed, the chain has not told its outcome in this
// process (told_outcome: every status answer that says landed or failed
// notes it, signature_outcome.hpp), and its blockhash can still land (as
// the chain says it, signed_swap_landing.hpp; by the clock only for a sale
// kept without its blockhash). Once
// the chain says it landed, the trade's other exits go on and sell what the
// wallet holds on chain (the landed sale's tokens are gone from it already);
// the landed sale is booked when its transaction can be read, by whichever
// path reads it first. A store that cannot be read holds the sale back
// (failing closed) until it can.
//
//   auto asking = sale_being_confirmed(pool, trade.id, now_ms);
//   if (auto confirming = co_await std::move(asking)) ...   // confirming->signature
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "database/swap_intents.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::swap {

// The chain told the outcome of `signature` (landed or failed): a sale of it
// holds no other sale back any more. Safe from any thread.
void note_outcome_told(std::string signature);
bool outcome_told(std::string_view signature);

// A sale being confirmed: its signature, or empty with `unreadable` set when
// the store could not say (the hold fails closed).
struct ConfirmingSale {
    std::string signature;
    std::string unreadable;  // the store's error; empty when read
};

// Whether the intent is a sale being confirmed at `now_ms` (see above).
bool being_confirmed(const database::SwapIntentRow& intent, std::int64_t now_ms);

// The sale of `trade_id` being confirmed at `now_ms`, if any.
core::Task<std::optional<ConfirmingSale>> sale_being_confirmed(database_pool::DatabasePool& pool,
                                                               std::string trade_id, std::int64_t now_ms);

// What the trades' rows show, as the last answer of sale_being_confirmed
// left it: the sale of the trade being confirmed (its signature) while the
// chain has not told and its blockhash can still land at `now_ms`.
std::optional<std::string> shown_confirming_sale(std::string_view trade_id, std::int64_t now_ms);

// The close button's close of a trade that waits for the chain's word on a
// sale of it (manual_close.hpp): noted while it waits, for its row.
void note_close_waiting(const std::string& trade_id, bool waiting);
bool close_waiting(std::string_view trade_id);

}  // namespace vexarin::swap
