// The read worker's requests: one store call each on the worker's own
// connection, answered with the value or "{prefix}{error}".
#include <type_traits>

#include "database/custom_configs.hpp"
#include "database/live_token_assembly.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/stored_indicators.hpp"
#include "database/take_profit_steps.hpp"
#include "database/token_metadata_store.hpp"
#include "database/trade_flow_metrics.hpp"
#include "database/trade_opening.hpp"
#include "database/trade_queries.hpp"
#include "database/trade_stats.hpp"
#include "database/trading_cache_load.hpp"
#include "database_pool/reply.hpp"
#include "database_pool/worker_context.hpp"
#include "database_pool/trade_window_operations.hpp"

namespace vexarin::database_pool {
namespace {

namespace db = vexarin::database;

// Bounds only the closed trades in the GetTradesForToken answer; the open ones are read without an
// age.
constexpr std::int32_t kTradesForTokenDays = 365;
// Tied to kRebuildTradeLimit, so changing that constant also changes how many transactions
// GetTransactionsByMint can return.
constexpr std::uint64_t kTransactionsByMintLimit = kRebuildTradeLimit;

// Visitor with one overload for each read request. It is built anew for each operation and keeps
// nothing between requests. Requests arrive as non-const references because handlers send through
// their reply and may move data out of them.
struct ReadServer {
    db::Database& d;
    // May be null, in which case reads are answered as usual and nothing is kept. Each handler
    // that fills the caches checks it first, so the 0 that seen() gives without caches is never
    // compared with anything.
    ReadCaches* caches;

    // The generation before a read whose answer the caches may keep.
    std::uint64_t seen() const { return caches ? caches->generation() : 0; }

