/*
 * Runs a buy as a rehearsal: it checks the spread, fetches a quote, has the swap transaction built
 * for a fixed simulation wallet and simulates it, without sending it. The steps run strictly in
 * that order, and a failed gate, quote, build or decimals lookup ends the buy with an error. A
 * failed simulation does not: an estimated fee takes its place. The quote, the simulation and the
 * values computed from them are then gathered into one JSON answer. Blocked attempts are recorded
 * with the same tracker real buys use.
 */
#include "swap/simulation_buy.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database_pool/config_operations.hpp"
#include "fees/simulation_signing.hpp"
#include "fees/swap_simulation.hpp"
#include "swap/buy_attempts.hpp"
#include "swap/quote_records.hpp"
#include "swap/real_buy.hpp"
#include "swap/simulated_ids.hpp"
#include "swap/spread_check.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::simulation_buy"};

// Invalid UTF-8 is replaced instead of throwing, so text from a provider cannot abort a buy merely
// by being logged.
std::string pretty(const core::Json& value) {
    return value.dump(2, ' ', false, core::Json::error_handler_t::replace);
}

// What the spread gate works with: the configured limit, and the slippage
// the quote-only order asks for (the buy's own setting).
struct GateSettings {
    double limit = DEFAULT_MAX_SPREAD_PERCENT;
    std::uint32_t slippage_bps = DEFAULT_MAX_SLIPPAGE_BPS;
};

// The configured settings; without a pool, a stored configuration or a
// readable one, the defaults (the read's error tells nothing the buy could
// act on).
core::Task<GateSettings> gate_settings(const SimulationBuyServices& s) {
    // Starts from the defaults and returns them unchanged on each early exit, so the caller always
    // has a limit to enforce.
    GateSettings settings;
    if (!s.pool) co_return settings;
    auto lookup = s.pool();
    runtime::PoolPtr pool = co_await std::move(lookup);
    if (!pool) co_return settings;
    auto read = database_pool::get_global_trading_config(*pool);
    auto config = co_await std::move(read);
    if (!config || !*config) co_return settings;
    settings.limit = (*config)->max_spread_percentage;
    // A stored percentage that yields no basis points leaves the default slippage in place; the
    // stored spread limit still applies.
    if (auto bps = slippage_percent_bps((*config)->slippage_percentage)) settings.slippage_bps = *bps;
    co_return settings;
}

// The spread gate: nothing when the simulation may go on, else the blocking
// text, recorded with the attempt tracker as a real buy's would be.
core::Task<std::optional<std::string>> spread_gate(const SimulationBuyServices& s, const std::string& mint,
                                                   double amount_sol) {
    auto reading = gate_settings(s);
    const GateSettings settings = co_await std::move(reading);
    const double limit = settings.limit;
    if (!s.ultra_client) co_return std::string("🚫 SIMULATION BLOCKED: Spread check failed (swap service client not "
                                               "available). Will not simulate without spread verification.");
    // Holding the shared pointer in this frame keeps the client alive while the check is
    // suspended.
    const std::shared_ptr<const JupiterUltraClient> client = s.ultra_client();
    auto check = check_token_spread(*client, mint, amount_sol, std::string(fees::SIMULATION_WALLET_PUBLIC_KEY),
                                    settings.slippage_bps);
    auto checked = co_await std::move(check);
    if (!checked) {
        const std::string& e = checked.error();
        LOG.warn("⚠️ [SIMULATION-BUY] Spread check failed: {}", core::log_text(e));
        // A rate limit is told apart by the error text alone and recorded as its own kind, so the
        // tracker can treat it differently from an ordinary failure.
        if (names_rate_limit(e)) {
            LOG.warn("🚨 [RATE-LIMIT] Jupiter API rate limited - BLOCKING simulation");
            BuyAttemptResult attempt{.kind = BuyAttemptResult::Kind::rate_limited};
            // Awaited before returning, so the attempt is recorded by the time the caller sees the
            // block.
            auto recording = record_buy_attempt(mint, std::move(attempt));
            co_await std::move(recording);
            co_return std::string(
                "🚫 SIMULATION BLOCKED: Jupiter API rate limited (429). System will pause for 2 minutes.");
        }
        LOG.error("❌ [SPREAD-CHECK-ERROR] Unknown error - BLOCKING simulation for safety");
        BuyAttemptResult attempt{.kind = BuyAttemptResult::Kind::error, .error = e};
        auto recording = record_buy_attempt(mint, std::move(attempt));
        co_await std::move(recording);
        co_return fmt::format(
            "🚫 SIMULATION BLOCKED: Spread check failed ({}). Will not simulate without spread verification.", e);
    }
    const double spread = checked->spread_percent;
    // The limit itself is allowed: with a limit of 5, a spread of 5.0 passes and 5.01 is blocked.
    if (spread > limit) {
        std::string text = fmt::format(
            "🚫 SIMULATION BLOCKED: Spread too high ({}%) exceeds maximum allowed ({}%) - You would lose {} SOL ({}%) "
            "instantly. This token is unsafe to trade.",
            core::format_fixed(spread, 2), core::format_fixed(limit, 1), core::format_fixed(checked->loss_sol, 6),
            core::format_fixed(spread, 2));
        LOG.warn("{}", core::log_text(text));
        BuyAttemptResult attempt{.kind = BuyAttemptResult::Kind::spread_fail, .spread_percent = spread};
        auto recording = record_buy_attempt(mint, std::move(attempt));
        co_await std::move(recording);
        co_return text;
    }
    LOG.info("✅ [SIMULATION-BUY] Spread check PASSED ({}% < {}%)", core::format_fixed(spread, 2),
             core::format_fixed(limit, 1));
    LOG.info("   Spread within acceptable threshold - safe to simulate trade!");
    co_return std::nullopt;
}

