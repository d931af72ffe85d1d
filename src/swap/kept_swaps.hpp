// The swaps the wallet signed that can still land, and the buys they hold
// back.
//
// A signed transaction can land until its blockhash expires, whatever became
// of its answer: a service that holds it can send it later. An order whose
// route also names the wallet's associated account of a token the wallet does
// not hold yet passes the check before signing (nothing of the wallet's is
// there), and landed after the wallet bought that token it would reach the
// new position. So every account a signed swap names (its message's own and
// those its lookup tables load) is written into its intent in the same write
// as its signature, before it leaves, with its message's blockhash; the swap
// keeps them until it is settled (its intent settled, or noted failed: it can
// land no more), across a restart, since the intent is the record
// (database/swap_intents.hpp). Its intent is settled unlanded only once the
// chain says its blockhash can land no more (signed_swap_landing.hpp's
// can_signed_swap_still_land, asked by the swap's wait and its intent's
// poll), never before BLOCKHASH_LIFETIME after signing. A record written
// before the blockhash was kept holds them until that lifetime has passed.
// Meanwhile:
// - a buy of a mint whose associated account, under either token program, a
//   kept swap names is not sent: the write that would open its intent
//   refuses it (swap_intents.hpp's open_swap_intent with the buy's accounts),
//   with an error that names the swap and when it expires, and notes the
//   refusal (KeptSwapRefusals, which the buyers decide on). It is told once
//   per swap and mint in the log; the automatic buy skips the mint silently
//   after that, a manual buy answers the error;
// - a swap whose transaction names the wallet's account of a mint under way
//   other than its own (a buy opened after its order was checked) is not
//   sent: the write of its signature refuses it (kind swap_refused). Both
//   checks run in the one write worker, so a buy and a swap signed at the
//   same moment never both pass.
// A buy of any other mint is not held: the check is part of its intent's own
// write.
//
//   auto accounts = buy_accounts(wallet, mint);                 // handed to open_swap_intent
//   if (auto held = kept_swap_refusals().holding(mint, now))   // refused before, and still held
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/swap_intents.hpp"
#include "solana/keys.hpp"
#include "swap/ultra_client.hpp"

namespace vexarin::database {
class Database;
}

namespace vexarin::swap {

// BLOCKHASH_LIFETIME after `signed_at_ms` (Unix ms): before it a signed swap
// can land whatever the chain says (the floor of its landing), and a record
// without its blockhash can land no more after it.
std::int64_t signed_swap_expiry(std::int64_t signed_at_ms);

// The accounts as an intent keeps them: base58, one space between two.
std::string named_accounts_text(std::span<const solana::PublicKey> accounts);

// The wallet's associated accounts of the mint a buy opens, under the token
// program and Token-2022, base58; none for a mint that is no address.
std::vector<std::string> buy_accounts(const solana::PublicKey& wallet, std::string_view mint);

// A buy of `mint` refused while `kept` can land, at `now_ms`: "Not bought:
// swap {signature} (the sale of {mint}), signed by this wallet and not
// settled yet, names the wallet's account of {mint} …", with when it can
// land until: its expiry, or for a swap the chain decides on, until the
// chain says its blockhash is no longer valid, not before its floor.
core::Error kept_swap_refusal(const database::KeptSwapRow& kept, std::string_view mint, std::int64_t now_ms);

// The buy's check in its intent's write: an error (kept_swap_refusal, the
// swap that expires last named; noted in kept_swap_refusals() and told once
// in the log) when a kept swap names any of `accounts`, the store's error
// when they cannot be read.
core::Status check_buy_accounts(database::Database& db, std::span<const std::string> accounts, std::string_view mint,
                                std::int64_t now_ms);

// The signed swap's check in its signature's write: an error of kind
// swap_refused when `order` names the wallet's account of a mint under way
// other than intent `intent_id`'s own.
core::Status check_named_accounts(database::Database& db, std::int64_t intent_id, const SignedOrder& order);

// The buys refused for a kept swap, by the swap's intent: whether a buy was
// refused for one (and which), what the automatic buy looks at before it
// asks for anything, and whether a refusal was told already. Thread-safe.
class KeptSwapRefusals {
public:
    // Notes the refusal of a buy of `mint` for `kept`; true the first time
    // for that swap and mint. Swaps expired at `now_ms` are forgotten (one
    // the chain decides on only once released).
    bool note(const database::KeptSwapRow& kept, std::string_view mint, std::int64_t now_ms);
    // A swap a buy of `mint` was refused for that can still land at `now_ms`:
    // one the chain decides on until it is released, an older one until its
    // expiry.
    std::optional<database::KeptSwapRow> holding(std::string_view mint, std::int64_t now_ms) const;
    // The swap of intent `intent_id` can land no more (settled, failed).
    void release(std::int64_t intent_id);

private:
    struct Held {
        database::KeptSwapRow swap;
        std::set<std::string, std::less<>> mints;
    };
    mutable std::mutex mutex_;
    std::map<std::int64_t, Held> by_intent_;
};

// The process's one record.
KeptSwapRefusals& kept_swap_refusals();

}  // namespace vexarin::swap
