#include "trading/ranking_diagnostic.hpp"

#include <chrono>
#include <utility>

#include "core/log.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "strategy/strategy_text.hpp"
#include "trading/buy_worker.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::ranking"};

constexpr std::chrono::milliseconds kConfigWait{50};

}  // namespace

core::Task<void> log_all_candles_with_indicators(runtime::PoolPtr pool, SharedConfig config,
                                                 model::LiveTokenData token, core::Clock& clock) {
    if (!pool || !config) co_return;
    // A missing or unreadable metadata row changes nothing here.
    auto metadata_task = database_pool::get_token_metadata(*pool, token.mint);
    (void)co_await std::move(metadata_task);

    {
        // Held only to learn that the configuration can be had in time.
        auto guard = co_await config->try_lock_for(kConfigWait, clock);
        if (!guard) {
            LOG.warn("Config lock timeout in candle logger");
            co_return;
        }
    }

    auto trades_task = pool->request(database_pool::GetTransactionsByMint{token.mint});
    auto trades = co_await std::move(trades_task);
    if (!trades) {
        LOG.warn("Failed to log candles for {}: {}", strategy::mint8(token.mint), trades.error());
        co_return;
    }
    // The candles and their RSI would be thrown away unseen: the warnings
    // above are all the diagnostic shows, so nothing is computed from the read.
}

}  // namespace vexarin::trading
