#include "swap/page_real_trades.hpp"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/amount_arg.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "swap/amount_units.hpp"
#include "swap/manual_trading.hpp"
#include "swap/simulated_ids.hpp"
#include "swap/smart_trade.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::page_real_trades"};

// A whole trade's tokens, as far apart as two readings of one stored amount.
constexpr double kWholeTradeTolerance = 1e-9;

core::Task<core::Result<std::shared_ptr<database_pool::DatabasePool>>> required_pool(const RealTradeServices& s) {
    auto lookup = pool_of(s);
    runtime::PoolPtr pool = co_await std::move(lookup);
    if (!pool) co_return core::Error{"Database pool not available"};
    co_return pool;
}

core::Task<core::Result<std::optional<model::TradeRecord>>> read_trade(database_pool::DatabasePool& pool,
                                                                       std::string id) {
    auto reading = pool.request(database_pool::GetTradeById{std::move(id)});
    co_return co_await std::move(reading);
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

core::Json answer(const std::string& trade_id) {
    return core::Json{{"provider", REAL_TRADE_PROVIDER}, {"success", true}, {"trade_id", trade_id}};
}

}  // namespace

core::Task<core::Result<core::Json>> page_real_buy(const RealTradeServices& services, RealBuyRequest request) {
    if (auto refused = core::refused_amount("amountSol", request.amount_sol)) co_return *refused;
    if (auto lamports = swap_lamports(request.amount_sol); !lamports) co_return lamports.take_error();
    auto finding = required_pool(services);
    auto pool = co_await std::move(finding);
    if (!pool) co_return pool.take_error();
    auto reading = database_pool::get_trading_configuration_struct(**pool);
    auto config = co_await std::move(reading);
    if (!config) co_return core::Error{"Failed to get trading configuration: " + config.error()};
    // Manual trading reads the mode the same way when it opens the trade.
    const std::string& mode = config->global.trading_mode;
    if (!model::names_mode(lowered(mode), model::TradeMode::real)) {
        co_return core::Error{fmt::format(
            "execute_real_buy_trade buys in real trading mode only (the trading mode is {}): use open_manual_trade",
            mode)};
    }
    std::shared_ptr<ManualTrading> manual = manual_trading();
    if (!manual) co_return core::Error{std::string(MANUAL_TRADING_NOT_AVAILABLE)};

    const std::int64_t now = services.now_ms ? services.now_ms() : core::now_millis();
    const SmartTradeRequest asked{request.mint, request.symbol, request.name, request.amount_sol,
                                  request.current_price, "buy"};
    model::TradeRecord trade =
        smart_trade_record(asked, model::TradeMode::real, manual_trade_id("real", now), now, std::nullopt);
    const std::string id = trade.id;
    LOG.info("💰 [PAGE-REAL-BUY] {} SOL of {} opened as real trade {}", core::format_float(request.amount_sol),
             core::log_text(request.mint), core::log_text(id));
    auto opening = manual->open_manual_trade(std::move(trade));
    core::Status opened = co_await std::move(opening);
    if (!opened) co_return opened_answer(std::move(opened), nullptr);

    core::Json result = answer(id);
    auto rereading = read_trade(**pool, id);
    auto stored = co_await std::move(rereading);
    if (stored && *stored) {
        result["signature"] = (*stored)->signature.value_or("");
    } else {
        LOG.warn("⚠️ [PAGE-REAL-BUY] Trade {} opened, its signature not read back: {}", core::log_text(id),
                 stored ? std::string("not found") : stored.error());
    }
    co_return result;
}

core::Task<core::Result<core::Json>> page_real_sale(const RealTradeServices& services, RealSellRequest request) {
    if (auto refused = core::refused_amount("amountTokens", request.amount_tokens)) co_return *refused;
    auto finding = required_pool(services);
    auto pool = co_await std::move(finding);
    if (!pool) co_return pool.take_error();
    auto reading = read_trade(**pool, request.trade_id);
    auto found = co_await std::move(reading);
    if (!found) co_return core::Error{"Failed to get trade details: " + found.error()};
    const std::optional<model::TradeRecord>& trade = *found;
    if (!trade || !model::is_open(trade->status) || trade->mode != model::TradeMode::real ||
        trade->mint != request.mint) {
        co_return core::Error{fmt::format("Trade {} is not an open real trade of {}: nothing sold", request.trade_id,
                                          request.mint)};
    }
    // Only a take-profit step sells part of a trade: a part sold here would
    // leave the trade counting tokens the wallet no longer holds.
    const double held = trade->remaining_token_amount;
    if (held > 0 && request.amount_tokens < held * (1.0 - kWholeTradeTolerance)) {
        co_return core::Error{fmt::format(
            "execute_real_sell_trade sells a whole trade: {} holds {} tokens, {} asked - its take-profit steps sell "
            "parts",
            request.trade_id, core::format_float(held), core::format_float(request.amount_tokens))};
    }
    std::shared_ptr<ManualTrading> manual = manual_trading();
    if (!manual) co_return core::Error{std::string(MANUAL_TRADING_NOT_AVAILABLE)};
    LOG.info("💸 [PAGE-REAL-SELL] Trade {} of {} closed through its close", core::log_text(request.trade_id),
             core::log_text(request.mint));
    auto closing = manual->close_trade_by_id(request.trade_id);
    auto closed = co_await std::move(closing);
    if (!closed) {
        // A sale being confirmed from the chain is neither done nor failed.
        if (std::optional<core::Json> confirming = closing_answer(closed.take_error())) co_return *confirming;
        co_return closed.take_error();
    }

    core::Json result = answer(request.trade_id);
    auto rereading = read_trade(**pool, request.trade_id);
    auto after = co_await std::move(rereading);
    if (after && *after) {
        result["realized_pnl"] = core::json_number((*after)->realized_pnl);
        result["sell_price"] = core::json_number((*after)->sell_price);
        result["total_sold_sol"] = core::json_number((*after)->total_sold_sol);
    } else {
        LOG.warn("⚠️ [PAGE-REAL-SELL] Trade {} closed, its close not read back: {}", core::log_text(request.trade_id),
                 after ? std::string("not found") : after.error());
    }
    co_return result;
}

}  // namespace vexarin::swap
