#include "fees/swap_quote_fee_commands.hpp"

#include <cmath>
#include <utility>

#include "core/amount_arg.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "fees/fee_calculators.hpp"
#include "fees/fee_reply.hpp"
#include "fees/token_count.hpp"
#include "fees/trading_fees.hpp"
#include "shell/router.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::swap_quote_fees"};

FeesCalculator fees_calculator(const SwapQuoteFeeServices& services, const TradingFees& settings) {
    return FeesCalculator(services.calculator ? services.calculator() : DynamicFeeCalculator{}, settings,
                          services.price);
}

// A priced swap says where its fees came from: the simulation (and when its
// answer came in), or the estimate that stood in for its expected failure.
SourcedFees sourced(const SwapQuoteFeeServices& services, const PricedSwapFees& priced) {
    if (!priced.simulation) return SourcedFees::from_settings(priced.breakdown);
    const std::int64_t now = services.now_millis ? services.now_millis() : core::now_millis();
    return SourcedFees{priced.breakdown, FeeSource::simulation, now};
}

// The token's current price, SOL per whole token: the live price the token
// cache holds, else the stored one (0 when neither is above 0). The stored
// record is required either way. The application object is held only while
// its pool is taken, never while the read waits.
core::Task<core::Result<double>> current_token_price(const SwapQuoteFeeServices& services, std::string mint) {
    if (!services.app_pool) co_return core::Error{std::string(APPLICATION_NOT_INITIALIZED)};
    auto lookup = services.app_pool();
    auto pool = co_await std::move(lookup);
    if (!pool) co_return core::Error{std::string(APPLICATION_NOT_INITIALIZED)};
    if (!*pool) co_return core::Error{std::string(TOKEN_NOT_FOUND_IN_DATABASE)};
    const std::optional<double> live = services.price ? services.price(mint) : std::nullopt;
    auto read = (*pool)->request(database_pool::GetLiveTokenDataByMint{std::move(mint), std::nullopt});
    auto token = co_await std::move(read);
    // A failed read tells the user no more than a missing token would.
    if (!token || !*token) co_return core::Error{std::string(TOKEN_NOT_FOUND_IN_DATABASE)};
    if (live && std::isfinite(*live) && *live > 0.0) co_return *live;
    const double stored = (*token)->current_price;
    co_return std::isfinite(stored) && stored > 0.0 ? stored : 0.0;
}

core::Task<core::Result<SourcedFees>> priced_buy(const SwapQuoteFeeServices& services, const TradingFees& settings,
                                                 std::string mint, double amount_sol) {
    const FeesCalculator calculator = fees_calculator(services, settings);
    auto simulate = calculator.calculate_buy_fees_with_helius_simulation(std::move(mint), amount_sol,
                                                                         PREVIEW_SLIPPAGE_PERCENTAGE);
    auto priced = co_await std::move(simulate);
    if (priced) co_return sourced(services, *priced);
    LOG.warn("⚠️ Helius simulation failed, using fallback: {}", core::log_text(priced.error()));
    // No token price is known on this path: the effective price stays 0.
    co_return SourcedFees::from_settings(buy_fee_estimate(settings, amount_sol, 0.0, PREVIEW_SLIPPAGE_PERCENTAGE));
}

core::Task<core::Result<SourcedFees>> priced_sell(const SwapQuoteFeeServices& services, const TradingFees& settings,
                                                  std::string mint, double amount_sol) {
    auto price_read = current_token_price(services, mint);
    auto price = co_await std::move(price_read);
    if (!price) co_return price.take_error();
    // Without a price the sale would be one of no tokens: no preview at all.
    if (!(*price > 0.0)) co_return core::Error{std::string(TOKEN_PRICE_NOT_AVAILABLE)};
    auto tokens = tokens_for_sol(amount_sol, *price);
    if (!tokens) co_return tokens.take_error();

    const FeesCalculator calculator = fees_calculator(services, settings);
    auto simulate = calculator.calculate_sell_fees_with_helius_simulation(std::move(mint), *tokens,
                                                                          PREVIEW_SLIPPAGE_PERCENTAGE, *price);
    auto priced = co_await std::move(simulate);
    if (priced) co_return sourced(services, *priced);
    LOG.warn("⚠️ Helius sell simulation failed, using fallback: {}", core::log_text(priced.error()));
    co_return SourcedFees::from_settings(sell_fee_estimate(settings, *tokens, *price));
}

