#include "swap/open_trades_sale.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "swap/real_sell.hpp"
#include "swap/sales_under_way.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::open_trades_sale"};

std::optional<double> lamports_text_as_sol(const core::Json& record, std::string_view key) {
    const std::optional<std::string> text = core::get_string(record, key);
    if (!text) return std::nullopt;
    const std::optional<std::uint64_t> lamports = core::parse_u64(*text);
    if (!lamports) return std::nullopt;
    return static_cast<double>(*lamports) / 1e9;
}

double change_pct(double sell_price, double buy_price) {
    if (!(buy_price > 0.0) || !std::isfinite(sell_price)) return 0.0;
    return (sell_price - buy_price) / buy_price * 100.0;
}

std::string with_progress(std::string text, std::size_t closed, std::size_t total) {
    if (closed == 0) return text;
    return fmt::format("{} ({} of {} trades were sold and closed before)", text, closed, total);
}

// The wallet's whole tokens of the mint as the chain holds them now.
core::Task<core::Result<double>> wallet_holding(const RealTradeServices& services, const std::string& mint) {
    std::optional<std::string> owner = services.keys->cached_public_key();
    if (!owner) co_return core::Error{"Public key required - wallet must be unlocked"};
    if (!services.token_balance) co_return core::Error{"token balance reader not available"};
    auto reading = services.token_balance(std::move(*owner), mint);
    co_return co_await std::move(reading);
}

}  // namespace

double sale_proceeds_sol(const core::Json& sale_answer, double tokens, double current_price) {
    const core::Json* details = core::find_member(sale_answer, "details");
    if (details) {
        if (const core::Json* execution = core::find_member(*details, "execution")) {
            if (auto sol = lamports_text_as_sol(*execution, "outputAmountResult")) return *sol;
            if (auto sol = lamports_text_as_sol(*execution, "totalOutputAmount")) return *sol;
        }
        if (const core::Json* order = core::find_member(*details, "order")) {
            if (auto sol = lamports_text_as_sol(*order, "outAmount")) return *sol;
        }
    }
    return tokens * current_price;
}

core::Task<core::Result<core::Json>> sell_open_trades(const RealTradeServices& services,
                                                      database_pool::DatabasePool& pool, OpenTradesSale sale) {
    auto reading = pool.request(database_pool::GetOpenTradesForToken{sale.mint});
    auto open = co_await std::move(reading);
    if (!open) co_return open.take_error();
    std::vector<model::TradeRecord> trades;
    for (auto& trade : *open) {
        // A simulated trade holds no tokens of the wallet.
        if (trade.mode == model::TradeMode::real) trades.push_back(std::move(trade));
    }
    if (trades.empty()) co_return core::Error{"No open trades found for this mint"};
    LOG.info("💰 [SMART-TRADE] Selling {} open real trade(s) of {}", trades.size(), core::log_text(sale.mint));

    core::Json sales = core::Json::array();
    std::vector<std::string> passed_over;
    std::size_t closed = 0;
    for (const model::TradeRecord& trade : trades) {
        std::optional<SaleClaim> claim = claim_sale(trade.id);
        if (!claim) {
            LOG.warn("⚠️ [SMART-TRADE] Trade {} is already being sold - left alone", core::log_text(trade.id));
            passed_over.push_back(fmt::format("Trade {}: a sale is already under way", trade.id));
            continue;
        }
        const double tokens = trade.remaining_token_amount;
        if (!(tokens > 0.0) || !std::isfinite(tokens)) {
            // Nothing known to sell: a guessed amount could sell another trade's tokens.
            LOG.warn("⚠️ [SMART-TRADE] Trade {} holds no known tokens - not sold", core::log_text(trade.id));
            passed_over.push_back(fmt::format("Trade {}: no tokens held to sell", trade.id));
            continue;
        }
        // Never more than the chain says the wallet holds: tokens of the mint
        // may be gone with a swap nobody recorded, or belong to no open trade.
        auto holding = wallet_holding(services, sale.mint);
        const core::Result<double> held = co_await std::move(holding);
        if (!held) {
            co_return core::Error{with_progress("Failed to read token balance: " + held.error(), closed, trades.size())};
        }
        const double to_sell = std::isfinite(*held) ? std::min(tokens, *held) : 0.0;
        if (!(to_sell > 0.0)) {
            LOG.warn("⚠️ [SMART-TRADE] Trade {}: no tokens of the mint left in the wallet - not sold",
                     core::log_text(trade.id));
            passed_over.push_back(fmt::format("Trade {}: no tokens left in the wallet", trade.id));
            continue;
        }
        if (to_sell < tokens) {
            LOG.warn("⚠️ [SMART-TRADE] Trade {}: selling the {} tokens the wallet holds instead of {}",
                     core::log_text(trade.id), core::format_float(to_sell), core::format_float(tokens));
        }
        RealSellRequest request{sale.mint, sale.symbol, sale.name, to_sell, sale.current_price, trade.id};
        auto selling = execute_real_sell_trade(services, std::move(request));
        auto sold = co_await std::move(selling);
        if (!sold) co_return core::Error{with_progress(sold.error(), closed, trades.size())};

        const std::string signature = core::get_string(*sold, "signature").value_or("");
        const double proceeds = sale_proceeds_sol(*sold, to_sell, sale.current_price);
        const double sell_price = proceeds / to_sell;
        const double change = change_pct(sell_price, trade.buy_price);
        auto closing =
            database_pool::update_trade_with_real_sell_data(pool, signature, trade.id, sell_price, proceeds, change);
        auto written = co_await std::move(closing);
        if (!written) {
            LOG.error("❌ [SMART-TRADE] Trade {} sold ({}) but its close was not recorded: {}",
                      core::log_text(trade.id), core::log_text(signature), written.error());
            co_return core::Error{with_progress(
                fmt::format("Sold trade {} ({}) but could not record its close: {}", trade.id, signature,
                            written.error()),
                closed, trades.size())};
        }
        LOG.info("✅ [SMART-TRADE] Trade {} sold and closed: {} tokens for {} SOL", core::log_text(trade.id),
                 core::format_float(to_sell), core::format_float(proceeds));
        ++closed;
        sales.push_back(std::move(sold).value());
    }
    if (closed == 0) {
        std::string reasons;
        for (const std::string& reason : passed_over) reasons += (reasons.empty() ? "" : "; ") + reason;
        co_return core::Error{std::move(reasons)};
    }
    core::Json answer = core::Json::object();
    answer["message"] = "Real sell executed successfully";
    answer["mode"] = "real";
    answer["sales"] = std::move(sales);
    answer["success"] = true;
    answer["trades_closed"] = closed;
    co_return answer;
}

}  // namespace vexarin::swap
