#include "app/manual_open_wiring.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/balance_service_access.hpp"
#include "app/balance_wiring.hpp"
#include "app/manual_close_wiring.hpp"
#include "app/settings.hpp"
#include "app/swap_wiring.hpp"
#include "balances/balance_service.hpp"
#include "balances/trade_hooks.hpp"
#include "manual/manual_close.hpp"
#include "manual/token_close.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/manual_trading.hpp"
#include "swap/simulation_buy.hpp"
#include "swap/token_decimals.hpp"
#include "swap/token_search.hpp"
#include "trades/trade_neighbours.hpp"

namespace vexarin::app {
namespace {

// Manual trading as the smart trade, the radar and the page's real trade
// commands reach it: the opening, the close of a token's trades and the close
// of one trade (the close services made for each call, after the trade
// layer's neighbours are set).
class ManualOpening final : public swap::ManualTrading {
public:
    ManualOpening(manual::ManualOpenServices services, runtime::Runtime rt)
        : services_(std::move(services)), rt_(std::move(rt)) {}

    core::Task<core::Status> open_manual_trade(model::TradeRecord trade) override {
        auto opening = manual::open_manual_trade(services_, std::move(trade));
        co_return co_await std::move(opening);
    }

    core::Task<core::Result<std::size_t>> close_trade(std::string mint, std::optional<double> sell_price,
                                                      std::optional<double> legacy_sell_price,
                                                      std::int64_t) override {
        const manual::ManualCloseServices services = production_manual_close_services(rt_);
        auto closing = manual::close_token_trades(services, std::move(mint),
                                                  manual::ClosePriceRequest{sell_price, legacy_sell_price});
        auto closed = co_await std::move(closing);
        if (!closed) co_return closed.take_error();
        co_return static_cast<std::size_t>(*closed);
    }

    core::Task<core::Result<std::uint64_t>> close_trade_by_id(std::string trade_id) override {
        const manual::ManualCloseServices services = production_manual_close_services(rt_);
        auto closing = manual::close_trade_by_id(services, std::move(trade_id), manual::ClosePriceRequest{});
        co_return co_await std::move(closing);
    }

private:
    manual::ManualOpenServices services_;
    runtime::Runtime rt_;
};

}  // namespace

manual::ManualOpenServices production_manual_open_services(const runtime::Runtime& rt) {
    manual::ManualOpenServices s;
    s.runtime = rt;
    core::Clock* clock = rt.clock ? rt.clock : &core::system_clock();
    s.balance_service = [clock] { return get_balance_service(*clock); };
    // The balance every view shows decides, as for the buy engine's buys.
    s.available_sol = [hooks = production_trade_hook_services(rt)] { return balances::get_available_balance(hooks); };
    s.real = production_real_trade_services(rt);
    s.decimals = production_decimals_services(rt);
    s.decimals.clock = clock;
    s.price = production_agent_price_sources(rt);
    // The buy engine's own swap simulation: one fee model for every simulated buy.
    s.simulation_buy = [simulation = production_simulation_buy_services(rt)](swap::SimulationBuyRequest request) {
        return swap::execute_simulation_buy_trade(simulation, std::move(request));
    };
    s.recalculate_balance = []() -> core::Task<void> {
        std::shared_ptr<swap::BalanceRefreshTarget> target = swap::balance_refresh_target();
        if (!target) co_return;
        auto recalculating = target->recalculate_snapshot();
        (void)co_await std::move(recalculating);
    };
    s.emit_trade_stats = [](runtime::AppHandlePtr app) -> core::Task<core::Status> {
        auto emit = trades::trade_neighbours().events.emit_complete_trade_stats;
        if (!emit) co_return core::Status{};
        auto emitting = emit(std::move(app));
        co_return co_await std::move(emitting);
    };
    return s;
}

void register_manual_open_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    // Made for each call: registering reads no settings and creates nothing.
    manual::register_manual_open_commands(router, std::function<manual::ManualOpenServices()>{
                                                      [rt] { return production_manual_open_services(rt); }});
}

void install_manual_trading(const runtime::Runtime& rt) {
    swap::set_manual_trading(std::make_shared<ManualOpening>(production_manual_open_services(rt), rt));
}

}  // namespace vexarin::app
