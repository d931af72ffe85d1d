#include "manual/manual_close_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "manual/auto_sell_exemption.hpp"
#include "manual/token_close.hpp"
#include "swap/manual_trading.hpp"

namespace vexarin::manual {

namespace {

// The count of trades a close changed, or, when a sale of it is being
// confirmed from the chain, {"closing": true, "confirming": true, "message":
// …}: neither closed nor failed (swap::confirming_answer), and closing: the
// trade ends closed once the chain tells.
core::Result<core::Json> close_answer(core::Result<std::uint64_t> closed) {
    if (closed) return core::Json(*closed);
    if (std::optional<core::Json> closing = swap::closing_answer(closed.take_error())) return *closing;
    return closed.take_error();
}

}  // namespace

void register_close_commands(shell::CommandRouter& router, ManualCloseServices services) {
    auto shared = std::make_shared<const ManualCloseServices>(std::move(services));
    router.add_async("close_trade_by_id", {"id", "sellPrice", "sellPriceLegacy", "timestamp"},
                     [shared](std::string id, std::optional<double> price, std::optional<double> legacy,
                              std::int64_t) -> core::Task<core::Result<core::Json>> {
                         // The page's time is taken and never stored: the agent's clock dates a close.
                         std::shared_ptr<const ManualCloseServices> s = shared;
                         auto closing = close_trade_by_id(*s, std::move(id), {price, legacy});
                         core::Result<std::uint64_t> closed = co_await std::move(closing);
                         co_return close_answer(std::move(closed));
                     });
    router.add_async("close_trade", {"mint", "sellPrice", "sellPriceLegacy", "timestamp"},
                     [shared](std::string mint, std::optional<double> price, std::optional<double> legacy,
                              std::int64_t) -> core::Task<core::Result<core::Json>> {
                         std::shared_ptr<const ManualCloseServices> s = shared;
                         auto closing = close_token_trades(*s, std::move(mint), {price, legacy});
                         core::Result<std::uint64_t> closed = co_await std::move(closing);
                         co_return close_answer(std::move(closed));
                     });
    router.add_async("toggle_auto_sell_forbidden", {"tradeId", "forbidden"},
                     [shared](std::string id, bool forbidden) -> core::Task<core::Status> {
                         std::shared_ptr<const ManualCloseServices> s = shared;
                         auto toggling = toggle_auto_sell_forbidden(s->runtime.owned_pool, std::move(id), forbidden);
                         co_return co_await std::move(toggling);
                     });
}

}  // namespace vexarin::manual
