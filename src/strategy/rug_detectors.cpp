/*
 * Scores four trading patterns, each from fixed tiers of counts, token amounts or SOL.
 * build_wallet_behaviors first folds the trade list into one record per wallet, which the
 * preallocation and coordination detectors read; the early-sell and ratio detectors go over the
 * trades themselves and need the launch time as well. Each detector tries its tiers from the most
 * severe down and returns at the first match, so it contributes at most one score and one reason.
 * A result without a match has score 0 and no reasons, whether or not a line was printed.
 */
#include "strategy/rug_detectors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/number_text.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

constexpr std::string_view kBuy = "buy";
constexpr std::string_view kSell = "sell";

// `t` + `ms` held at the largest time instead of wrapping.
std::int64_t later(std::int64_t t, std::int64_t ms) {
    std::int64_t out = 0;
    // A plain signed sum that overflows is undefined behaviour, hence the checked add. Both
    // callers add a positive window, so the upper limit is the only one that can be passed.
    if (__builtin_add_overflow(t, ms, &out)) return std::numeric_limits<std::int64_t>::max();
    return out;
}

std::string f0(double v) { return core::format_fixed(v, 0); }
std::string f2(double v) { return core::format_fixed(v, 2); }

// A token total as a whole count: the fraction dropped, nothing below zero
// (or not a number) counts as 0, and a total past the 64-bit range as its top.
std::uint64_t whole_tokens(double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up here.
    if (!(v > 0.0)) return 0;
    // The bound is 2 to the power 64, the first double that no longer fits. Converting it or
    // anything larger to the integer type would be undefined behaviour.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

void below_threshold(std::string_view tag, std::string_view what) {
    console_line("  [{}] Below critical threshold - normal {} {}", tag, kLaunchPlatform, what);
}

DetectorResult scored(double score, std::string reason) { return DetectorResult{score, {std::move(reason)}}; }

}  // namespace

TransactionData TransactionData::from(const model::RawTransaction& raw) {
    return TransactionData{raw.signature, raw.trader_public_key, raw.tx_type, raw.token_amount, raw.sol_amount,
                           raw.timestamp};
}

// Makes one pass and one map entry per wallet. A trade whose type is neither buy nor sell still
// creates the entry and moves last_seen, but changes no count or sum.
WalletBehaviors build_wallet_behaviors(const std::vector<TransactionData>& transactions) {
    WalletBehaviors wallets;
    for (const auto& tx : transactions) {
        // try_emplace leaves an existing record alone, so the wallet name and first_seen are
        // filled in just once, at the wallet's first trade in the list.
        auto [at, inserted] = wallets.try_emplace(tx.trader_public_key);
        WalletBehavior& w = at->second;
        if (inserted) {
            w.wallet = tx.trader_public_key;
            w.first_seen = tx.timestamp;
        }
        if (tx.tx_type == kBuy) {
            ++w.buy_count;
            w.sol_bought += tx.sol_amount;
            w.tokens_bought += tx.token_amount;
        } else if (tx.tx_type == kSell) {
            ++w.sell_count;
            w.sol_sold += tx.sol_amount;
            w.tokens_sold += tx.token_amount;
        }
        // Overwritten by each trade, so the value that remains follows the order of the list and
        // is not necessarily the latest time.
        w.last_seen = tx.timestamp;
    }
    return wallets;
}

// A single recorded buy of any size takes a wallet out of this count, however much it sold.
DetectorResult detect_preallocation_wallets(const WalletBehaviors& wallets) {
    std::uint64_t n = 0;
    double tokens = 0.0;
    double sol = 0.0;
    for (const auto& [_, w] : wallets) {
        if (w.buy_count != 0 || w.sell_count == 0) continue;
        ++n;
        tokens += w.tokens_sold;
        sol += w.sol_sold;
    }
    if (n == 0) return {};
    console_line("  [PREALLOC] Found {} preallocation wallets", n);
    console_line("  [PREALLOC] Total tokens sold: {}, Total SOL: {}", f0(tokens), f2(sol));
    // A tier needs both its wallet count and its SOL. Nine wallets with 100 SOL miss this one on
    // SOL and score 40 in the next; nine wallets with 45 SOL score nothing.
    if (n >= 8 && sol > 120.0) {
        return scored(50.0, fmt::format("CRITICAL: {} wallets sold {} tokens ({} SOL) without ever buying (massive "
                                        "prealloc dump)",
                                        n, whole_tokens(tokens), f2(sol)));
    }
    if (n >= 7 && sol > 80.0) {
        return scored(40.0, fmt::format("HIGH: {} wallets sold {} SOL without buying (coordinated prealloc)", n, f2(sol)));
    }
    if (n >= 6 && sol > 50.0) {
        return scored(25.0,
                      fmt::format("MEDIUM: {} wallets sold {} SOL without buying (suspicious prealloc)", n, f2(sol)));
    }
    if (n >= 5) {
        console_line("  [PREALLOC] {} wallets detected but below critical SOL threshold", n);
    } else {
        below_threshold("PREALLOC", "behavior");
    }
    return {};
}

