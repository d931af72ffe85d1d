/*
 * Serves two read commands by awaiting the optimiser's lock, sending a read to its pool and
 * turning the answer into JSON. Both coroutines follow the same path: take the lock, fail if no
 * optimiser is set, await the read, then either wrap its error in a message or hand the rows or
 * configuration to a JSON builder. The two builders and the address test touch neither lock nor
 * pool, so they can be called with plain values. register_data_commands ties the command names to
 * the coroutines.
 */
#include "backtest/data_commands.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "backtest/commands.hpp"
#include "backtest/optimizer_state.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "model/trading_config.hpp"
#include "shell/router.hpp"
#include "solana/keys.hpp"

namespace vexarin::backtest {
namespace {

const core::Logger LOG{"vexarin::backtest::commands"};

using StatePtr = std::shared_ptr<OptimizerState>;

// A read job that owns its mint string, so it does not depend on the coroutine's argument while it
// waits to run. The query uses the connection of the job context it is given, not one of its own.
struct GetTradesOfMint {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "GetTradesOfMint";
    using Answer = std::vector<database::MintTradeRow>;
    std::string mint;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::noted(database::trades_of_mint_oldest_first(c.db, mint));
    }
};

// An empty optional becomes JSON null, so a key is present even when its column has no value.
// Doubles go through core::json_number as the settings below do; the test is for exactly double,
// so another type, float included, would take the plain conversion.
template <typename T>
core::Json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    if constexpr (std::is_same_v<T, double>) {
        return core::json_number(*value);
    } else {
        return core::Json(*value);
    }
}

// Shortens a mint for the log. The result is a view into the argument, so it must not outlive it;
// a mint under 8 characters comes back whole.
std::string_view abbreviated(std::string_view mint) { return mint.substr(0, 8); }

// Both arguments are taken by value because the coroutine suspends: its frame then owns them until
// it ends, whatever the caller does meanwhile. The address is tested before the lock is awaited,
// so a bad one is refused without waiting behind other users of the optimiser.
core::Task<core::Result<core::Json>> get_real_trades_for_token(std::string mint, StatePtr state) {
    if (!is_mint_address(mint)) co_return core::Result<core::Json>::failure("Invalid mint address");
    LOG.info("📊 Loading real trades for token: {}...", abbreviated(mint));
    // The guard lives in the coroutine frame, so the lock stays held across the awaited read until
    // the coroutine returns. That keeps the optimiser, and the pool reached through it, in place
    // during the read.
    auto guard = co_await state->optimizer.lock();
    if (!guard->has_value()) co_return core::Result<core::Json>::failure(std::string(OPTIMIZER_NOT_INITIALIZED));
    // The task is named: g++ 12 mishandles temporaries inside an awaited expression.
    auto reading = (*guard)->pool()->request(GetTradesOfMint{std::move(mint)});
    // The mint was moved into the request above, so it must not be used from here on.
    auto rows = co_await std::move(reading);
    if (!rows) co_return core::Result<core::Json>::failure(fmt::format("Failed to load real trades: {}", rows.error()));
    LOG.info("✅ Found {} real trades for token", rows->size());
    co_return real_trades_json(*rows);
}

// Works like the trades command but has two ways to fail after the lock: the configuration cannot
// be read, or it names a strategy that it does not contain.
core::Task<core::Result<core::Json>> get_active_strategy_config(StatePtr state) {
    LOG.info("🎯 Fetching active strategy configuration...");
    auto guard = co_await state->optimizer.lock();
    if (!guard->has_value()) co_return core::Result<core::Json>::failure(std::string(OPTIMIZER_NOT_INITIALIZED));
    auto reading = database_pool::get_trading_configuration_struct(*(*guard)->pool());
    auto config = co_await std::move(reading);
    if (!config) {
        co_return core::Result<core::Json>::failure(
            fmt::format("Failed to load trading config from database: {}", config.error()));
    }
    auto answer = active_strategy_json(*config);
    // A missing strategy is not logged as loaded; its failure goes back unchanged in the answer.
    if (answer) LOG.info("✅ Active strategy config loaded: {}", config->active_strategy);
    co_return answer;
}

}  // namespace

