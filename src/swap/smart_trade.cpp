#include "swap/smart_trade.hpp"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/read_operations.hpp"
#include "model/trade_state.hpp"
#include "swap/amount_units.hpp"
#include "swap/manual_trading.hpp"
#include "swap/real_buy.hpp"
#include "swap/simulated_ids.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::smart_trade"};

constexpr std::string_view kSimulation = "simulation";
constexpr std::string_view kReal = "real";
constexpr std::string_view kWalletLocked =
    "Real trading mode requires unlocked wallet. Please unlock your wallet first.";

std::int64_t wall_now(const SmartTradeServices& s) { return s.wall_millis ? s.wall_millis() : core::raw_now_millis(); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

core::Json answer(std::string_view message, std::string_view mode) {
    return core::Json{{"message", message}, {"mode", mode}, {"success", true}};
}

core::Task<core::Result<model::TradingConfiguration>> read_configuration(const SmartTradeServices& s,
                                                                         runtime::PoolPtr& pool) {
    auto lookup = pool_of(s.real);
    pool = co_await std::move(lookup);
    if (!pool) co_return core::Error{"App not initialized"};
    auto reading = database_pool::get_trading_configuration_struct(*pool);
    auto config = co_await std::move(reading);
    if (!config) co_return core::Error{"Failed to get trading configuration: " + config.error()};
    co_return std::move(config).value();
}

core::Task<core::Result<core::Json>> open_through_manual_trading(model::TradeRecord trade, std::string_view message,
                                                                 std::string_view mode) {
    std::shared_ptr<ManualTrading> manual = manual_trading();
    if (!manual) co_return core::Error{std::string(MANUAL_TRADING_NOT_AVAILABLE)};
    auto opening = manual->open_manual_trade(std::move(trade));
    core::Status opened = co_await std::move(opening);
    co_return opened_answer(std::move(opened), answer(message, mode));
}

// Closes every open trade of the mint; answers how many in "trades_closed".
core::Task<core::Result<core::Json>> close_through_manual_trading(std::string mint, std::optional<double> sell_price,
                                                                  std::int64_t timestamp, std::string_view message,
                                                                  std::string_view mode) {
    std::shared_ptr<ManualTrading> manual = manual_trading();
    if (!manual) co_return core::Error{std::string(MANUAL_TRADING_NOT_AVAILABLE)};
    auto closing = manual->close_trade(std::move(mint), sell_price, std::nullopt, timestamp);
    auto closed = co_await std::move(closing);
    if (!closed) {
        // A sale being confirmed from the chain is neither done nor failed.
        if (std::optional<core::Json> confirming = closing_answer(closed.take_error())) co_return *confirming;
        co_return closed.take_error();
    }
    core::Json result = answer(message, mode);
    result["trades_closed"] = *closed;
    co_return result;
}

core::Task<core::Result<core::Json>> simulation_trade(const SmartTradeServices& s, SmartTradeRequest request) {
    LOG.info("🚨 [SMART-TRADE-DEBUG] ENTERING SIMULATION MODE BRANCH");
    LOG.info("🎮 [SMART-TRADE] Using SIMULATION mode");
    if (request.action == "buy") {
        std::string id = manual_trade_id("sim", wall_now(s));
        const std::int64_t open_date = wall_now(s);
        model::TradeRecord trade = smart_trade_record(request, model::TradeMode::simulation, std::move(id), open_date,
                                                      simulated_trade_signature());
        auto opening = open_through_manual_trading(std::move(trade), "Simulation trade executed successfully",
                                                   kSimulation);
        co_return co_await std::move(opening);
    }
    if (request.action == "sell") {
        auto closing = close_through_manual_trading(request.mint, request.current_price, wall_now(s),
                                                    "Simulation sell executed successfully", kSimulation);
        co_return co_await std::move(closing);
    }
    co_return core::Error{"Invalid action: " + request.action};
}

core::Task<core::Result<core::Json>> real_trade(const SmartTradeServices& s, SmartTradeRequest request) {
    LOG.info("🚨 [SMART-TRADE-DEBUG] ENTERING REAL MODE BRANCH");
    LOG.info("💰 [SMART-TRADE] Using REAL trading mode - will execute via Jupiter Ultra API v3");
    // Trades sign with the unlocked wallet only: the page's keys are never
    // looked at. The copy of the private key is dropped (and wiped) at once;
    // the trade takes its own when it signs.
    LOG.info("🔑 [SMART-TRADE] Fetching keys from wallet cache");
    const bool unlocked = s.real.keys->private_key().has_value() && s.real.keys->cached_public_key().has_value();
    if (!unlocked) co_return core::Error{std::string(kWalletLocked)};
    LOG.info("✅ [SMART-TRADE] Retrieved keys from wallet cache");

    if (request.action == "buy") {
        if (auto lamports = swap_lamports(request.amount_sol); !lamports) co_return lamports.take_error();
        std::string id = manual_trade_id("real", wall_now(s));
        const std::int64_t open_date = wall_now(s);
        model::TradeRecord trade =
            smart_trade_record(request, model::TradeMode::real, std::move(id), open_date, std::nullopt);
        auto opening = open_through_manual_trading(std::move(trade), "Real trade executed successfully", kReal);
        co_return co_await std::move(opening);
    }
    if (request.action == "sell") {
        // The close button's own close: each real trade sold and booked on
        // what its transaction did, never on the page's price.
        auto closing = close_through_manual_trading(request.mint, std::nullopt, wall_now(s),
                                                    "Real sell executed successfully", kReal);
        co_return co_await std::move(closing);
    }
    co_return core::Error{"Invalid action: " + request.action};
}

}  // namespace

