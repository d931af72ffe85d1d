// The rug anticipator's four detectors over a token's stored trades: wallets
// that sold without ever buying, massive sells right after launch, a sell
// volume far above the buy volume right after launch, and many wallets
// selling within seconds of each other. Each gives a score and the reasons
// that earned it; rug_anticipator.hpp adds them up into a verdict.
//
// Plain functions over plain records, synchronous. They print their findings
// to standard output through the strategies' console (strategy_text.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/token_records.hpp"

namespace vexarin::strategy {

// One stored trade as the detectors see it. Only the exact types "buy" and
// "sell" are buys and sells.
struct TransactionData {
    std::string signature;
    std::string trader_public_key;
    std::string tx_type;
    double token_amount = 0.0;  // token units
    double sol_amount = 0.0;    // SOL
    std::int64_t timestamp = 0;  // Unix ms

    static TransactionData from(const model::RawTransaction& raw);
};

// What one wallet did in the trades read. first_seen and last_seen are the
// times of its first and last trade in list order: with the store's newest-
// first order, its newest and its oldest trade.
struct WalletBehavior {
    std::string wallet;
    std::uint64_t buy_count = 0;
    std::uint64_t sell_count = 0;
    double sol_bought = 0.0;
    double sol_sold = 0.0;
    double tokens_bought = 0.0;
    double tokens_sold = 0.0;
    std::int64_t first_seen = 0;
    std::int64_t last_seen = 0;
};

using WalletBehaviors = std::unordered_map<std::string, WalletBehavior>;

struct DetectorResult {
    double score = 0.0;
    std::vector<std::string> reasons;  // empty when nothing reportable was found
};

struct RugWindows {
    // Trades at most this long after launch are early.
    static constexpr std::int64_t early_ms = 120'000;
    // Sells at most this far apart are one coordinated cluster.
    static constexpr std::int64_t coordination_ms = 15'000;
};

// The launch platform whose trades the live feed carries, as the detectors'
// "normal behaviour" lines name it.
inline constexpr const char* kLaunchPlatform = "pump.fun";

WalletBehaviors build_wallet_behaviors(const std::vector<TransactionData>& transactions);

// Wallets that sold without a recorded buy (tokens allotted before launch):
// 50, 40 or 25 by how many there are and how much SOL they took out.
DetectorResult detect_preallocation_wallets(const WalletBehaviors& wallets);
// Sells within the early window: 40 for one sell above 100,000,000 tokens,
// 30 for more than 200,000,000 in all, 20 above 100,000,000 or 80 SOL.
DetectorResult detect_early_massive_sells(const std::vector<TransactionData>& transactions, std::int64_t launch);
// Early sell SOL against early buy SOL (from 5 SOL of buys on): 30, 20 or 15
// for ratios above 6, 4 and 2.5.
DetectorResult detect_abnormal_sell_buy_ratio(const std::vector<TransactionData>& transactions, std::int64_t launch);
// From eight selling wallets on, the largest group of them whose last_seen
// times lie within the coordination window: 20, 15 or 10 for groups of 12, 8
// and 6.
DetectorResult detect_creator_multiwallet_pattern(const WalletBehaviors& wallets);

}  // namespace vexarin::strategy
