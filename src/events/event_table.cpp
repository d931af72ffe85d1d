/*
 * Describes the front-end events as data: for each event name, the payload forms it may carry, and
 * for each form its keys and their types. The table is built once, on first use, by helpers that
 * assemble the key lists, sort them and store each form in a shared deque; the rows hold pointers
 * into it. Lookups then search the sorted rows by name. Nothing here reads the code that builds
 * the payloads, so a key added or renamed there must be changed here by hand.
 */
#include "events/event_table.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "model/balance_snapshot.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {
namespace {

using core::FieldShape;
using core::RecordShape;
using Keys = std::vector<FieldShape>;

using Float = double;                       // null when not finite
using MaybeFloat = std::optional<double>;   // null when absent or not finite
using Int = std::int64_t;
using MaybeInt = std::optional<std::int64_t>;
using Text = std::string;
using MaybeText = std::optional<std::string>;
using MaybeBool = std::optional<bool>;
using Texts = std::vector<std::string>;
using Any = core::Json;                     // a value the table does not describe further

// A key whose type is described by T alone, with no record shape attached. The aliases above
// choose T, so whether the value may be missing is settled there: `closeDate` is MaybeInt and
// `openDate` is Int. Only the address of the type's shape is kept, so that shape has to outlive
// the table.
template <typename T>
FieldShape key(std::string_view name) {
    return {name, nullptr, false, &core::type_shape<T>()};
}

// A trade record whole, as its own JSON form writes it.
FieldShape trade_key(std::string_view name) {
    // Unlike key(), this also points at the record's own shape, so the nested fields come from the
    // model and are not repeated here.
    return {name, &model::trade_record_shape(), false, &core::type_shape<model::TradeRecord>()};
}

// The one key here that holds a list of records: the shape describes a single TradeStep, the flag
// is true, and the type is the vector. Shape and vector element must name the same record, or the
// description contradicts itself.
FieldShape steps_key() {
    return {"steps", &model::trade_step_shape(), true, &core::type_shape<std::vector<model::TradeStep>>()};
}

// Every payload form. Built by the first form the table asks for, so before
// the table, and destroyed after it: the table's pointers never dangle. A
// deque never moves what it holds.
std::deque<RecordShape>& forms() {
    static std::deque<RecordShape> all;
    return all;
}

// A payload form: its type name for the page, and its keys.
const RecordShape* form(std::string_view name, Keys keys) {
    // Callers may list the keys in any order, and trade_keys() appends its extras at the end, so
    // the sort is what puts them in byte order. Capitals come before small letters there:
    // `closeDate` precedes `closeWaiting`, and both precede `currentPrice`. Repeated keys are not
    // removed.
    std::sort(keys.begin(), keys.end(), [](const FieldShape& a, const FieldShape& b) { return a.key < b.key; });
    // The address stays valid while later forms are added, because growing a deque at its end
    // leaves its elements where they are. A vector could reallocate and leave the earlier rows
    // pointing at freed memory.
    return &forms().emplace_back(RecordShape{name, std::move(keys)});
}

// The keys "closed-trade", "trade-update" and the flat "new-trade" share.
Keys trade_keys(Keys more) {
    // These 22 keys are common to all three events. With its extras "closed-trade" has 28 and
    // "trade-update" has 30, while the flat "new-trade" adds none. `total_fees_sol` is not among
    // them because "new-trade" lacks it, so the other two each pass it in.
    Keys keys{key<Float>("amountSOL"),      key<bool>("auto"),          key<bool>("autoSellForbidden"),
              key<Float>("buyPrice"),       key<Float>("changePct"),    key<MaybeInt>("closeDate"),
              key<Float>("currentPrice"),   key<Text>("id"),            key<Float>("maxChangePct"),
              key<Text>("mint"),            key<Text>("name"),          key<Int>("openDate"),
              key<Float>("pnl"),            key<Float>("realized_pnl"), key<MaybeFloat>("sellPrice"),
              key<Text>("status"),          steps_key(),          key<MaybeText>("strategy"),
              key<Text>("symbol"),          key<Text>("take_profit_mode"), key<Int>("timestamp"),
              key<MaybeText>("token_image_url")};
    // `more` must not repeat a shared key: both entries would stay, and the form would list that
    // key twice.
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// The keys shared by the two "database-stats-update" forms that name a `source`. With
// `cache_tokens` added the form has five keys, without it four. The third form of that event,
// DatabaseStatsEvent, has no `source` and so spells out its own list.
Keys database_stats_keys(Keys more) {
    Keys keys{key<Text>("source"), key<Int>("timestamp"), key<Int>("tokens"), key<Int>("transactions")};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Each row gives an event name and its possible payload forms; several forms are alternatives, as
// with the three of "balance-updated". An empty list means that the table does not describe the
// payload, not that there is none: "mode-switch-blocked" has an empty list, yet its builders write
// four or five keys. The trailing `true` appears only on "balance-should-refresh", whose builder
// sends null. The form for "realtime-balance-update" belongs to the model and is not stored in
// forms().
std::vector<EventShape> build_table() {
    std::vector<EventShape> table{
        {"analytics-update", {form("AnalyticsUpdateEvent", {key<Int>("timestamp"), key<Any>("unified_stats")})}},
        {"balance-initialized",
         {form("BalanceInitializedFromChainEvent", {key<Float>("balance_sol"), key<Text>("mode"), key<Text>("source"),
                                                    key<Int>("timestamp")}),
          form("BalanceInitializedEvent", {key<Float>("available_sol"), key<Float>("balance_sol"),
                                           key<Float>("locked_sol"), key<Text>("mode"), key<Text>("source"),
                                           key<Int>("timestamp")})}},
        {"balance-pnl-update",
         {form("BalancePnlUpdateEvent", {key<Float>("total_pnl_sol"), key<Float>("unrealized_pnl_sol")})}},
        {"balance-should-refresh", {}, true},
        {"balance-trade-closed",
         {form("BalanceTradeClosedEvent", {key<Float>("available_sol"), key<Float>("realized_pnl_sol"),
                                           key<Float>("total_pnl_sol"), key<Text>("trade_id")})}},
        {"balance-trade-opened",
         {form("BalanceTradeOpenedEvent", {key<Float>("available_sol"), key<Float>("locked_sol"),
                                           key<Text>("trade_id")})}},
        {"balance-updated",
         {form("LedgerBalanceUpdatedEvent", {key<Int>("timestamp"), key<Text>("wallet_id")}),
          form("BalanceUpdatedEvent",
               {key<Float>("available_sol"), key<Float>("balance_sol"), key<Float>("locked_sol"),
                key<Int>("losing_trades"), key<Text>("mode"), key<Int>("open_trades"), key<Float>("realized_pnl"),
                key<Int>("timestamp"), key<Int>("total_trades"), key<Float>("unrealized_pnl"),
                key<Float>("win_rate"), key<Int>("winning_trades")}),
          form("WalletBalanceUpdatedEvent", {key<Float>("balance_sol"), key<Text>("mode"), key<Float>("sol"),
                                             key<Text>("source"), key<Int>("timestamp")})}},
        {"cache-cleared", {form("CacheClearedEvent", {key<Int>("count"), key<Int>("timestamp"), key<Any>("tokens")})}},
        {"cache-data", {}},
        {"cache-db-critical-mismatch", {}},
        {"cache-db-moderate-mismatch", {}},
        {"cache-db-sync-status", {}},
        {"cache-force-refresh", {}},
        {"cache-force-refresh-after-cleanup",
         {form("CacheForceRefreshAfterCleanupEvent", {key<Int>("cache_count"), key<Int>("db_count"),
                                                      key<Text>("reason"), key<Int>("timestamp")})}},
        {"cache-init-complete",
         {form("CacheInitCompleteEvent", {key<Text>("action"), key<Int>("successfully_loaded"), key<Int>("timestamp"),
                                          key<Float>("top_score"), key<Int>("total_processed")})}},
        {"cache-init-progress",
         {form("CacheInitProgressEvent", {key<Text>("action"), key<Int>("current"), key<Text>("mint"),
                                          key<Int>("percentage"), key<Text>("symbol"), key<Int>("total")})}},
        {"cache-radar-sync",
         {form("CacheRadarSyncEvent", {key<Text>("action"), key<Int>("count"), key<bool>("recalculated"),
                                       key<Text>("source"), key<Int>("timestamp"), key<Any>("tokens")})}},
        {"cache-refreshed", {}},
        {"cache-token-removed",
         {form("CacheTokenRemovedEvent", {key<Text>("mint"), key<Text>("reason"), key<Int>("timestamp")})}},
        {"cache-tokens-removed",
         {form("CacheTokensRemovedEvent", {key<Text>("action"), key<Int>("count"), key<Texts>("mints"),
                                           key<Text>("source"), key<Int>("timestamp")}),
          form("PeriodicCleanupTokensRemovedEvent", {key<Int>("count"), key<Texts>("mints"), key<Text>("reason"),
                                                     key<Int>("timestamp")})}},
        {"cache-tokens-updated",
         {form("CacheTokensUpdatedEvent", {key<Text>("action"), key<Int>("count"), key<Text>("source"),
                                           key<Int>("timestamp"), key<Any>("tokens"), key<Int>("updated_count"),
                                           key<Texts>("updated_mints")})}},
        {"cache-trade-closed",
         {form("CacheTradeClosedEvent", {trade_key("closed_trade"), key<Int>("timestamp"), key<Text>("trade_id")})}},
        {"candle-closed",
         {form("CandleClosedEvent", {key<MaybeFloat>("comprehensive_score"), key<Text>("mint"),
                                     key<MaybeFloat>("rsi_value"), key<Int>("timestamp")})}},
        {"cleanup-completed", {}},
        {"closed-trade",
         {form("ClosedTradeEvent",
               trade_keys({key<MaybeText>("buy_fees_breakdown"), key<Float>("effective_buy_price"),
                           key<Float>("effective_sell_price"), key<Float>("net_pnl"),
                           key<MaybeText>("sell_fees_breakdown"), key<Float>("total_fees_sol")}))}},
        {"config-updated",
         {form("ConfigUpdatedEvent", {key<Float>("buy_amount_sol"), key<Int>("timestamp"),
                                      key<bool>("trading_enabled"), key<Text>("trading_mode")})}},
        {"critical-error", {}},
        {"database-stats-update",
         // After the cache load cache_tokens is the count loaded, after a live
         // update the cache statistics' entry count as given.
         {form("DatabaseStatsWithCacheTokensEvent", database_stats_keys({key<Any>("cache_tokens")})),
          form("DatabaseStatsAfterRadarSyncEvent", database_stats_keys({})),
          form("DatabaseStatsEvent", {key<Int>("active_tokens_24h"), key<Int>("timestamp"), key<Int>("tokens"),
                                      key<Int>("transactions")})}},
        {"database-write-error",
         {form("DatabaseWriteErrorEvent", {key<Int>("failed"), key<Int>("held"), key<Text>("message")})}},
        {"database-write-recovered",
         {form("DatabaseWriteRecoveredEvent", {key<Int>("dropped"), key<Int>("failed"), key<Int>("stored")})}},
        {"dev_action", {}},
        {"feed-connection-status",
         {form("FeedConnectionStatusEvent", {key<std::optional<long long>>("retry_in_ms"), key<Text>("state")})}},
        {"force-refresh-trades",
         {form("ForceRefreshTradesEvent", {key<Text>("reason"), key<Int>("timestamp"), key<Text>("trade_id")}),
          form("UserForceRefreshTradesEvent", {key<Text>("action"), key<Int>("timestamp"), key<Text>("trade_id")})}},
        {"global-cache-reset",
         {form("GlobalCacheResetEvent", {key<Text>("action"), key<Texts>("affected"), key<Int>("timestamp")})}},
        {"individual-token-update", {}},
        {"initial-loading-state-change", {}},
        {"insufficient-balance-error",
         {form("InsufficientBalanceEvent", {key<Float>("available_balance"), key<Text>("message"),
                                            key<Float>("required_balance"), key<Int>("timestamp"),
                                            key<Text>("token_mint"), key<Text>("token_symbol"),
                                            key<Float>("trade_amount")}),
          form("UnverifiedBalanceEvent", {key<Text>("error"), key<Text>("message"), key<Int>("timestamp"),
                                          key<Float>("trade_amount")})}},
        {"macd-config-updated",
         {form("MacdConfigUpdatedEvent", {key<Int>("fast_period"), key<Int>("signal_period"), key<Int>("slow_period")})}},
        {"mode-switch-blocked", {}},
        {"new-trade",
         {form("NewTradePreparedEvent", {key<Int>("timestamp"), trade_key("trade")}),
          form("NewTradeEvent", trade_keys({}))}},
        {"optimization-progress", {}},
        {"radar-heartbeat", {form("RadarHeartbeatEvent", {key<Int>("timestamp")})}},
        {"realtime-balance-update", {&model::realtime_balance_snapshot_shape()}},
        {"rug-pull-detected", {}},
        {"sale-blocked",
         {form("SaleBlockedEvent", {key<Text>("advice"), key<Text>("kind"), key<Text>("mint"), key<Text>("reason"),
                                    key<Text>("symbol"), key<Int>("timestamp"), key<Text>("trade_id")})}},
        {"scan-completed", {}},
        {"take-profit-executed",
         {form("TakeProfitExecutedEvent", {key<Float>("current_pct"), key<Float>("price"),
                                           key<Float>("sell_percentage"), key<Float>("sol_amount"), key<Int>("step"),
                                           key<Float>("target_pct"), key<Text>("trade_id")})}},
        {"time-sync-warning", {}},
        {"trade-closed",
         {form("TradeClosedEvent", {key<Float>("buy_price"), key<Float>("max_change_pct"), key<Float>("pnl_pct"),
                                    key<Float>("pnl_sol"), key<Text>("reason"), key<Float>("sell_price"),
                                    key<Text>("trade_id")})}},
        {"trade-closure-update",
         {form("TradeClosureUpdateEvent", {key<Text>("action"), key<Text>("event_type"), key<Int>("timestamp")})}},
        {"trade-update",
         {form("TradeUpdateEvent",
               trade_keys({key<MaybeBool>("closeWaiting"), key<Float>("original_token_amount"),
                           key<Float>("remaining_token_amount"), key<MaybeText>("saleBlocked"),
                           key<MaybeText>("saleBlockedDetail"), key<MaybeText>("saleConfirming"),
                           key<Float>("total_fees_sol"),
                           key<Float>("total_sold_sol")}))}},
        {"trade_state_changed",
         {form("TradeStateChangedEvent", {key<Text>("mint"), key<Text>("new_status"), key<Text>("old_status"),
                                          key<MaybeFloat>("pnl"), key<Int>("timestamp"), key<Text>("trade_id")})}},
        {"trades-cleared", {}},
        {"trades-pnl-update", {form("TradesPnlUpdateEvent", {key<Text>("message"), key<Int>("timestamp")})}},
        {"trades-stats-update", {form("TradesStatsUpdateEvent", {key<Any>("stats"), key<Int>("timestamp")})}},
        {"trades-update", {}},
        {"trading-mode-changed",
         {form("TradingModeChangedEvent", {key<Text>("action"), key<Text>("new_mode"), key<Text>("old_mode"),
                                           key<Int>("timestamp")})}},
        {"transaction-update", {}},
    };
    // find_event() searches by halves and needs this order, so a new row may be written anywhere
    // above. The order is by bytes, where '-' comes before '_' and '_' before letters:
    // "trade-update", then "trade_state_changed", then "trades-cleared". Sorting moves the rows
    // but not the forms they point to.
    std::sort(table.begin(), table.end(), [](const EventShape& a, const EventShape& b) { return a.name < b.name; });
    return table;
}

}  // namespace

// Built on the first call and kept until the program ends; if threads race for that first call,
// one builds and the others wait. Callers share this one constant table, so references and
// pointers into it stay valid between calls.
const std::vector<EventShape>& event_table() {
    static const std::vector<EventShape> table = build_table();
    return table;
}

// Returns a pointer into the shared table, which the caller must not free, or null for a name that
// has no row. The match is exact, including case and the choice between '-' and '_'.
const EventShape* find_event(std::string_view name) {
    const auto& table = event_table();
    // Finds the first row whose name is not less than `name`, which is not yet a match:
    // "cache-cleaned" has no row and stops at "cache-cleared". The comparison must agree with the
    // one build_table() sorts by, or existing rows could be missed.
    const auto it = std::lower_bound(table.begin(), table.end(), name,
                                     [](const EventShape& e, std::string_view n) { return e.name < n; });
    // The end is tested first because a name greater than the last row, "transaction-update",
    // leaves nothing to dereference. The equality test then turns a mere neighbour into null.
    return it != table.end() && it->name == name ? &*it : nullptr;
}

}  // namespace vexarin::events