model::TradeRecord smart_trade_record(const SmartTradeRequest& request, model::TradeMode mode, std::string id,
                                      std::int64_t open_date, std::optional<std::string> signature) {
    model::TradeRecord trade;
    trade.id = std::move(id);
    trade.mint = request.mint;
    trade.symbol = request.symbol;
    trade.name = request.name;
    trade.amount_sol = request.amount_sol;
    trade.buy_price = request.current_price;
    trade.current_price = request.current_price;
    trade.effective_buy_price = request.current_price;
    trade.open_date = open_date;
    trade.status = model::TradeStatus::open;
    trade.mode = mode;
    trade.signature = std::move(signature);
    trade.take_profit_mode = "";
    return trade;
}

core::Json trading_mode_info(const model::GlobalTradingConfig& global) {
    const bool real = model::names_mode(global.trading_mode, model::TradeMode::real);
    return core::Json{{"trading_enabled", global.trading_enabled},
                      {"trading_mode", global.trading_mode},
                      {"execution_mode", global.execution_mode},
                      {"slippage_percentage", core::json_number(global.slippage_percentage)},
                      {"priority_fee_sol", core::json_number(global.priority_fee_sol)},
                      {"max_concurrent_trades", global.max_concurrent_trades},
                      {"max_total_sol_at_risk", core::json_number(global.max_total_sol_at_risk)},
                      {"is_real_trading", real},
                      {"requires_private_key", real}};
}

core::Task<core::Result<core::Json>> execute_trade_smart(const SmartTradeServices& services,
                                                         SmartTradeRequest request) {
    LOG.info("🚨🚨🚨 [SMART-TRADE-DEBUG] FUNCTION CALLED! Action: {}, Mint: {}, Amount: {}",
             core::log_text(request.action), core::log_text(request.mint), core::format_float(request.amount_sol));
    LOG.info("🎯 [SMART-TRADE] {} {} ({}) - Amount: {} SOL", core::log_text(upper(request.action)),
             core::log_text(request.symbol), core::log_text(request.mint), core::format_float(request.amount_sol));

    runtime::PoolPtr pool;
    auto reading = read_configuration(services, pool);
    auto config = co_await std::move(reading);
    if (!config) {
        if (pool) LOG.error("❌ {}", config.error());
        co_return config.take_error();
    }
    const std::string mode = config->global.trading_mode;
    LOG.info("🚨 [SMART-TRADE-DEBUG] Trading mode from config: '{}'", core::log_text(mode));
    if (const auto known = model::parse_trade_mode(mode)) {
        switch (*known) {
        case model::TradeMode::simulation: {
            auto trading = simulation_trade(services, std::move(request));
            co_return co_await std::move(trading);
        }
        case model::TradeMode::real: {
            auto trading = real_trade(services, std::move(request));
            co_return co_await std::move(trading);
        }
        }
    }
    LOG.error("❌ Invalid trading mode: {}", core::log_text(mode));
    co_return core::Error{"Invalid trading mode: " + mode};
}

core::Task<core::Result<core::Json>> get_trading_mode_info(const SmartTradeServices& services) {
    runtime::PoolPtr pool;
    auto reading = read_configuration(services, pool);
    auto config = co_await std::move(reading);
    if (!config) co_return config.take_error();
    co_return trading_mode_info(config->global);
}

}  // namespace vexarin::swap
