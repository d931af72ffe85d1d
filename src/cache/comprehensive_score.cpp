/*
 * Runs the score stage over a token's trades: the list form turns the trades into rows, and the
 * row form evaluates them, writes the resulting fields into the record and returns the score.
 */
#include "cache/comprehensive_score.hpp"

#include "cache/comprehensive_score_evaluation.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::comprehensive_score"};

}  // namespace

double calculate_comprehensive_score_with_real_data(const std::string& mint, model::LiveTokenData& record,
                                                    const std::vector<model::RawTransaction>& trades,
                                                    std::int64_t now_ms) {
    // Kept per thread so its storage can be reused from call to call; it is filled again before
    // each use.
    thread_local TradeRows rows;
    fill_trade_rows(trades, rows);
    return calculate_comprehensive_score_with_real_data(mint, record, rows, now_ms);
}

double calculate_comprehensive_score_with_real_data(const std::string& mint, model::LiveTokenData& record,
                                                    const TradeRows& trades, std::int64_t now_ms) {
    if (trades.empty()) {
        // Nothing to judge: the record keeps what the rebuild gave it.
        LOG.warn("❌ [SCORE-DEBUG] {} - Empty transactions list, returning 0.0", core::short_id(mint));
        return 0.0;
    }
    // The evaluation takes the record as const and is complete before write_score_fields changes
    // it, so no field written here feeds into the same score.
    const scoring::ScoreEvaluation e = scoring::evaluate_score(mint, record, trades, now_ms);
    scoring::write_score_fields(e, record);
    return e.score;
}

}  // namespace vexarin::cache
