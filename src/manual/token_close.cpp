#include "manual/token_close.hpp"
#include "trading/real_sale.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::close"};

}  // namespace

core::Task<core::Result<std::uint64_t>> close_token_trades(const ManualCloseServices& s, std::string mint,
                                                           ClosePriceRequest request) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.runtime.owned_pool) {
        auto looking = s.runtime.owned_pool();
        pool = co_await std::move(looking);
    }
    if (!pool) co_return core::Error{"App not initialized"};

    auto reading = pool->request(database_pool::GetAllOpenTrades{});
    auto open = co_await std::move(reading);
    if (!open) {
        LOG.error("❌ [CLOSE-TRADE] Failed to get open trades: {}", open.error());
        co_return core::Error{"Failed to get open trades: " + open.error()};
    }
    std::vector<std::string> ids;
    // Without any other price of the agent's own, the newest last recorded
    // price of the token's trades.
    std::optional<double> recorded;
    bool simulated = false;
    for (const model::TradeRecord& trade : *open) {
        if (trade.mint != mint) continue;
        ids.push_back(trade.id);
        simulated = simulated || trade.mode != model::TradeMode::real;
        if (!recorded && std::isfinite(trade.current_price) && trade.current_price > 0.0) recorded = trade.current_price;
    }
    if (ids.empty()) co_return core::Error{"No open trades found for this mint"};

    // Real closes book what their sales executed: the page's price gates a
    // token's close only when a simulated trade is among its trades.
    if (!simulated) request = ClosePriceRequest{};
    auto pricing = close_price(s, mint, request, recorded);
    const core::Result<double> price = co_await std::move(pricing);
    if (!price) co_return core::Error{price.error()};

    std::uint64_t closed = 0;
    // The trades whose sale is being confirmed on chain: sold, or being sold,
    // and closed once the chain tells; the others are closed meanwhile.
    std::vector<std::string> confirming;
    for (std::string& id : ids) {
        // Each trade's fill as in the close of one trade: the ledger releases
        // the lock its opening took.
        auto closing = close_one_trade(s, *pool, id, *price, true);
        auto one = co_await std::move(closing);
        if (!one && trading::waits_for_chain(one.error_kind())) {
            confirming.push_back(one.error());
            continue;
        }
        if (!one) {
            if (closed > 0) {
                LOG.warn("⚠️ [CLOSE-TRADE] Stopped at trade {} of {}: {} trade(s) closed before", id,
                         core::log_text(mint), closed);
            }
            co_return core::Error{one.error()};
        }
        closed += *one;
    }

    runtime::AppHandlePtr app = s.runtime.current_app_handle();
    if (app && s.neighbours.events.emit_trade_state_changed) {
        auto emitting =
            s.neighbours.events.emit_trade_state_changed(app, "mint_" + mint, mint, "open", "closed", std::nullopt);
        (void)co_await std::move(emitting);
    }
    if (!confirming.empty()) {
        std::string told = std::to_string(closed) + " trade(s) of " + mint + " closed; ";
        for (std::size_t i = 0; i < confirming.size(); ++i) told += (i > 0 ? " " : "") + confirming[i];
        co_return core::make_error(std::move(told), core::ErrorKind::swap_unresolved);
    }
    co_return closed;
}

}  // namespace vexarin::manual