// Keeps only the quote's amounts and terms for the answer.
core::Json quote_summary(const JupiterQuote& quote) {
    return core::Json{{"in_amount", quote.in_amount},
                      {"out_amount", quote.out_amount},
                      {"price_impact_pct", quote.price_impact_pct},
                      {"other_amount_threshold", quote.other_amount_threshold},
                      {"swap_mode", quote.swap_mode},
                      {"slippage_bps", quote.slippage_bps}};
}

}  // namespace

// Adds the base fee to the priority fee the built transaction named, or uses a fixed fallback when
// it named none. Used only when the simulation gave no answer.
std::uint64_t estimated_simulation_fee(std::optional<std::uint64_t> prioritization_fee_lamports) {
    if (!prioritization_fee_lamports) return SIMULATION_FALLBACK_FEE_LAMPORTS;
    std::uint64_t total = 0;
    if (__builtin_add_overflow(*prioritization_fee_lamports, SIMULATION_BASE_FEE_LAMPORTS, &total)) {
        // Saturates on overflow: a wrapped sum would report a huge fee as a tiny one.
        return UINT64_MAX;
    }
    return total;
}

// Scales base units to tokens: "1500000" with 6 decimals is 1.5. An unreadable amount becomes 0,
// which the buy then handles by falling back to the current price.
double tokens_of_out_amount(std::string_view out_amount, std::uint8_t decimals) {
    const std::uint64_t units = core::parse_u64(out_amount).value_or(0);
    return static_cast<double>(units) / std::pow(10.0, decimals);
}

