#include "swap/real_sell.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/read_operations.hpp"
#include "swap/amount_units.hpp"
#include "swap/real_buy.hpp"
#include "swap/sent_signatures.hpp"
#include "swap/swap_intents.hpp"
#include "swap/unanswered_swap.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::real_sell"};

core::Task<std::optional<std::uint8_t>> token_decimals(const RealTradeServices& s, database_pool::DatabasePool& pool,
                                                       const std::string& mint) {
    auto read = database_pool::get_token_metadata(pool, mint);
    auto metadata = co_await std::move(read);
    if (metadata && *metadata && (*metadata)->decimals) co_return (*metadata)->decimals;
    LOG.warn("⚠️ Token decimals not in its metadata, looking them up");
    if (!s.lookup_decimals) co_return std::nullopt;
    auto lookup = s.lookup_decimals(mint);
    auto looked_up = co_await std::move(lookup);
    if (!looked_up) {
        LOG.warn("⚠️ Token decimals lookup failed: {}", looked_up.error());
        co_return std::nullopt;
    }
    co_return *looked_up;
}

}  // namespace

core::Task<core::Result<core::Json>> execute_real_sell_trade(const RealTradeServices& services, RealSellRequest request) {
    LOG.info("🚀 [REAL-SELL-JUPITER] {} ({}) - Amount: {} tokens", core::log_text(request.symbol),
             core::log_text(request.mint), core::format_float(request.amount_tokens));
    auto lookup = pool_of(services);
    runtime::PoolPtr pool = co_await std::move(lookup);
    if (!pool) co_return core::Error{"Database pool not available"};

    std::optional<solana::SecretBytes> private_key = services.keys->private_key();
    std::optional<std::string> public_key = services.keys->cached_public_key();
    if (!private_key) co_return core::Error{"Private key required - wallet must be unlocked"};
    if (!public_key) co_return core::Error{"Public key required - wallet must be unlocked"};
    if (!(request.amount_tokens > 0)) co_return core::Error{"Amount must be positive"};

    auto scale = token_decimals(services, *pool, request.mint);
    const std::optional<std::uint8_t> decimals = co_await std::move(scale);
    if (!decimals) {
        LOG.error("❌ [REAL-SELL-JUPITER] Token decimals unknown for {} - sell refused", core::log_text(request.mint));
        co_return core::Error{"Token decimals unknown for " + request.mint + ": refusing to sell"};
    }
    const core::Result<std::uint64_t> units = swap_base_units(request.amount_tokens, *decimals);
    if (!units) {
        LOG.error("❌ [REAL-SELL-JUPITER] {} - nothing sent", units.error());
        co_return units.take_error();
    }
    const std::uint64_t base_units = *units;
    LOG.info("🔑 [REAL-SELL-JUPITER] Using wallet: {}", core::log_text(*public_key));
    LOG.info("📊 [REAL-SELL-JUPITER] Token decimals: {}", *decimals);
    LOG.info("💰 [REAL-SELL-JUPITER] Input: {} tokens (normalized)", core::format_fixed(request.amount_tokens, 4));
    LOG.info("💰 [REAL-SELL-JUPITER] Output: {} raw units (for Jupiter)", base_units);

    // Until this sale has ended, the own-transaction detection leaves the
    // trade to this path (the caller may hold its own guard across the close).
    const SellUnderWay selling(request.trade_id);
    auto fee = holdings_fee_bps(services, *public_key, "SELL");
    const std::uint64_t fee_bps = co_await std::move(fee);
    auto slippage_reading = slippage_setting_bps(*pool);
    const core::Result<std::uint32_t> slippage_bps = co_await std::move(slippage_reading);
    if (!slippage_bps) co_return slippage_bps.take_error();

    LOG.info("📡 [REAL-SELL-JUPITER] Sending request to Jupiter Ultra API...");
    if (!services.ultra_client) co_return core::Error{"Jupiter Ultra API error: swap service client not available"};
    const std::shared_ptr<const JupiterUltraClient> client = services.ultra_client();
    const std::int64_t now = services.now_ms ? services.now_ms() : core::now_millis();
    auto opening = open_swap_intent(*pool, {.side = database::SwapIntentSide::sell,
                                            .mint = request.mint,
                                            .trade_id = request.trade_id,
                                            .step_id = request.step_id,
                                            .amount = base_units,
                                            .created_at = now,
                                            .close_reason = request.close_reason});
    core::Result<std::int64_t> intent = co_await std::move(opening);
    if (!intent) {
        LOG.error("❌ [REAL-SELL-JUPITER] {} - nothing sent", intent.error());
        co_return intent.take_error();
    }
    auto seen = std::make_shared<SignedSwapNote>();
    auto swapping = client->sell_token(request.mint, base_units, std::move(*private_key), *public_key, fee_bps,
                                       request.trade_id, signature_writer(pool, *intent, services.now_ms, seen),
                                       *slippage_bps);
    auto swapped = co_await std::move(swapping);
    core::Json result = core::Json::object();
    if (seen->signature && (!swapped || !swapped->success)) {
        // Sent, and no success of its own signature: only the chain can say
        // whether it sold. A failure code is no proof either (a swap
        // answered "failed to land" has been seen on chain), so it settles
        // nothing before the signature's status does.
        LOG.error("❌ [REAL-SELL-JUPITER] Jupiter Ultra API error after sending: {}",
                  core::log_text(swapped ? swapped->error.value_or("Transaction failed") : swapped.error()));
        auto resolving = resolve_unanswered_swap(services, *pool,
                                                 {.intent_id = *intent,
                                                  .side = SwapSide::sell,
                                                  .signature = *seen->signature,
                                                  .wallet = *public_key,
                                                  .mint = request.mint,
                                                  .trade_id = request.trade_id,
                                                  .transaction_limit = SALE_TRANSACTION_WAIT});
        core::Result<core::Json> resolved = co_await std::move(resolving);
        if (!resolved && resolved.error_kind() == core::ErrorKind::swap_unresolved) {
            // The wait is over and the chain has not told: the sale is kept
            // (its intent open) and followed to its end by the chain's poll,
            // which books it once the chain tells, as a buy's is.
            LOG.warn("⏳ [REAL-SELL-JUPITER] Sale {} of {} is left to the chain's poll: {}",
                     core::log_text(*seen->signature), core::log_text(request.mint), resolved.error());
            if (services.resolve_from_chain) services.resolve_from_chain(*intent);
            co_return core::make_error(fmt::format("Sale {} of {} was sent and is being confirmed from the chain ({})",
                                                   *seen->signature, request.mint, resolved.error()),
                                       core::ErrorKind::swap_unresolved);
        }
        if (!resolved) co_return resolved.take_error();
        result = std::move(*resolved);
        if (!request.recorded_by_caller) {
            auto settling = settle_swap_intent(*pool, *intent);
            (void)co_await std::move(settling);
            result.erase(std::string(INTENT_KEY));
        }
    } else {
        if (!swapped || !swapped->success || !request.recorded_by_caller) {
            auto settling = settle_swap_intent(*pool, *intent);
            (void)co_await std::move(settling);
        }
        if (!swapped) {
            LOG.error("❌ [REAL-SELL-JUPITER] Jupiter Ultra API error: {}", swapped.error());
            co_return core::make_error("Jupiter Ultra API error: " + swapped.error(), swapped.error_kind());
        }
        if (!swapped->success) {
            LOG.error("❌ [REAL-SELL-JUPITER] Transaction failed: {}", debug_optional(swapped->error));
            // Nothing was signed: the service answered the order with a refusal.
            co_return core::make_error(swapped->error.value_or("Transaction failed"), core::ErrorKind::order_refused);
        }
        result["details"] = swapped->details.value_or(core::Json(nullptr));
        if (request.recorded_by_caller) result[std::string(INTENT_KEY)] = *intent;
        result["provider"] = REAL_TRADE_PROVIDER;
        result["signature"] = swapped->signature.value_or("");
        result["success"] = true;
        result["trade_id"] = request.trade_id;
    }
    const std::string signature = core::get_string(result, "signature").value_or("");
    LOG.info("✅ [REAL-SELL-JUPITER] Transaction successful: {}", core::log_text(signature));
    LOG.info("📊 [REAL-SELL-JUPITER] Returning execution data for sell engine processing");
    if (LOG.enabled(core::LogLevel::Info)) {
        LOG.info("📋 [REAL-SELL-JUPITER] Full response for DB storage: {}", result.dump(2, ' ', false, core::Json::error_handler_t::replace));
    }
    co_return result;
}

}  // namespace vexarin::swap