    // The nullopt means no mode filter; GetTradeStatsByMode calls the same store function with the
    // request's mode. The paginated and count reads of closed trades are paired in the same way.
    void operator()(GetTradeStats& r) { reply_with(r.reply, "Get trade stats failed: ", db::get_trade_stats_filtered(d, std::nullopt)); }
    void operator()(GetTradeStatsByMode& r) {
        reply_with(r.reply, "Get trade stats by mode failed: ", db::get_trade_stats_filtered(d, r.mode));
    }
    void operator()(GetOpenTradesForToken& r) {
        reply_with(r.reply, "Get open trades failed: ", db::get_open_trades_for_token(d, r.mint));
    }
    void operator()(GetAllOpenTrades& r) { reply_with(r.reply, "Get all open trades failed: ", db::get_open_trades(d)); }
    // Runs the same store read as GetAllOpenTrades; only the error prefix differs, so a failure
    // shows which request it came from.
    void operator()(GetOpenTradesForCache& r) { reply_with(r.reply, "Failed to get open trades: ", db::get_open_trades(d)); }
    void operator()(GetOpenTradesCount& r) {
        reply_with(r.reply, "Get open trades count failed: ", db::get_open_trades_count(d));
    }
    void operator()(GetActiveTradeMints& r) {
        reply_with(r.reply, "Get active trade mints failed: ", db::get_active_trade_mints(d));
    }
    void operator()(GetClosedTrades& r) {
        reply_with(r.reply, "Get closed trades failed: ", db::get_closed_trades(d, r.max_age_days));
    }
    void operator()(GetClosedTradesPaginated& r) {
        reply_with(r.reply, "Get closed trades paginated failed: ",
                   db::get_closed_trades_paginated_filtered(d, r.page, r.page_size, std::nullopt));
    }
    void operator()(GetClosedTradesPaginatedByMode& r) {
        reply_with(r.reply, "Get closed trades paginated by mode failed: ",
                   db::get_closed_trades_paginated_filtered(d, r.page, r.page_size, r.mode));
    }
    void operator()(GetClosedTradesCount& r) {
        reply_with(r.reply, "Get closed trades count failed: ", db::get_closed_trades_count_filtered(d, std::nullopt));
    }
    void operator()(GetClosedTradesCountByMode& r) {
        reply_with(r.reply, "Get closed trades count by mode failed: ", db::get_closed_trades_count_filtered(d, r.mode));
    }
    // Both reads run before either result is checked, and when both fail the caller gets the error
    // of the open trades. A failure of one read fails the whole request, so a partial list is
    // never sent.
    void operator()(GetTradesForToken& r) {
        auto open = db::get_open_trades_for_token(d, r.mint);
        auto closed = db::get_closed_trades(d, kTradesForTokenDays);
        if (!open) {
            reply_error(r.reply, "Get open trades failed: ", open.error());
            return;
        }
        if (!closed) {
            reply_error(r.reply, "Get closed trades failed: ", closed.error());
            return;
        }
        Trades trades = std::move(*open);
        // The closed read takes no mint and so is narrowed here. Matches are appended after the
        // open trades in the order the store gave them, and can be moved because the closed list
        // is not used again.
        for (auto& t : *closed) {
            if (t.mint == r.mint) trades.push_back(std::move(t));
        }
        reply_value(r.reply, std::move(trades));
    }
    void operator()(GetTradeById& r) { reply_with(r.reply, "Get trade by id failed: ", db::get_trade_by_id(d, r.trade_id)); }
    // An unknown id is not a failure: the reply is then a success holding no value, and only a
    // failed store read sends an error.
    void operator()(GetTradeWithSteps& r) {
        auto trade = db::get_trade_by_id(d, r.trade_id);
        if (!trade) {
            reply_error(r.reply, "Failed to get trade: ", trade.error());
            return;
        }
        std::optional<std::pair<TradeRecord, std::vector<TradeStep>>> value;
        if (*trade) {
            // The steps are copied before the trade is moved on the next line; taken afterwards
            // they would come from a moved-from record. The trade keeps its own steps as well, so
            // the reply carries them twice.
            auto steps = (*trade)->steps;
            value.emplace(std::move(**trade), std::move(steps));
        }
        reply_value(r.reply, std::move(value));
    }
    void operator()(LoadTradingCache& r) { reply_with(r.reply, "Load trading cache failed: ", db::load_trading_cache(d)); }
    void operator()(CalculateStepSellAmount& r) {
        reply_with(r.reply, "Calculate step sell amount failed: ",
                   db::calculate_step_sell_amount(d, r.trade_id, r.sell_percentage, r.multiplier));
    }
    void operator()(GetPendingSteps& r) {
        reply_with(r.reply, "Get pending steps failed: ", db::get_pending_steps_for_execution(d, r.trade_id, r.change_pct));
    }
    void operator()(GetGlobalTradingConfig& r) {
        // The number must be taken before the query. If it is 4 and a write begins while the query
        // runs, the caches stand at 5 and refuse the answer; taken after the query it could be 5
        // or more, and an old row might be kept. The caller gets its reply either way.
        const auto before = seen();
        auto config = d.get_global_trading_config();
        // Tests only that the read succeeded, so a missing settings row is kept too and later
        // answers as "no row". This comes before the reply because the reply takes the value by
        // move.
        if (config && caches) caches->keep_global_config(*config, before);
        reply_with(r.reply, "Get global trading config failed: ", std::move(config));
    }
    void operator()(GetActiveStrategy& r) { reply_with(r.reply, "Get active strategy failed: ", d.get_active_strategy()); }
    void operator()(GetStrategyConfig& r) {
        reply_with(r.reply, "Get strategy config failed: ", d.get_strategy_config(r.name));
    }
    void operator()(GetAllStrategyConfigs& r) {
        reply_with(r.reply, "Get all strategy configs failed: ", d.get_all_strategy_configs());
    }
    void operator()(GetCustomConfig& r) {
        const auto before = seen();
        auto config = db::read_custom_config(d, r.key);
        if (config && caches) caches->keep_custom_config(r.key, *config, before);
        // The store's result goes out as it is: unlike the neighbouring handlers, this one adds no
        // prefix to a failure.
        r.reply.send(std::move(config));
    }
    // Touches no database: it edits the list that came with the request and sends it back, so
    // stored rows keep their values. With keep_closed set, a closed trade with score 7.5 keeps it,
    // while an open one comes back with 0 and no macd_signal; without it, closed trades are
    // cleared as well.
    void operator()(ClearTradeIndicators& r) {
        for (auto& t : r.trades) {
            if (r.keep_closed && t.status == model::TRADE_STATUS_CLOSED) continue;
            t.comprehensive_score = 0.0;
            t.macd_signal.reset();
        }
        reply_value(r.reply, std::move(r.trades));
    }
    void operator()(ListTrades& r) { reply_with(r.reply, "List trades failed: ", db::list_trades(d)); }
    void operator()(GetTokenMetadata& r) {
        const auto before = seen();
        auto metadata = db::get_token_metadata(d, r.mint);
        // A mint without a row is kept as "no row", which spares the next lookup a query until a
        // write naming that mint clears it. A failed read is not kept, so the next lookup asks the
        // store again.
        if (metadata && caches) caches->keep_metadata(r.mint, *metadata, before);
        reply_with(r.reply, "Get token metadata failed: ", std::move(metadata));
    }
    // Uses a different store function from GetTokenMetadata and leaves the caches alone, though
    // both share one error prefix.
    void operator()(GetTokenMetadataByMint& r) {
        reply_with(r.reply, "Get token metadata failed: ", db::get_token_metadata_by_mint(d, r.mint));
    }
    // Each row read whole is the row a lookup of its mint reads (the same
    // columns, read the same way): the lookups that follow (a token's first
    // radar step after the cache load, the feed's gate) answer from memory.
    void operator()(GetAllTokenMetadata& r) {
        // One number covers the whole table. If it is 10 and a write for one mint begins and ends
        // during the read, that mint's slot stands at 12 and its row is skipped, while rows in
        // untouched slots are still kept.
        const auto before = seen();
        auto all = db::get_all_token_metadata(d);
        if (all && caches) caches->keep_metadata_rows(*all, before);
        reply_with(r.reply, "Get all token metadata failed: ", std::move(all));
    }
    void operator()(ListMetadataMints& r) { reply_with(r.reply, "List metadata mints failed: ", db::list_metadata_mints(d)); }
    void operator()(CheckTokenExistsInMetadata& r) {
        reply_with(r.reply, "Check token exists in metadata failed: ", db::check_token_exists_in_metadata(d, r.mint));
    }
    void operator()(GetTokenStats& r) { reply_with(r.reply, "Get token stats failed: ", db::get_token_stats(d)); }
    // The true asks for descending order, the argument GetRecentTransactionsByMint fills from its
    // request; here limit and order are both fixed.
    void operator()(GetTransactionsByMint& r) {
        reply_with(r.reply, "Get transactions by mint failed: ",
                   db::get_recent_transactions_by_mint(d, r.mint, kTransactionsByMintLimit, true));
    }
    void operator()(GetRecentTransactions& r) {
        reply_with(r.reply, "Get recent transactions failed: ", db::get_recent_transactions(d, r.limit));
    }
    void operator()(GetRecentTransactionsByMint& r) {
        reply_with(r.reply, "Get recent transactions by mint failed: ",
                   db::get_recent_transactions_by_mint(d, r.mint, r.limit, r.descending));
    }
    void operator()(GetAllTransactionsForMint& r) {
        reply_with(r.reply, "Get all transactions failed: ", db::get_all_transactions_for_mint(d, r.mint));
    }
    void operator()(GetTokenTransactionTimestamps& r) {
        reply_with(r.reply, "Get token transaction timestamps failed: ", db::get_token_transaction_timestamps(d, r.mint));
    }
    void operator()(GetTokenPriceChange& r) {
        reply_with(r.reply, "Get token price change failed: ", db::get_token_price_change(d, r.mint));
    }
    void operator()(GetTokenPriceStats& r) {
        reply_with(r.reply, "Get token price stats failed: ", db::get_token_price_stats(d, r.mint));
    }
    void operator()(GetTimeSincePricePeak& r) {
        reply_with(r.reply, "Get time since price peak failed: ", db::get_time_since_price_peak(d, r.mint, r.peak_price));
    }
    void operator()(HasDevSoldRecently& r) {
        reply_with(r.reply, "Check dev sold failed: ", db::has_dev_sold_recently(d, r.mint, r.dev_address, r.minutes));
    }
    void operator()(GetLiveTokensData& r) {
        reply_with(r.reply, "Get live tokens data failed: ", db::get_live_tokens_data_with_sol_price(d, r.sol_usd_price));
    }
    void operator()(GetLiveTokenDataByMint& r) {
        reply_with(r.reply, "Get live token data by mint failed: ",
                   db::get_live_token_data_by_mint(d, r.mint, r.sol_usd_price));
    }
    void operator()(GetObvForToken& r) {
        reply_with(r.reply, "Get OBV and MA(OBV) failed: ", db::calculate_obv_for_token(d, r.mint, r.period));
    }
    void operator()(CheckMintHasTransactions& r) {
        reply_with(r.reply, "Get transactions by mint failed: ", db::mint_has_transactions(d, r.mint));
    }
    void operator()(CheckFeedTradeStored& r) {
        reply_with(r.reply, "Check feed trade failed: ", db::transaction_is_stored(d, r.signature));
    }
    void operator()(ExecuteCustomQuery& r) {
        reply_with(r.reply, "Execute custom query failed: ", d.execute_custom_query(r.sql));
    }
    // Sends no reply itself: the function gets the worker's database directly and has to deliver
    // any result on its own. The worker goes on only once it returns.
    void operator()(RunClosure& r) { r.function(d); }

    // Every write kind: dropped unanswered, without a log line.
    template <typename Other>
    void operator()(Other&) {}
};

}  // namespace

// An operation without an overload of its own still compiles, because the template catch-all
// accepts it and leaves it unanswered; a new read kind therefore needs an overload above. Handlers
// may move data out of op, so it can be served only once.
void serve_read_operation(WorkerContext& ctx, DbOperation& op) { std::visit(ReadServer{ctx.db, ctx.caches}, op); }

}  // namespace vexarin::database_pool
