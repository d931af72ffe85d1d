/*
 * Judges a token by reading its stored trades, running four detectors over them and mapping the
 * summed score to a verdict. analyze_token_for_rug does the read and the conversion, then hands
 * the list to judge_rug_risk, which is synchronous and needs no database. Two detectors work on
 * per-wallet totals built once, the other two on the raw trades plus the launch time. A failed
 * read comes back as a failure and not as a verdict, so a caller has to check the result before it
 * asks about blocking.
 */
#include "strategy/rug_anticipator.hpp"

#include <algorithm>
#include <utility>

#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

// The reasons as a list literal: ["a", "b"], [] when there are none.
std::string reason_list(const std::vector<std::string>& reasons) {
    std::string out = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_quoted(reasons[i]);
    }
    out += "]";
    return out;
}

// Takes the result by value so that its reason strings can be moved out. Calling it in detector
// order is what gives the reasons their order.
void add(RugAnalysis& analysis, DetectorResult found) {
    analysis.rug_score += found.score;
    for (auto& reason : found.reasons) analysis.reasons.push_back(std::move(reason));
}

}  // namespace

// The bands are tested from the highest down, because a score of 85 also meets the lower bounds.
// Detector scores of 40 and 30 add up to 70, which is already high risk.
RugVerdict rug_verdict(double rug_score) {
    if (rug_score >= RugBands::confirmed_rug) return RugVerdict::confirmed_rug;
    if (rug_score >= RugBands::high_risk) return RugVerdict::high_risk;
    if (rug_score >= RugBands::suspicious) return RugVerdict::suspicious;
    return RugVerdict::clean;
}

std::string_view rug_label(RugVerdict verdict) {
    // There is no default label, so a compiler can warn when a new verdict is added without a
    // case.
    switch (verdict) {
        case RugVerdict::confirmed_rug:
            return "CONFIRMED RUG";
        case RugVerdict::high_risk:
            return "HIGH RISK";
        case RugVerdict::suspicious:
        case RugVerdict::clean:
            break;
    }
    return {};
}

RugAnalysis judge_rug_risk(const std::vector<TransactionData>& transactions) {
    RugAnalysis analysis;
    // This return must precede the launch search: min_element on an empty list gives the end
    // iterator, which may not be dereferenced. The untouched analysis carries score 0 and the
    // clean verdict.
    if (transactions.empty()) {
        console_write("  [RUG-CHECK] No transactions found, token is clean (too new)");
        return analysis;
    }
    // The minimum is searched for instead of taken from one end, so the launch does not depend on
    // the order of the list.
    const std::int64_t launch =
        std::min_element(transactions.begin(), transactions.end(), [](const auto& a, const auto& b) {
            return a.timestamp < b.timestamp;
        })->timestamp;
    console_line("  [RUG-CHECK] Analyzing {} transactions (launch: {})", transactions.size(), launch);
    const WalletBehaviors wallets = build_wallet_behaviors(transactions);
    add(analysis, detect_preallocation_wallets(wallets));
    add(analysis, detect_early_massive_sells(transactions, launch));
    add(analysis, detect_abnormal_sell_buy_ratio(transactions, launch));
    add(analysis, detect_creator_multiwallet_pattern(wallets));
    console_line("  [RUG-CHECK] Final rug score: {}/100", core::format_fixed(analysis.rug_score, 1));
    console_line("  [RUG-CHECK] Reasons detected: {}", reason_list(analysis.reasons));
    // Set only after all four detectors have added their scores, since the verdict is not updated
    // as the score grows.
    analysis.verdict = rug_verdict(analysis.rug_score);
    switch (analysis.verdict) {
        case RugVerdict::confirmed_rug:
            console_write("🚨 [RUG-CHECK] CONFIRMED RUG PULL - BLOCKING BUY");
            break;
        case RugVerdict::high_risk:
            console_write("⚠️ [RUG-CHECK] HIGH RISK - BLOCKING BUY");
            break;
        case RugVerdict::suspicious:
            console_write("⚠️ [RUG-CHECK] WARNING - Suspicious activity detected (monitoring)");
            break;
        case RugVerdict::clean:
            console_write("✅ [RUG-CHECK] Token appears clean");
            break;
    }
    return analysis;
}

// The mint is taken by value so the coroutine keeps its own string across the suspension. The pool
// is a reference and must outlive the task.
core::Task<core::Result<RugAnalysis>> analyze_token_for_rug(database_pool::DatabasePool& pool, std::string mint) {
    console_line("🔍 [RUG-CHECK] Starting rug pull analysis for token: {}", core::log_text(mint));
    auto read = pool.request(database_pool::GetTransactionsByMint{mint});
    auto stored = co_await std::move(read);
    if (!stored) co_return core::Result<RugAnalysis>::failure("Failed to fetch transactions: " + stored.error());
    std::vector<TransactionData> transactions;
    transactions.reserve(stored->size());
    for (const auto& raw : *stored) transactions.push_back(TransactionData::from(raw));
    co_return judge_rug_risk(transactions);
}

}  // namespace vexarin::strategy
