#include "swap/own_swap_reading.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::own_swap_reading"};

constexpr double kLamportsPerSol = 1e9;

double entry_amount(const core::Json& entry) {
    const core::Json* amount = core::find_member(entry, "uiTokenAmount");
    if (!amount) return 0.0;
    const std::optional<std::string> raw = core::get_string(*amount, "amount");
    const std::optional<std::uint64_t> decimals = core::get_u64(*amount, "decimals");
    if (raw && decimals && *decimals <= 30) {
        if (const auto units = core::parse_u64(*raw)) {
            return static_cast<double>(*units) / std::pow(10.0, static_cast<double>(*decimals));
        }
    }
    return core::get_f64(*amount, "uiAmount").value_or(0.0);
}

// The sum over the wallet's entries of the mint, and whether there was one.
std::optional<double> owned_amount(const core::Json& balances, std::string_view mint, std::string_view owner) {
    if (!balances.is_array()) return std::nullopt;
    std::optional<double> total;
    for (const core::Json& entry : balances) {
        if (core::get_string(entry, "mint") != mint || core::get_string(entry, "owner") != owner) continue;
        total = total.value_or(0.0) + entry_amount(entry);
    }
    return total;
}

}  // namespace

core::Result<AccountDeposits> account_deposits(const core::Json& meta, std::string_view wallet) {
    const core::Json* pre = core::find_member(meta, "preBalances");
    const core::Json* post = core::find_member(meta, "postBalances");
    if (!pre || !post || !pre->is_array() || !post->is_array() || pre->size() != post->size()) {
        return core::Error{"balances unreadable"};
    }
    // The wallet's own token accounts, of every mint, by their place in the
    // message: the chain names each token account's owner in the balances.
    std::vector<bool> own(pre->size(), false);
    for (const char* list : {"preTokenBalances", "postTokenBalances"}) {
        const core::Json* entries = core::find_member(meta, list);
        if (!entries || !entries->is_array()) continue;
        for (const core::Json& entry : *entries) {
            if (core::get_string(entry, "owner") != wallet) continue;
            const std::optional<std::uint64_t> index = core::get_u64(entry, "accountIndex");
            if (index && *index < own.size()) own[*index] = true;
        }
    }
    AccountDeposits moved;
    // The first account is the fee payer: the wallet itself.
    for (std::size_t i = 1; i < pre->size(); ++i) {
        const std::optional<std::uint64_t> before = core::as_u64((*pre)[i]);
        const std::optional<std::uint64_t> after = core::as_u64((*post)[i]);
        if (!before || !after) return core::Error{"balances unreadable"};
        bool overflow = false;
        if (own[i]) {
            // Whatever the account's balance did, it stays the wallet's.
            if (*after > *before) overflow = __builtin_add_overflow(moved.deposited, *after - *before, &moved.deposited);
            if (*before > *after) overflow = __builtin_add_overflow(moved.refunded, *before - *after, &moved.refunded);
        } else {
            if (*before == 0 && *after > 0) overflow = __builtin_add_overflow(moved.rent_paid, *after, &moved.rent_paid);
            if (*before > 0 && *after == 0) {
                overflow = __builtin_add_overflow(moved.rent_returned, *before, &moved.rent_returned);
            }
        }
        if (overflow) return core::Error{"deposits too large"};
    }
    return moved;
}

namespace {

// The trade's SOL as the wallet's holdings moved, signed: below 0 when a
// sale's rent paid for good outweighed what it brought.
__int128 signed_trade_lamports(SwapSide side, std::uint64_t lamports_before, std::uint64_t lamports_after,
                               std::uint64_t fee_lamports, const AccountDeposits& deposits) {
    // What the wallet holds in SOL is its own account and its token
    // accounts' lamports together; the swap moved that total by its trade's
    // SOL and the fee.
    const __int128 change = static_cast<__int128>(lamports_after) - lamports_before +
                            (static_cast<__int128>(deposits.deposited) - deposits.refunded);
    return side == SwapSide::buy ? -change - fee_lamports : change + fee_lamports;
}

}  // namespace

std::uint64_t sale_shortfall_lamports(std::uint64_t lamports_before, std::uint64_t lamports_after,
                                      std::uint64_t fee_lamports, const AccountDeposits& deposits) {
    const __int128 sol = signed_trade_lamports(SwapSide::sell, lamports_before, lamports_after, fee_lamports, deposits);
    if (sol >= 0) return 0;
    if (-sol > static_cast<__int128>(UINT64_MAX)) return UINT64_MAX;
    return static_cast<std::uint64_t>(-sol);
}