// Tests the form alone: the decoded key is dropped, and nothing is asked about whether such a
// token exists.
bool is_mint_address(std::string_view mint) {
    return solana::PublicKey::from_base58(mint).ok();
}

core::Json real_trades_json(const std::vector<database::MintTradeRow>& rows) {
    // Made an array at once, so that no rows give an empty list.
    core::Json list = core::Json::array();
    for (const auto& r : rows) {
        core::Json t = core::Json::object();
        t["id"] = optional_json(r.id);
        t["mint"] = optional_json(r.mint);
        t["buy_price"] = optional_json(r.buy_price);
        t["sell_price"] = optional_json(r.sell_price);
        t["amount_sol"] = optional_json(r.amount_sol);
        t["realized_pnl"] = optional_json(r.realized_pnl);
        t["realized_pnl_pct"] = optional_json(r.realized_pnl_pct);
        t["status"] = optional_json(r.status);
        t["open_date"] = optional_json(r.open_date);
        t["close_date"] = optional_json(r.close_date);
        t["exit_reason"] = optional_json(r.exit_reason);
        t["symbol"] = optional_json(r.symbol);
        t["name"] = optional_json(r.name);
        t["image"] = optional_json(r.image);
        // A constant, not read from the row: every trade listed here carries it.
        t["is_real"] = true;
        list.push_back(std::move(t));
    }
    return list;
}

// Looks the strategy up by the name stored in the configuration and copies chosen fields into a
// new object. Since the keys are written out one by one, a setting added to the model does not
// reach the page until it is added here.
core::Result<core::Json> active_strategy_json(const model::TradingConfiguration& config) {
    const auto found = config.strategies.find(config.active_strategy);
    if (found == config.strategies.end()) {
        return core::Result<core::Json>::failure(fmt::format("Active strategy '{}' not found", config.active_strategy));
    }
    const auto& g = config.global;
    core::Json global = core::Json::object();
    global["buy_amount_sol"] = core::json_number(g.buy_amount_sol);
    global["max_trades_per_token"] = g.max_trades_per_token;
    global["max_concurrent_trades"] = g.max_concurrent_trades;
    global["stop_loss_pct"] = core::json_number(g.stop_loss_pct);
    global["take_profit"] = core::Json(g.take_profit);
    global["trailing_stop_enabled"] = g.trailing_stop_enabled;
    global["trailing_retrace_pct"] = core::json_number(g.trailing_retrace_pct);
    global["min_trailing_protection"] = core::json_number(g.min_trailing_protection);
    global["min_profit_for_trailing"] = core::json_number(g.min_profit_for_trailing);
    global["score_exit_threshold"] = core::json_number(g.score_exit_threshold);
    global["score_exit_enabled"] = g.score_exit_enabled;
    global["priority_fee_sol"] = core::json_number(g.priority_fee_sol);
    global["network_fee_sol"] = core::json_number(g.network_fee_sol);
    global["slippage_percentage"] = core::json_number(g.slippage_percentage);
    global["trading_mode"] = g.trading_mode;
    global["trading_enabled"] = g.trading_enabled;
    core::Json strategy = core::Json::object();
    strategy["entry_threshold"] = core::json_number(found->second.entry_threshold);
    strategy["custom_params"] = found->second.custom_params;
    core::Json answer = core::Json::object();
    answer["strategy_name"] = config.active_strategy;
    answer["global"] = std::move(global);
    answer["strategy"] = std::move(strategy);
    return answer;
}

// The lambdas are not coroutines themselves: they move their arguments into the coroutine's
// parameters and return its task. The name in braces is the command's one argument, which the
// first lambda receives ahead of the state.
void register_data_commands(shell::CommandRouter& router) {
    router.add_async("get_real_trades_for_token", {"mint"}, [](std::string mint, StatePtr state) {
        return get_real_trades_for_token(std::move(mint), std::move(state));
    });
    router.add_async("get_active_strategy_config",
                     [](StatePtr state) { return get_active_strategy_config(std::move(state)); });
}

}  // namespace vexarin::backtest