core::Task<core::Result<SourcedFees>> priced_trade(const SwapQuoteFeeServices& services, std::string mint,
                                                   double amount_sol, bool is_buy) {
    auto read_settings = get_trading_fees_config(services.settings_pool);
    const TradingFees settings = co_await std::move(read_settings);
    if (is_buy) {
        auto buy = priced_buy(services, settings, std::move(mint), amount_sol);
        co_return co_await std::move(buy);
    }
    auto sell = priced_sell(services, settings, std::move(mint), amount_sol);
    co_return co_await std::move(sell);
}

core::Result<core::OrderedJson> reply(core::Result<SourcedFees> fees) {
    if (!fees) return fees.take_error();
    return fee_breakdown_reply(*fees);
}

}  // namespace

core::Task<core::Result<core::OrderedJson>> calculate_trade_fees_with_jupiter(
    const SwapQuoteFeeServices& services, std::string mint, double amount_sol, bool is_buy,
    std::optional<std::uint8_t> /*token_decimals: the simulation asks the provider*/) {
    // Below 0 the simulation refuses the amount and its stand-in estimate
    // would price negative fees: refused before any lookup or quote.
    if (auto refused = core::refused_amount("amountSol", amount_sol)) co_return *refused;
    auto priced = priced_trade(services, std::move(mint), amount_sol, is_buy);
    co_return reply(co_await std::move(priced));
}

core::Task<core::Result<core::OrderedJson>> preview_trade_fees(const SwapQuoteFeeServices& services, std::string mint,
                                                               double amount_sol, bool is_buy) {
    if (auto refused = core::refused_amount("amountSol", amount_sol)) co_return *refused;
    LOG.debug("🎯 PREVIEW TRADE FEES - Mint: {}, Amount: {} SOL, Operation: {}", core::log_text(mint),
              core::format_fixed(amount_sol, 6), is_buy ? "BUY" : "SELL");
    auto priced_task = priced_trade(services, mint, amount_sol, is_buy);
    auto priced = co_await std::move(priced_task);
    if (priced) {
        const double total = priced->breakdown.total_fees_sol;
        LOG.debug("✅ PREVIEW SUCCESS - Using Jupiter-based fees calculation");
        LOG.debug("📊 PREVIEW RESULT - Total fees: {} SOL ({}%)", core::format_fixed(total, 6),
                  core::format_fixed(total / amount_sol * 100.0, 2));
        co_return fee_breakdown_reply(*priced);
    }
    LOG.warn("⚠️ PREVIEW FALLBACK - Jupiter fees calculation failed: {}", core::log_text(priced.error()));

    auto price_read = current_token_price(services, mint);
    auto price = co_await std::move(price_read);
    if (!price) co_return price.take_error();
    if (!is_buy && !(*price > 0.0)) co_return core::Error{std::string(TOKEN_PRICE_NOT_AVAILABLE)};
    auto read_settings = get_trading_fees_config(services.settings_pool);
    const TradingFees settings = co_await std::move(read_settings);
    auto estimate = calculator_trade_fees(settings, amount_sol, *price, is_buy, PREVIEW_SLIPPAGE_PERCENTAGE);
    if (!estimate) co_return estimate.take_error();
    co_return fee_breakdown_reply(SourcedFees::from_settings(*estimate));
}

void register_swap_quote_fee_commands(shell::CommandRouter& router, SwapQuoteFeeServices services) {
    auto shared = std::make_shared<const SwapQuoteFeeServices>(std::move(services));
    router.add_async("calculate_trade_fees_with_jupiter", {"mint", "amountSol", "isBuy", "tokenDecimals"},
                     [shared](std::string mint, double amount_sol, bool is_buy,
                              std::optional<std::uint8_t> token_decimals) {
                         return calculate_trade_fees_with_jupiter(*shared, std::move(mint), amount_sol, is_buy,
                                                                  token_decimals);
                     });
    router.add_async("preview_trade_fees", {"mint", "amountSol", "isBuy"},
                     [shared](std::string mint, double amount_sol, bool is_buy) {
                         return preview_trade_fees(*shared, std::move(mint), amount_sol, is_buy);
                     });
}

}  // namespace vexarin::fees