// The request is taken by value so it lives through every suspension; `services` is a reference
// and must outlive the task.
core::Task<core::Result<core::Json>> execute_simulation_buy_trade(const SimulationBuyServices& services,
                                                                  SimulationBuyRequest request) {
    LOG.info("🎭 [SIMULATION-BUY] {} ({}) - Amount: {} SOL (NO REAL EXECUTION)", core::log_text(request.symbol),
             core::log_text(request.mint), core::format_float(request.amount_sol));
    // Written as a negated comparison so that NaN is refused along with zero and negative amounts.
    if (!(request.amount_sol > 0)) co_return core::Error{"Amount must be positive"};

    LOG.info("🛡️ [SIMULATION-BUY] Running spread check before execution...");
    auto gate = spread_gate(services, request.mint, request.amount_sol);
    auto blocked = co_await std::move(gate);
    // The gate's text becomes the error unchanged. Leaving here means no quote is fetched for a
    // blocked token.
    if (blocked) co_return core::Error{std::move(*blocked)};

    if (!services.quote_client) co_return core::Error{"Failed to get Jupiter quote: quote client not available"};
    const std::shared_ptr<const QuoteClient> quotes = services.quote_client();
    LOG.info("📊 [SIMULATION-BUY] Fetching quote from Jupiter Quote API v6...");
    // Uses the simulation's own slippage constant; the configured slippage serves only the spread
    // check.
    auto quoting = quotes->get_buy_quote(request.mint, request.amount_sol, SIMULATION_QUOTE_SLIPPAGE_BPS);
    auto quote = co_await std::move(quoting);
    if (!quote) {
        LOG.error("❌ [SIMULATION-BUY] Failed to get quote: {}", core::log_text(quote.error()));
        co_return core::Error{"Failed to get Jupiter quote: " + quote.error()};
    }
    LOG.info("✅ [SIMULATION-BUY] Quote received - Output: {} tokens", core::log_text(quote->out_amount));

    auto building = quotes->build_swap_transaction(*quote, std::string(fees::SIMULATION_WALLET_PUBLIC_KEY), true);
    auto swap = co_await std::move(building);
    if (!swap) {
        LOG.error("❌ [SIMULATION-BUY] Failed to build transaction: {}", core::log_text(swap.error()));
        co_return core::Error{"Failed to build swap transaction: " + swap.error()};
    }
    LOG.info("✅ [SIMULATION-BUY] Transaction built successfully from Jupiter");
    // The level is tested first because the argument, a formatted copy of the whole quote, would
    // be built even if the line were then dropped.
    if (LOG.enabled(core::LogLevel::Info)) {
        LOG.info("📋 [SIMULATION-BUY] Jupiter Quote Response: {}", quote_pretty_text(*quote));
    }

    LOG.info("📡 [SIMULATION-BUY] Calling Helius simulateTransaction...");
    // Without a configured factory a default calculator is used. The same one serves the
    // simulation and the decimals lookup below.
    const fees::DynamicFeeCalculator calculator =
        services.fee_calculator ? services.fee_calculator() : fees::DynamicFeeCalculator();
    auto simulating = calculator.simulate_with_helius(swap->swap_transaction);
    auto simulated = co_await std::move(simulating);
    core::Json simulation;
    if (simulated) {
        LOG.info("✅ [SIMULATION-BUY] Helius simulation successful!");
        if (LOG.enabled(core::LogLevel::Info)) LOG.info("📋 [SIMULATION-BUY] Helius Response: {}", pretty(*simulated));
        simulation = std::move(simulated).value();
    } else {
        const std::string& e = simulated.error();
        LOG.warn("⚠️ [SIMULATION-BUY] Helius simulation failed (using fallback): {}", core::log_text(e));
        // Takes the place of the provider's result, with a "fee" for the fee reading below and the
        // failure kept in "logs", so the stored answer shows that its fee is an estimate.
        simulation = core::Json{
            {"fee", estimated_simulation_fee(swap->prioritization_fee_lamports)},
            {"logs", core::Json::array({fmt::format("Helius simulation failed: {} - using estimated fees", e)})}};
    }

    // The quote counts base units of the token: its own decimals make them
    // tokens (a pump token has 6, so 10^9 would price it a thousand times high).
    auto scale = calculator.get_reported_token_decimals(request.mint);
    auto decimals = co_await std::move(scale);
    // Fatal, unlike a failed simulation: a fee can be estimated, but a guessed scale would put the
    // token count and price wrong by powers of ten.
    if (!decimals) {
        LOG.error("❌ [SIMULATION-BUY] Failed to get token decimals: {}", core::log_text(decimals.error()));
        co_return core::Error{"Failed to get token decimals: " + decimals.error()};
    }
    const double tokens_bought = tokens_of_out_amount(quote->out_amount, *decimals);
    // Must run before `simulation` is moved into the result.
    const std::uint64_t fee_lamports = fees::simulated_fees(simulation, std::nullopt).total_lamports;
    // One SOL is 10^9 lamports, so 5000 lamports become 0.000005 SOL.
    const double helius_fee_sol = static_cast<double>(fee_lamports) / 1e9;
    // SOL paid per token, fees left out: 0.5 SOL for 1000 tokens gives 0.0005. With no tokens the
    // request's current price stands in, which avoids dividing by zero.
    const double effective_price = tokens_bought > 0.0 ? request.amount_sol / tokens_bought : request.current_price;

    core::Json result = core::Json::object();
    result["success"] = true;
    // Made up locally, as nothing was sent that could have a signature on chain.
    result["signature"] = simulation_buy_signature();
    result["simulation_mode"] = true;
    result["jupiter_quote"] = quote_summary(*quote);
    result["helius_simulation"] = std::move(simulation);
    result["calculated_values"] = core::Json{{"amount_sol", core::json_number(request.amount_sol)},
                                             {"tokens_bought", core::json_number(tokens_bought)},
                                             {"effective_price", core::json_number(effective_price)},
                                             {"helius_fee_sol", core::json_number(helius_fee_sol)}};
    LOG.info("✅ [SIMULATION-BUY] Complete - Got {} tokens at effective price {} SOL",
             core::format_float(tokens_bought), core::format_float(effective_price));
    if (LOG.enabled(core::LogLevel::Info)) {
        LOG.info("📋 [SIMULATION-BUY] Full response for DB storage (Jupiter Quote + Helius Simulation):");
        LOG.info("{}", pretty(result));
    }
    co_return result;
}

}  // namespace vexarin::swap
