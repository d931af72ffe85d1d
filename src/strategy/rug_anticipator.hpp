// The rug anticipator: just before a buy, whether a token's stored trades
// look like the start of a rug pull. The four detectors of rug_detectors.hpp
// add up to one rug score (not capped: it can reach 140), and the score to a
// verdict: from 80 a confirmed rug, from 70 high risk (both block the buy),
// from 40 suspicious (a warning only), clean below.
//
//   auto analysis = co_await strategy::analyze_token_for_rug(pool, token.mint);
//   if (analysis && analysis->blocks_buy()) ... rug_label(analysis->verdict) ...
//
// Keeps nothing between calls. Every step prints its findings to standard
// output through the strategies' console (strategy_text.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "strategy/rug_detectors.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::strategy {

enum class RugVerdict { clean, suspicious, high_risk, confirmed_rug };

struct RugBands {
    static constexpr double confirmed_rug = 80.0;
    static constexpr double high_risk = 70.0;
    static constexpr double suspicious = 40.0;
};

struct RugAnalysis {
    double rug_score = 0.0;            // the four detectors' scores added up
    std::vector<std::string> reasons;  // their reasons, in detector order
    RugVerdict verdict = RugVerdict::clean;

    bool blocks_buy() const { return verdict == RugVerdict::confirmed_rug || verdict == RugVerdict::high_risk; }
};

// The verdict of a rug score, each band from its own bound on.
RugVerdict rug_verdict(double rug_score);
// How a blocked buy names the verdict: "CONFIRMED RUG" or "HIGH RISK"; empty
// for the verdicts that do not block.
std::string_view rug_label(RugVerdict verdict);

// The analysis of trades as the store hands them out (newest first): clean
// without trades, else the launch (the earliest time), the detectors, the
// score and the verdict.
RugAnalysis judge_rug_risk(const std::vector<TransactionData>& transactions);

// Reads the mint's newest 5000 stored trades and judges them; fails only when
// the read does ("Failed to fetch transactions: {e}").
core::Task<core::Result<RugAnalysis>> analyze_token_for_rug(database_pool::DatabasePool& pool, std::string mint);

}  // namespace vexarin::strategy
