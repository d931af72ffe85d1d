// The token ranking scan: one pass over the token cache, best score first,
// that hands every plausible candidate to the buy signal pipeline while fewer
// than ten trades are open.
//
//   co_await process_all_tokens_by_priority(services);   // never fails
//
// The cache is read once for the ranking (mints and scores only, no record
// copied); the top-scored token is known from that read. Tokens below a
// score of 20 (or without a number) are never visited. Per candidate: the
// buy-attempt tracker (a refusal is silent), a fresh copy from the cache
// (gone: skipped), the candle diagnostic for the top-scored token when its
// fresh score is 60 or more, the open-trade cap, then the pipeline. After
// each candidate the open trades are counted again and the scan ends at ten;
// that count is also the next candidate's cap check unless the scan awaited
// something in between (the diagnostic), so a candidate costs one count.
//
// With the trading switch off the scan ranks and visits nothing: only a buy
// would use what it finds. One line says so when it first finds the switch
// off, not one per scan (the scan runs on every candle).
//
// With an early refusal, a candidate (other than the top-scored one) whose
// plain figures the pipeline would refuse anyway costs no record copy and no
// count of its own: it prints the pipeline's console line for it, if any,
// while the open trades are below the cap (counted first when no count is
// known), and the scan goes on with the count it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::trading {

inline constexpr double RANKING_SCORE_FLOOR = 20.0;
inline constexpr double DIAGNOSTIC_SCORE = 60.0;
// The scan buys nothing more once this many trades are open.
inline constexpr std::int32_t SCAN_OPEN_TRADE_CAP = 10;

struct RankedToken {
    std::string mint;
    double score = 0.0;
    std::size_t index_slot = 0;  // where the cache's score index held it (a hint)
};

// The pipeline's refusal of a candidate, known from its figures alone, with
// the console line the pipeline would print for it (none: silent).
struct EarlyRefusal {
    std::optional<std::string> line;
};

// Whether the scans of one buy engine have said that the switch is off.
class TradingOffNotice {
public:
    // True for the first scan that finds the switch off after one that found it on.
    bool first_off() { return !said_.exchange(true); }
    void on() { said_.store(false); }

private:
    std::atomic<bool> said_{false};
};

struct RankingServices {
    // The trading switch as this scan's configuration has it.
    bool trading_enabled = true;
    // Shared by the scans of one engine; none: every scan with the switch off says so.
    std::shared_ptr<TradingOffNotice> off_notice;

    // One read of the cache: every cached token scored at the floor or above
    // (the rest may be left out), highest score first (NaN last, equal scores
    // in the cache's order).
    std::function<std::vector<RankedToken>()> ranked_tokens;
    // The token's current record, or nothing when it left the cache.
    std::function<std::optional<model::LiveTokenData>(const std::string& mint)> cached_token;
    // The buy-attempt tracker: success when the mint may be tried now. None:
    // every mint may.
    std::function<core::Status(const std::string& mint)> can_attempt_buy;
    // Open and partial trades; a failed count is taken as below the cap.
    std::function<core::Task<core::Result<std::int32_t>>()> open_trades_count;
    // The buy signal pipeline for one fresh record.
    std::function<core::Task<core::Status>(model::LiveTokenData)> process_buy_signal;
    // The pipeline's answer for a candidate its current figures already
    // refuse (read when the candidate is visited); nothing when the record
    // must be copied and the pipeline asked. None: every candidate is copied.
    std::function<std::optional<EarlyRefusal>(const RankedToken& candidate)> early_refusal;
    // The top-scored token's candle diagnostic; none: skipped.
    std::function<core::Task<void>(model::LiveTokenData)> candle_diagnostic;
};

// The candidates of a ranking, in visiting order: score 20 or more.
std::vector<RankedToken> scan_candidates(std::vector<RankedToken> ranked);

// The mint the candle diagnostic looks at: the highest score, the last of
// several equal ones; none for an empty ranking.
std::optional<std::string> top_scored_mint(const std::vector<RankedToken>& ranked);

// One scan. Always succeeds: failures are logged or passed over.
core::Task<core::Status> process_all_tokens_by_priority(const RankingServices& services);

}  // namespace vexarin::trading
