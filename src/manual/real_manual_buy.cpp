#include "manual/real_manual_buy.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/boxed_operations.hpp"
#include "events/event.hpp"
#include "shell/app_handle.hpp"
#include "solana/secret_bytes.hpp"
#include "swap/real_buy.hpp"
#include "swap/swap_intents.hpp"
#include "trading/buy_store.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::real_manual_buy"};

constexpr double kLamportsPerSol = 1'000'000'000.0;

// Every awaited call is made as a named task before the co_await: g++ 12
// destroys a braced temporary inside a co_await expression twice.

std::int64_t now_of(const ManualOpenServices& s) { return s.now_millis ? s.now_millis() : core::now_millis(); }

std::string mint_head(std::string_view mint) { return std::string(mint.substr(0, 12)); }

// The execution figures of the swap's answer: a missing or non-text amount
// counts as "0"; nothing when the answer has no details or no execution, or
// an amount that is no unsigned 64-bit integer.
struct ExecutionAmounts {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

std::optional<ExecutionAmounts> execution_amounts(const core::Json& answer) {
    auto details = answer.find("details");
    if (details == answer.end() || !details->is_object()) {
        LOG.warn("⚠️ [MANUAL-BUY] No details in Jupiter response");
        return std::nullopt;
    }
    auto execution = details->find("execution");
    if (execution == details->end() || !execution->is_object()) {
        LOG.warn("⚠️ [MANUAL-BUY] No execution details in Jupiter response");
        return std::nullopt;
    }
    auto text_at = [&](const char* key) {
        auto it = execution->find(key);
        return it != execution->end() && it->is_string() ? it->get<std::string>() : std::string("0");
    };
    std::optional<std::uint64_t> input = core::parse_u64(text_at("inputAmountResult"));
    std::optional<std::uint64_t> output = core::parse_u64(text_at("outputAmountResult"));
    if (!input || !output) {
        LOG.warn("⚠️ [MANUAL-BUY] Failed to parse Jupiter execution amounts");
        return std::nullopt;
    }
    return ExecutionAmounts{*input, *output};
}

}  // namespace

core::Task<RealBuyOutcome> run_real_manual_buy(const ManualOpenServices& s, database_pool::DatabasePool& pool,
                                               model::TradeRecord& trade, std::string execution_mode) {
    LOG.info("🚀 [MANUAL-TRADE-REAL] Executing REAL BUY through PumpAPI...");
    {
        // Only whether both keys are there: the swap takes its own copy of
        // the private key and wipes it when it is done.
        std::optional<solana::SecretBytes> private_key = s.real.private_key ? s.real.private_key() : std::nullopt;
        std::optional<std::string> public_key = s.real.public_key ? s.real.public_key() : std::nullopt;
        if (!private_key || !public_key) {
            LOG.error("❌ [MANUAL-TRADE-REAL] Wallet not unlocked - public or private key missing");
            co_return RealBuyOutcome{.error = std::string(WALLET_LOCKED_FOR_REAL_TRADES)};
        }
    }
    LOG.info("🔑 [MANUAL-TRADE-REAL] Using {} execution mode", core::log_text(execution_mode));
    LOG.info("\n  [MANUAL-BUY] Executing via Jupiter Ultra API v3");
    LOG.info("   Token: {}", core::log_text(mint_head(trade.mint)));
    LOG.info("   Amount: {} SOL", core::format_float(trade.amount_sol));

    swap::RealBuyRequest request{.mint = trade.mint,
                                 .symbol = trade.symbol,
                                 .name = trade.name,
                                 .amount_sol = trade.amount_sol,
                                 .current_price = trade.buy_price,
                                 .skip_spread_check = true,
                                 .trade_id = trade.id,
                                 .trade_json = core::dump_json(core::Json(trade))};
    auto buying = swap::execute_real_buy_trade(s.real, std::move(request));
    core::Result<core::Json> bought = co_await std::move(buying);
    if (!bought) {
        LOG.error("\n❌ [MANUAL-BUY] ERROR: {}", bought.error());
        co_return RealBuyOutcome{.error = "Jupiter Ultra error: " + bought.error()};
    }
    const core::Json& answer = *bought;
    const std::optional<std::int64_t> intent = swap::intent_of(answer);
    LOG.info("\n📦 [MANUAL-BUY] Raw Jupiter Response:");
    LOG.info("{}", answer.dump(2, ' ', false, core::Json::error_handler_t::replace));

    auto sig = answer.is_object() ? answer.find("signature") : answer.end();
    if (!answer.is_object() || sig == answer.end() || !sig->is_string() || sig->get_ref<const std::string&>().empty()) {
        LOG.error("\n❌ [MANUAL-BUY] ERROR: No signature in response");
        co_return RealBuyOutcome{.error = "No signature in Jupiter response", .intent = intent};
    }
    trade.signature = sig->get<std::string>();
    LOG.info("\n✅ [MANUAL-BUY] Transaction successful!");
    LOG.info("   Signature: {}", core::log_text(*trade.signature));

    std::optional<ExecutionAmounts> amounts = execution_amounts(answer);
    if (!amounts) co_return RealBuyOutcome{.swapped = true, .intent = intent};

    LOG.info("     [MANUAL-BUY] Fetching REAL token decimals from Jupiter...");
    auto lookup = swap::decimals_within(trade.mint, s.decimals, MANUAL_BUY_DECIMALS_LIMIT);
    core::Result<swap::TokenDecimals> looked = co_await std::move(lookup);
    const swap::TokenDecimals decimals =
        looked ? *looked : swap::TokenDecimals{swap::BOUNDED_FALLBACK_DECIMALS, swap::DecimalsSource::fallback};
    if (decimals.source == swap::DecimalsSource::fallback) {
        LOG.warn("   ⏰ [MANUAL-BUY] Jupiter timeout (token not indexed yet) - using default {}", decimals.value);
    } else {
        LOG.info("   ✅ [MANUAL-BUY] Jupiter returned decimals: {}", decimals.value);
        if (decimals.source != swap::DecimalsSource::metadata) {
            auto storing = trading::update_token_decimals(pool, trade.mint, decimals.value);
            core::Status stored = co_await std::move(storing);
            if (!stored) LOG.warn("Failed to update token decimals in DB: {}", stored.error());
        }
    }

    const double sol_spent = static_cast<double>(amounts->input) / kLamportsPerSol;
    const double tokens = static_cast<double>(amounts->output) / std::pow(10.0, decimals.value);
    double price = trade.buy_price;
    if (tokens > 0.0) {
        price = sol_spent / tokens;
    } else {
        LOG.warn("⚠️ [MANUAL-BUY] Jupiter execution data incomplete!");
        LOG.warn("   actual_tokens_received = 0");
        LOG.warn("   🔧 EMERGENCY FALLBACK: Using input price");
    }
    LOG.info("   📊 MANUAL-BUY REAL EXECUTION DATA:");
    LOG.info("      Token decimals: {}", decimals.value);
    LOG.info("      SOL spent: {} SOL", core::format_float(sol_spent));
    LOG.info("      Raw output: {} units", amounts->output);
    LOG.info("      Tokens received: {} tokens (normalized)", core::format_fixed(tokens, 4));
    LOG.info("      ✅ Real buy price: {} SOL/token", core::format_fixed(price, 15));
    trade.buy_price = price;
    trade.current_price = price;
    trade.effective_buy_price = price;
    trade.original_token_amount = tokens;
    trade.remaining_token_amount = tokens;
    LOG.info("✅ [MANUAL-BUY] CORRECTED: original_token_amount = {} (from Jupiter, not estimate)",
             core::format_fixed(tokens, 4));
    co_return RealBuyOutcome{.swapped = true, .intent = intent};
}

