#include "swap/kept_swaps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "swap/mints_under_way.hpp"
#include "swap/signed_swap_landing.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::kept_swaps"};

// The accounts of the mints under way, derived once per mint for the
// signature's check (a derivation costs some hashing and a curve check).
struct UnderWayCell {
    UnderWayAccounts accounts;
};

std::string_view side_words(database::SwapIntentSide side) {
    return side == database::SwapIntentSide::buy ? "the buy" : "the sale";
}

// Whether the kept swap still holds at `now_ms`: one the chain decides on
// until its intent lets it go, an older record until its expiry.
bool still_kept(const database::KeptSwapRow& kept, std::int64_t now_ms) {
    return kept.until_chain_says || kept.expires_at > now_ms;
}

}  // namespace

std::int64_t signed_swap_expiry(std::int64_t signed_at_ms) {
    return signed_at_ms + std::chrono::duration_cast<std::chrono::milliseconds>(BLOCKHASH_LIFETIME).count();
}

std::string named_accounts_text(std::span<const solana::PublicKey> accounts) {
    std::string text;
    text.reserve(accounts.size() * 45);
    for (const solana::PublicKey& account : accounts) {
        if (!text.empty()) text += ' ';
        text += account.to_base58();
    }
    return text;
}

std::vector<std::string> buy_accounts(const solana::PublicKey& wallet, std::string_view mint) {
    const auto key = solana::PublicKey::from_base58(mint);
    if (!key) return {};
    const std::array<solana::PublicKey, 2> accounts = wallet_token_accounts(wallet, *key);
    return {accounts[0].to_base58(), accounts[1].to_base58()};
}

core::Error kept_swap_refusal(const database::KeptSwapRow& kept, std::string_view mint, std::int64_t now_ms) {
    const std::int64_t seconds_left = std::max<std::int64_t>(0, (kept.expires_at - now_ms + 999) / 1000);
    const std::string until =
        kept.until_chain_says
            ? fmt::format("It can land until the chain says its blockhash is no longer valid, not before {} ({} s "
                          "from now)",
                          core::format_timestamp(kept.expires_at), seconds_left)
            : fmt::format("It can land until {} ({} s from now)", core::format_timestamp(kept.expires_at),
                          seconds_left);
    return core::make_error(
        fmt::format("Not bought: swap {} ({} of {}), signed by this wallet and not settled yet, names the wallet's "
                    "account of {}; landed after this buy it could take the tokens bought. {}: {} can be bought once "
                    "it is settled or has expired",
                    kept.signature, side_words(kept.side), kept.mint, mint, until, mint));
}

core::Status check_buy_accounts(database::Database& db, std::span<const std::string> accounts, std::string_view mint,
                                std::int64_t now_ms) {
    auto kept = database::swaps_naming_accounts(db, accounts, now_ms);
    if (!kept) return core::make_error("The signed swaps' accounts cannot be read: " + kept.error());
    if (kept->empty()) return core::Status::success();
    const database::KeptSwapRow& holding = kept->front();
    core::Error refused = kept_swap_refusal(holding, mint, now_ms);
    if (kept_swap_refusals().note(holding, mint, now_ms)) LOG.warn("🔒 [KEPT-SWAP] {}", core::log_text(refused.message));
    return refused;
}

core::Status check_named_accounts(database::Database& db, std::int64_t intent_id, const SignedOrder& order) {
    auto intents = database::open_swap_intent_mints(db);
    if (!intents) return core::make_error("The swap intents cannot be read: " + intents.error());
    const auto own = std::find_if(intents->begin(), intents->end(),
                                  [&](const database::OpenSwapIntentMint& row) { return row.id == intent_id; });
    if (own == intents->end()) return core::make_error(fmt::format("Swap intent {} is gone", intent_id));
    auto mints = mints_under_way(db);
    if (!mints) return mints.take_error();
    std::erase(*mints, own->mint);
    const AccountSet under_way = core::state<UnderWayCell>().accounts.of(order.wallet, *mints);
    for (const solana::PublicKey& account : *under_way) {
        if (!std::binary_search(order.named_accounts.begin(), order.named_accounts.end(), account)) continue;
        return core::make_error(fmt::format("the signed transaction names the wallet's account {} of a token under way "
                                            "(bought since the order was checked)",
                                            account.to_base58()),
                                core::ErrorKind::swap_refused);
    }
    return core::Status::success();
}

bool KeptSwapRefusals::note(const database::KeptSwapRow& kept, std::string_view mint, std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    std::erase_if(by_intent_, [&](const auto& entry) { return !still_kept(entry.second.swap, now_ms); });
    Held& held = by_intent_[kept.id];
    held.swap = kept;
    return held.mints.emplace(mint).second;
}

std::optional<database::KeptSwapRow> KeptSwapRefusals::holding(std::string_view mint, std::int64_t now_ms) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, held] : by_intent_) {
        if (still_kept(held.swap, now_ms) && held.mints.contains(mint)) return held.swap;
    }
    return std::nullopt;
}

void KeptSwapRefusals::release(std::int64_t intent_id) {
    std::lock_guard lock(mutex_);
    by_intent_.erase(intent_id);
}

KeptSwapRefusals& kept_swap_refusals() { return core::state<KeptSwapRefusals>(); }

}  // namespace vexarin::swap