// Collects the count, the sums and the largest single sell in one pass, then tests the largest
// sell before the totals.
DetectorResult detect_early_massive_sells(const std::vector<TransactionData>& transactions, std::int64_t launch) {
    const std::int64_t early_end = later(launch, RugWindows::early_ms);
    std::uint64_t count = 0;
    double tokens = 0.0;
    double largest = 0.0;
    double sol = 0.0;
    for (const auto& tx : transactions) {
        // A sell exactly at the end of the window still counts as early.
        if (tx.tx_type != kSell || tx.timestamp > early_end) continue;
        ++count;
        tokens += tx.token_amount;
        sol += tx.sol_amount;
        // fmax returns the other operand when one is NaN, so a bad amount cannot displace the
        // largest sell found so far.
        largest = std::fmax(largest, tx.token_amount);
    }
    if (count == 0) return {};
    console_line("  [EARLY-SELL] {} sells in first 2min: {} tokens ({} SOL)", count, f0(tokens), f2(sol));
    // One sell of 150,000,000 tokens scores 40 here and is not scored again for its total. The
    // percentages in the messages imply a supply of 1,000,000,000 tokens.
    if (largest > 100'000'000.0) {
        return scored(40.0, fmt::format("CRITICAL: Massive single sell of {} tokens (>10% supply) within 2min of launch",
                                        f0(largest)));
    }
    // Catches selling split into smaller pieces: five sells of 50,000,000 make 250,000,000 and
    // score 30, though none is large by itself.
    if (tokens > 200'000'000.0) {
        return scored(30.0, fmt::format("HIGH: {} tokens sold in first 2min (>20% supply, {} transactions)", f0(tokens),
                                        count));
    }
    // Either amount is enough, so 60,000,000 tokens sold for 90 SOL still score 20.
    if (tokens > 100'000'000.0 || sol > 80.0) {
        return scored(20.0, fmt::format("MEDIUM: {} tokens / {} SOL sold in first 2min (high early sell pressure)",
                                        f0(tokens), f2(sol)));
    }
    if (tokens > 50'000'000.0) {
        console_line("  [EARLY-SELL] {} tokens sold - elevated but below critical", f0(tokens));
    } else {
        below_threshold("EARLY-SELL", "trading");
    }
    return {};
}

// Compares SOL volumes and not numbers of trades, over the same early window as the early-sell
// detector, so the same sells can raise both scores.
DetectorResult detect_abnormal_sell_buy_ratio(const std::vector<TransactionData>& transactions, std::int64_t launch) {
    const std::int64_t early_end = later(launch, RugWindows::early_ms);
    bool any = false;
    double bought = 0.0;
    double sold = 0.0;
    for (const auto& tx : transactions) {
        if (tx.timestamp > early_end) continue;
        any = true;
        if (tx.tx_type == kBuy) bought += tx.sol_amount;
        if (tx.tx_type == kSell) sold += tx.sol_amount;
    }
    if (!any) return {};
    // Below 5 SOL of buys a ratio says nothing: a single sell would dwarf them.
    if (bought < 5.0) {
        console_line("  [RATIO] Too low buy volume ({} SOL) to analyze ratio", f2(bought));
        return {};
    }
    const double ratio = sold / bought;
    console_line("  [RATIO] Early sell/buy ratio: {} (buy: {} SOL, sell: {} SOL)", f2(ratio), f2(bought), f2(sold));
    // All bounds are strict. Buys of 20 SOL against sells of 90 SOL give 4.5, which misses this
    // tier and scores 20 in the next; a ratio of exactly 4 falls to 15.
    if (ratio > 6.0) {
        return scored(30.0, fmt::format("CRITICAL: Sell/buy ratio {}x in first 2min (massive dump on buyers)", f2(ratio)));
    }
    if (ratio > 4.0) return scored(20.0, fmt::format("HIGH: Extreme sell/buy ratio {}x in first 2min", f2(ratio)));
    if (ratio > 2.5) return scored(15.0, fmt::format("MEDIUM: Elevated sell/buy ratio {}x", f2(ratio)));
    if (ratio > 1.5) {
        console_line("  [RATIO] Ratio {}x - elevated but below critical", f2(ratio));
    } else {
        below_threshold("RATIO", "trading");
    }
    return {};
}

// Finds the densest group of selling wallets by sliding a window over their sorted times.
DetectorResult detect_creator_multiwallet_pattern(const WalletBehaviors& wallets) {
    std::vector<std::int64_t> times;
    for (const auto& [_, w] : wallets) {
        // One time per wallet is kept, so a wallet that sells ten times still counts once.
        if (w.sell_count > 0) times.push_back(w.last_seen);
    }
    if (times.size() < 8) return {};
    // The binary searches below need sorted input.
    std::sort(times.begin(), times.end());
    // For each time h, the times in [h, h + window]; in sorted order they run
    // from h's own place to the first one past the window.
    std::size_t cluster = 0;
    for (auto h = times.begin(); h != times.end(); ++h) {
        // upper_bound makes the window inclusive: a time exactly 15,000 ms after h is part of the
        // group.
        const auto end = std::upper_bound(h, times.end(), later(*h, RugWindows::coordination_ms));
        // Equal times before h belong to h's group too.
        const auto begin = std::lower_bound(times.begin(), h, *h);
        const auto size = static_cast<std::size_t>(end - begin);
        // Groups of five or fewer leave cluster at 0, as the lowest tier starts at six. Eight
        // wallets one second apart plus one a minute later give a cluster of 8 and a score of 15.
        if (size > 5) cluster = std::max(cluster, size);
    }
    if (cluster >= 12) {
        return scored(20.0, fmt::format("HIGH: {} coordinated sells within 15s window (clear multi-wallet attack)",
                                        cluster));
    }
    if (cluster >= 8) {
        return scored(15.0, fmt::format("MEDIUM: {} coordinated sells within 15s window (suspicious coordination)",
                                        cluster));
    }
    if (cluster >= 6) {
        return scored(10.0, fmt::format("LOW: {} coordinated sells within 15s window (potential coordination)",
                                        cluster));
    }
    console_line("  [COORDINATION] {} max clustered sells - below critical threshold", cluster);
    return {};
}

}  // namespace vexarin::strategy
