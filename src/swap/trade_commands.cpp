#include "swap/trade_commands.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "core/amount_arg.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "shell/router.hpp"
#include "swap/page_real_trades.hpp"
#include "swap/real_buy.hpp"
#include "swap/spread_check.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::trade_commands"};

using Shared = std::shared_ptr<const RealTradeServices>;
using KeyArgument = std::optional<core::Json>;

// A page that still sends keys learns nothing from the answer; the log says
// once that they were not used (never what they held).
void note_ignored_keys(const KeyArgument& private_key, const KeyArgument& public_key) {
    struct Noted {
        std::atomic<bool> flag{false};
    };
    if (!private_key && !public_key) return;
    if (core::state<Noted>().flag.exchange(true)) return;
    LOG.warn("⚠️ [REAL-TRADE] privateKey/publicKey arguments ignored: trades sign with the unlocked wallet only");
}

std::string separator() {
    std::string line = "🧪 ";
    for (int i = 0; i < 59; ++i) line += "═";
    return line;
}

}  // namespace

core::Task<core::Result<core::Json>> test_token_spread_analysis(const RealTradeServices& services, std::string mint,
                                                                std::optional<double> test_amount_sol) {
    // Below 0 or not finite the amount would go out as a quote for 0 lamports.
    if (test_amount_sol) {
        if (auto refused = core::refused_amount("testAmountSol", *test_amount_sol)) co_return *refused;
    }
    const std::string line = separator();
    core::console("");
    core::console("{}", line);
    core::console("🧪 MANUAL SPREAD ANALYSIS TEST");
    core::console("{}", line);
    core::console("🧪 Token: {}", core::log_text(mint));
    core::console("");
    std::optional<std::string> taker = services.keys->cached_public_key();
    if (!taker) co_return core::Error{"Wallet must be unlocked for spread check"};
    const double amount = test_amount_sol.value_or(DEFAULT_SPREAD_TEST_SOL);
    if (!services.ultra_client) co_return core::Error{"Spread analysis failed: swap service client not available"};
    const std::shared_ptr<const JupiterUltraClient> client = services.ultra_client();
    // The quote prices the route a buy would get: at the slippage setting,
    // its default when the setting cannot be read (nothing is executed).
    std::uint32_t slippage_bps = DEFAULT_MAX_SLIPPAGE_BPS;
    auto lookup = pool_of(services);
    const runtime::PoolPtr pool = co_await std::move(lookup);
    if (pool) {
        auto reading = slippage_setting_bps(*pool);
        if (auto setting = co_await std::move(reading)) slippage_bps = *setting;
    }
    auto check = check_token_spread(*client, mint, amount, std::move(*taker), slippage_bps);
    auto checked = co_await std::move(check);
    if (!checked) {
        core::console("❌ [TEST-SPREAD] Analysis failed: {}", core::log_text(checked.error()));
        core::console("");
        co_return core::Error{"Spread analysis failed: " + checked.error()};
    }
    core::console("");
    core::console("✅ [TEST-SPREAD] Spread analysis completed successfully!");
    core::console("");
    co_return spread_report(*checked, mint);
}

void register_trade_commands(shell::CommandRouter& router, RealTradeServices services) {
    auto s = std::make_shared<const RealTradeServices>(std::move(services));
    router.add_async("execute_real_buy_trade",
                     {"mint", "symbol", "name", "amountSol", "currentPrice", "privateKey", "publicKey",
                      "skipSpreadCheck"},
                     [s](std::string mint, std::string symbol, std::string name, double amount_sol,
                         double current_price, KeyArgument private_key, KeyArgument public_key,
                         std::optional<bool> skip_spread_check) {
                         note_ignored_keys(private_key, public_key);
                         RealBuyRequest request{std::move(mint), std::move(symbol), std::move(name), amount_sol,
                                                current_price, skip_spread_check.value_or(false)};
                         return page_real_buy(*s, std::move(request));
                     });
    router.add_async("execute_real_sell_trade",
                     {"mint", "symbol", "name", "amountTokens", "currentPrice", "tradeId", "privateKey",
                      "publicKey"},
                     [s](std::string mint, std::string symbol, std::string name, double amount_tokens,
                         double current_price, std::string trade_id, KeyArgument private_key,
                         KeyArgument public_key) {
                         note_ignored_keys(private_key, public_key);
                         RealSellRequest request{std::move(mint), std::move(symbol), std::move(name), amount_tokens,
                                                 current_price, std::move(trade_id)};
                         return page_real_sale(*s, std::move(request));
                     });
    // A page may still send a key in these arguments: the router wipes them.
    router.mark_secret("execute_real_buy_trade");
    router.mark_secret("execute_real_sell_trade");
    router.add_async("test_token_spread_analysis", {"mint", "testAmountSol"},
                     [s](std::string mint, std::optional<double> test_amount_sol) {
                         return test_token_spread_analysis(*s, std::move(mint), test_amount_sol);
                     });
}

}  // namespace vexarin::swap
