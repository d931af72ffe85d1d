#include "swap/smart_trade_commands.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/process_state.hpp"
#include "shell/router.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::smart_trade"};

using KeyArgument = std::optional<core::Json>;

void note_ignored_keys(const KeyArgument& private_key, const KeyArgument& public_key) {
    struct Noted {
        std::atomic<bool> flag{false};
    };
    if (!private_key && !public_key) return;
    if (core::state<Noted>().flag.exchange(true)) return;
    LOG.warn("⚠️ [SMART-TRADE] privateKey/publicKey arguments ignored: trades sign with the unlocked wallet only");
}

}  // namespace

void register_smart_trade_commands(shell::CommandRouter& router, SmartTradeServices services) {
    auto s = std::make_shared<const SmartTradeServices>(std::move(services));
    router.add_async("execute_trade_smart",
                     {"mint", "symbol", "name", "amountSol", "currentPrice", "action", "privateKey", "publicKey"},
                     [s](std::string mint, std::string symbol, std::string name, double amount_sol,
                         double current_price, std::string action, KeyArgument private_key, KeyArgument public_key) {
                         note_ignored_keys(private_key, public_key);
                         SmartTradeRequest request{std::move(mint), std::move(symbol), std::move(name), amount_sol,
                                                   current_price, std::move(action)};
                         return execute_trade_smart(*s, std::move(request));
                     });
    router.mark_secret("execute_trade_smart");
    router.add_async("get_trading_mode_info", [s]() { return get_trading_mode_info(*s); });
}

}  // namespace vexarin::swap
