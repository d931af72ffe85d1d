// The spread check: what a round trip (buy now, sell at once) would cost on a
// token, estimated from one quote-only order of the swap service. No sell
// quote exists for a token the wallet does not hold yet, so the sell side is
// the buy side's mirror: its price impact and its fee once more. Nothing is
// signed or sent to the chain.
//
//   auto spread = co_await swap::check_token_spread(client, mint, 0.01, taker, slippage_bps);
//   if (spread && spread->spread_percent > limit) ...   // the buy gate
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "swap/ultra_client.hpp"

namespace vexarin::swap {

struct SpreadAnalysis {
    double spread_percent = 0.0;  // estimated round trip, percent
    double loss_sol = 0.0;
    double test_amount_sol = 0.0;
    std::uint64_t tokens_from_buy = 0;  // the quote's outAmount, base units
    double estimated_sol_from_sell = 0.0;
    double buy_price_impact = 0.0;             // signed, percent
    double sell_price_impact_estimated = 0.0;  // |buy impact|, percent
    bool is_acceptable = false;                // spread below 10
};

// The quote is asked through the client's order request, without referral
// and with the slippage of the swap it stands for (`slippage_bps`, the
// setting), so that it prices the route a buy would get; it is read leniently, not with the order reply's typed reader, which would
// refuse the whole reply for one field of another kind: an errorCode above 0
// refuses it, outAmount must be an unsigned integer text above 0, priceImpact
// and feeBps count as 0 when they are not numbers of their kind. Errors: the HTTP client's; "Buy quote
// failed: {body}" (any status outside 2xx, 429 included); the JSON reader's;
// "Jupiter buy quote error: {message}"; "No outAmount in buy quote"; the
// integer reader's; "Buy quote returned 0 tokens". The mint and the taker
// must be addresses ("Invalid …" before any request).
core::Task<core::Result<SpreadAnalysis>> check_token_spread(const JupiterUltraClient& client, std::string mint,
                                                            double test_amount_sol, std::string taker,
                                                            std::uint32_t slippage_bps);

// The verdict of a spread: "EXTREME_DANGER_BONDING_CURVE" above 30,
// "HIGH_RISK_ELEVATED_SPREAD" above 10, "ACCEPTABLE_NORMAL_SPREAD" above 5,
// "EXCELLENT_LOW_SPREAD" otherwise; and the matching recommendation.
std::string_view spread_verdict(double spread_percent);
std::string_view spread_recommendation(double spread_percent);

// The front end's report of a check (keys sorted): analysis, recommendation,
// success, test_amount_sol, token_mint, verdict.
core::Json spread_report(const SpreadAnalysis& analysis, std::string_view mint);

}  // namespace vexarin::swap
