#include "trading/ranking.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::ranking"};

// A failed count stays below the cap: a database hiccup does not stop buying
// on its own (the pipeline reads the open trades again for its limits).
std::int32_t open_or_zero(const core::Result<std::int32_t>& count) { return count ? *count : 0; }

}  // namespace

std::vector<RankedToken> scan_candidates(std::vector<RankedToken> ranked) {
    std::vector<RankedToken> candidates;
    candidates.reserve(ranked.size());
    for (auto& token : ranked) {
        // The ranking puts NaN last; a NaN never reaches the floor.
        if (token.score >= RANKING_SCORE_FLOOR) candidates.push_back(std::move(token));
    }
    return candidates;
}

std::optional<std::string> top_scored_mint(const std::vector<RankedToken>& ranked) {
    if (ranked.empty() || std::isnan(ranked.front().score)) return std::nullopt;
    std::size_t last_equal = 0;
    while (last_equal + 1 < ranked.size() && ranked[last_equal + 1].score == ranked.front().score) ++last_equal;
    return ranked[last_equal].mint;
}

core::Task<core::Status> process_all_tokens_by_priority(const RankingServices& services) {
    if (!services.trading_enabled) {
        if (!services.off_notice || services.off_notice->first_off()) {
            LOG.info("🚫 [PRIORITY] Auto Trading DISABLED - no token is scanned for a buy until it is switched on");
        }
        co_return core::Status::success();
    }
    if (services.off_notice) services.off_notice->on();
    if (!services.ranked_tokens) co_return core::Status::success();
    std::vector<RankedToken> ranked = services.ranked_tokens();
    const std::optional<std::string> top = top_scored_mint(ranked);
    const std::vector<RankedToken> candidates = scan_candidates(std::move(ranked));

    // The newest count while nothing was awaited since it was read: between
    // one candidate's count and the next one's cap check the scan only asks
    // the tracker and copies a record, so reading again would tell nothing new.
    std::optional<std::int32_t> counted;
    for (const RankedToken& candidate : candidates) {
        const bool may_try = !services.can_attempt_buy || services.can_attempt_buy(candidate.mint).ok();
        // The top-scored token keeps its copy: its diagnostic reads the record.
        if (may_try && services.early_refusal && !(top && *top == candidate.mint)) {
            if (std::optional<EarlyRefusal> refusal = services.early_refusal(candidate)) {
                // Nothing is copied or awaited for it, so the count it would
                // read afterwards is the one the scan holds; only a line to
                // print needs one, as the pipeline prints it below the cap.
                if (refusal->line) {
                    if (!counted) {
                        counted = 0;
                        if (services.open_trades_count) {
                            auto count_task = services.open_trades_count();
                            counted = open_or_zero(co_await std::move(count_task));
                        }
                    }
                    if (*counted >= SCAN_OPEN_TRADE_CAP) break;
                    strategy::console_write(*refusal->line);
                }
                continue;
            }
        }
        std::optional<model::LiveTokenData> fresh;
        if (may_try && services.cached_token) fresh = services.cached_token(candidate.mint);

        if (fresh) {
            if (services.candle_diagnostic && top && *top == fresh->mint &&
                fresh->comprehensive_score >= DIAGNOSTIC_SCORE) {
                auto diagnostic = services.candle_diagnostic(*fresh);
                co_await std::move(diagnostic);
                counted.reset();
            }
            if (!counted) {
                counted = 0;
                if (services.open_trades_count) {
                    auto count_task = services.open_trades_count();
                    counted = open_or_zero(co_await std::move(count_task));
                }
            }
            if (*counted < SCAN_OPEN_TRADE_CAP && services.process_buy_signal) {
                const std::string mint = fresh->mint;
                auto pipeline = services.process_buy_signal(std::move(*fresh));
                auto done = co_await std::move(pipeline);
                if (!done) LOG.warn("[PRIORITY] Failed to process token {}: {}", strategy::mint8(mint), done.error());
            }
        }

        counted = 0;
        if (services.open_trades_count) {
            auto after_task = services.open_trades_count();
            counted = open_or_zero(co_await std::move(after_task));
        }
        if (*counted >= SCAN_OPEN_TRADE_CAP) break;
    }
    co_return core::Status::success();
}

}  // namespace vexarin::trading