core::Task<void> refresh_after_manual_buy(const ManualOpenServices& s, database_pool::DatabasePool& pool) {
    LOG.info("🔄 [MANUAL-TRADE-REAL] FORCING RPC BALANCE REFRESH after buy");
    std::optional<std::string> key = s.real.public_key ? s.real.public_key() : std::nullopt;
    if (!key || !s.real.read_balance) co_return;
    auto reading = s.real.read_balance(*key);
    core::Result<core::Json> balance = co_await std::move(reading);
    if (!balance) {
        LOG.warn("⚠️ [MANUAL-TRADE-REAL] Failed to refresh RPC balance: {}", balance.error());
        co_return;
    }
    if (!balance->is_object()) co_return;
    auto sol = balance->find("sol_balance");
    if (sol == balance->end() || !sol->is_number()) co_return;
    const double value = sol->get<double>();
    LOG.info("✅ [MANUAL-TRADE-REAL] RPC Balance refreshed: {} SOL", core::format_fixed(value, 9));
    auto storing = database_pool::store_initial_balance(pool, value);
    core::Status stored = co_await std::move(storing);
    if (!stored) {
        LOG.warn("⚠️ [MANUAL-TRADE-REAL] Failed to store new initial balance: {}", stored.error());
    } else {
        LOG.info("✅ [MANUAL-TRADE-REAL] Initial balance updated in DB: {} SOL", core::format_fixed(value, 9));
    }
    if (s.recalculate_balance) {
        auto recalculating = s.recalculate_balance();
        co_await std::move(recalculating);
        LOG.info("✅ [MANUAL-TRADE-REAL] Balance snapshot recalculated");
    }
    if (runtime::AppHandlePtr app = s.app_handle ? s.app_handle() : nullptr) {
        events::Event event{"balance-updated", core::Json{{"balance_sol", value},
                                                          {"mode", "real"},
                                                          {"sol", value},
                                                          {"source", "rpc_after_manual_buy"},
                                                          {"timestamp", now_of(s)}}};
        try {
            events::emit(*app, event);
        } catch (const std::exception&) {
            // The page reads the balance again on its next refresh.
        }
    }
}

}  // namespace vexarin::manual