std::uint64_t trade_lamports(SwapSide side, std::uint64_t lamports_before, std::uint64_t lamports_after,
                             std::uint64_t fee_lamports, const AccountDeposits& deposits) {
    const __int128 sol = signed_trade_lamports(side, lamports_before, lamports_after, fee_lamports, deposits);
    if (sol < 0) return 0;
    if (sol > static_cast<__int128>(UINT64_MAX)) return UINT64_MAX;
    return static_cast<std::uint64_t>(sol);
}

TokenHolding wallet_token_holding(const core::Json& pre_token_balances, const core::Json& post_token_balances,
                                  std::string_view mint, std::string_view owner) {
    LOG.info("🔢 [TOKEN-CALC] Calculating token difference for mint: {}", core::log_text(mint));
    TokenHolding holding;
    if (const auto pre = owned_amount(pre_token_balances, mint, owner)) {
        holding.before = *pre;
        LOG.info("🔢 [TOKEN-CALC] Pre-balance found: {} tokens", core::format_fixed(*pre, 6));
    } else {
        LOG.info("🔢 [TOKEN-CALC] No pre-balance found for this mint");
    }
    if (const auto post = owned_amount(post_token_balances, mint, owner)) {
        holding.after = *post;
        LOG.info("🔢 [TOKEN-CALC] Post-balance found: {} tokens", core::format_fixed(*post, 6));
    } else {
        LOG.info("🔢 [TOKEN-CALC] No post-balance found for this mint");
    }
    LOG.info("🔢 [TOKEN-CALC] Token difference: {} tokens ({} - {})",
             core::format_fixed(holding.after - holding.before, 6), core::format_fixed(holding.after, 6),
             core::format_fixed(holding.before, 6));
    return holding;
}

core::Result<OwnSwap> read_own_swap(const core::Json& transaction, std::string_view signature,
                                    std::string_view wallet, std::string_view mint) {
    const core::Json* tx = core::find_member(transaction, "transaction");
    const core::Json* signatures = tx ? core::find_member(*tx, "signatures") : nullptr;
    const bool same_signature = signatures && signatures->is_array() && !signatures->empty() &&
                                core::as_string(signatures->front()) == signature;
    if (!same_signature) return core::Error{"signature differs"};

    const core::Json* message = core::find_member(*tx, "message");
    const core::Json* keys = message ? core::find_member(*message, "accountKeys") : nullptr;
    if (!keys || !keys->is_array() || keys->empty()) return core::Error{"account keys unreadable"};
    for (std::size_t i = 0; i < keys->size(); ++i) {
        const core::Json& key = (*keys)[i];
        const std::optional<std::string> pubkey = core::get_string(key, "pubkey");
        const std::optional<bool> signer = core::get_bool(key, "signer");
        if (!pubkey || !signer) return core::Error{"account keys unreadable"};
        if (i == 0) {
            if (*pubkey != wallet || !*signer) return core::Error{"fee payer is not the wallet"};
        } else if (*signer) {
            return core::Error{"signed by another key as well"};
        }
    }

    const core::Json* meta = core::find_member(transaction, "meta");
    if (!meta || !meta->is_object()) return core::Error{"no meta"};
    const core::Json* pre = core::find_member(*meta, "preBalances");
    const core::Json* post = core::find_member(*meta, "postBalances");
    if (!pre || !post || !pre->is_array() || !post->is_array() || pre->empty() || post->empty()) {
        return core::Error{"balances unreadable"};
    }

    OwnSwap swap;
    swap.signature = std::string(signature);
    swap.block_time = core::get_i64(transaction, "blockTime").value_or(0);
    swap.slot = core::get_u64(transaction, "slot").value_or(0);
    const core::Json* err = core::find_member(*meta, "err");
    swap.failed = err && !err->is_null();
    swap.fee_lamports = core::get_u64(*meta, "fee").value_or(DEFAULT_NETWORK_FEE_LAMPORTS);
    // The fee payer's account is the first: the wallet, as checked above.
    swap.lamports_before = core::as_u64(pre->front()).value_or(0);
    swap.lamports_after = core::as_u64(post->front()).value_or(0);
    swap.sol_before = static_cast<double>(swap.lamports_before) / kLamportsPerSol;
    swap.sol_after = static_cast<double>(swap.lamports_after) / kLamportsPerSol;
    auto deposits = account_deposits(*meta, wallet);
    if (!deposits) return deposits.take_error();
    swap.deposits = *deposits;
    static const core::Json none = core::Json::array();
    const core::Json* pre_tokens = core::find_member(*meta, "preTokenBalances");
    const core::Json* post_tokens = core::find_member(*meta, "postTokenBalances");
    swap.tokens = wallet_token_holding(pre_tokens ? *pre_tokens : none, post_tokens ? *post_tokens : none, mint, wallet);
    return swap;
}

}  // namespace vexarin::swap
