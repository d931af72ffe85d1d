#include "manual/manual_close_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "manual/auto_sell_exemption.hpp"
#include "manual/token_close.hpp"

namespace vexarin::manual {

void register_close_commands(shell::CommandRouter& router, std::function<ManualCloseServices()> make_services) {
    auto make = std::make_shared<const std::function<ManualCloseServices()>>(std::move(make_services));
    router.add_async("close_trade_by_id", {"id", "sellPrice", "sellPriceLegacy", "timestamp"},
                     [make](std::string id, std::optional<double> price, std::optional<double> legacy,
                            std::int64_t timestamp) -> core::Task<core::Result<std::uint64_t>> {
                         const ManualCloseServices s = (*make)();
                         auto closing = close_trade_by_id(s, std::move(id), {price, legacy, timestamp});
                         co_return co_await std::move(closing);
                     });
    router.add_async("close_trade", {"mint", "sellPrice", "sellPriceLegacy", "timestamp"},
                     [make](std::string mint, std::optional<double> price, std::optional<double> legacy,
                            std::int64_t timestamp) -> core::Task<core::Result<std::uint64_t>> {
                         const ManualCloseServices s = (*make)();
                         auto closing = close_token_trades(s, std::move(mint), {price, legacy, timestamp});
                         co_return co_await std::move(closing);
                     });
    router.add_async("toggle_auto_sell_forbidden", {"tradeId", "forbidden"},
                     [make](std::string id, bool forbidden) -> core::Task<core::Status> {
                         const ManualCloseServices s = (*make)();
                         auto toggling = toggle_auto_sell_forbidden(s.pool, std::move(id), forbidden);
                         co_return co_await std::move(toggling);
                     });
}

void register_close_commands(shell::CommandRouter& router, ManualCloseServices services) {
    register_close_commands(router, [s = std::move(services)] { return s; });
}

}  // namespace vexarin::manual
