// DbOperation: every request the pool's workers serve, one variant per kind,
// each owning its arguments and, as its last member, the one-shot sender of
// its reply (the boxed RunClosure carries a function that replies by itself).
//
// Kinds are listed in declaration order: the read worker's kinds first, then
// the write worker's, then the two both serve (ExecuteCustomQuery, RunClosure).
// A kind sent to the other worker is dropped unanswered. The worker's error
// reply is the kind's fixed prefix followed by the store's error text
// (database_pool/worker_context.hpp serves them).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/stored_indicators.hpp"
#include "database/take_profit_steps.hpp"
#include "database/idle_token_retirement.hpp"
#include "database/token_gone_closes.hpp"
#include "model/token_records.hpp"
#include "database/token_retention.hpp"
#include "model/trade_record.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_updates.hpp"
#include "database/trading_cache_load.hpp"
#include "database_pool/boxed_operation.hpp"
#include "indicators/obv.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database_pool {

// The sending end of a request's reply.
template <typename T>
using Reply = core::OneshotSender<core::Result<T>>;

using model::TradeRecord;
using model::TradeStep;
using Trades = std::vector<TradeRecord>;
using Mints = std::vector<std::string>;

// ---------------------------------------------------------------- read worker

struct GetTradeStats { Reply<model::TradeStats> reply; };
struct GetTradeStatsByMode { std::string mode; Reply<model::TradeStats> reply; };
struct GetOpenTradesForToken { std::string mint; Reply<Trades> reply; };
struct GetAllOpenTrades { Reply<Trades> reply; };
struct GetOpenTradesForCache { Reply<Trades> reply; };
struct GetOpenTradesCount { Reply<std::int32_t> reply; };
struct GetActiveTradeMints { Reply<Mints> reply; };
struct GetClosedTrades { std::optional<std::int32_t> max_age_days; Reply<Trades> reply; };
struct GetClosedTradesPaginated { std::uint64_t page = 0; std::uint64_t page_size = 0; Reply<Trades> reply; };
struct GetClosedTradesPaginatedByMode {
    std::uint64_t page = 0;
    std::uint64_t page_size = 0;
    std::string mode;
    Reply<Trades> reply;
};
struct GetClosedTradesCount { Reply<std::int64_t> reply; };
struct GetClosedTradesCountByMode { std::string mode; Reply<std::int64_t> reply; };
// Open trades of the mint, then its trades closed within 365 days.
struct GetTradesForToken { std::string mint; Reply<Trades> reply; };
struct GetTradeById { std::string trade_id; Reply<std::optional<TradeRecord>> reply; };
// The trade and a separate copy of its steps.
struct GetTradeWithSteps {
    std::string trade_id;
    Reply<std::optional<std::pair<TradeRecord, std::vector<TradeStep>>>> reply;
};
struct LoadTradingCache { Reply<database::TradingCache> reply; };
struct CalculateStepSellAmount {
    std::string trade_id;
    double sell_percentage = 0.0;
    double multiplier = 1.0;
    Reply<double> reply;
};
struct GetPendingSteps { std::string trade_id; double change_pct = 0.0; Reply<std::vector<TradeStep>> reply; };
struct GetGlobalTradingConfig { Reply<std::optional<model::GlobalTradingConfig>> reply; };
struct GetActiveStrategy { Reply<std::optional<std::string>> reply; };
struct GetStrategyConfig { std::string name; Reply<std::optional<model::StrategyParameters>> reply; };
struct GetAllStrategyConfigs {
    Reply<std::vector<std::pair<std::string, model::StrategyParameters>>> reply;
};
struct GetCustomConfig { std::string key; Reply<std::optional<core::Json>> reply; };
// Open and partial trades (all trades when keep_closed is false) lose their
// indicator fields; no database access.
struct ClearTradeIndicators { Trades trades; bool keep_closed = true; Reply<Trades> reply; };
struct ListTrades { Reply<Trades> reply; };
struct GetTokenMetadata { std::string mint; Reply<std::optional<model::TokenMetadata>> reply; };
struct GetTokenMetadataByMint { std::string mint; Reply<std::optional<model::TokenMetadata>> reply; };
struct GetAllTokenMetadata { Reply<std::vector<model::TokenMetadata>> reply; };
struct ListMetadataMints { Reply<Mints> reply; };
struct CheckTokenExistsInMetadata { std::string mint; Reply<bool> reply; };
struct GetTokenStats { Reply<model::TokenStats> reply; };
// The newest 5000 stored trades of the mint.
struct GetTransactionsByMint { std::string mint; Reply<std::vector<model::RawTransaction>> reply; };
struct GetRecentTransactions { std::uint64_t limit = 0; Reply<std::vector<model::RawTransaction>> reply; };
struct GetRecentTransactionsByMint {
    std::string mint;
    std::uint64_t limit = 0;
    std::optional<bool> descending;
    Reply<std::vector<model::RawTransaction>> reply;
};
struct GetAllTransactionsForMint { std::string mint; Reply<std::vector<model::RawTransaction>> reply; };
struct GetTokenTransactionTimestamps {
    std::string mint;
    Reply<std::optional<std::pair<std::int64_t, std::int64_t>>> reply;
};
struct GetTokenPriceChange { std::string mint; Reply<double> reply; };
struct GetTokenPriceStats { std::string mint; Reply<std::optional<database::TokenPriceStats>> reply; };
struct GetTimeSincePricePeak { std::string mint; double peak_price = 0.0; Reply<std::optional<std::int64_t>> reply; };
struct HasDevSoldRecently {
    std::string mint;
    std::string dev_address;
    std::int64_t minutes = 0;
    Reply<bool> reply;
};
struct GetLiveTokensData { std::optional<double> sol_usd_price; Reply<std::vector<model::LiveTokenData>> reply; };
struct GetLiveTokenDataByMint {
    std::string mint;
    std::optional<double> sol_usd_price;
    Reply<std::optional<model::LiveTokenData>> reply;
};
struct GetObvForToken { std::string mint; std::size_t period = 0; Reply<std::optional<indicators::ObvPoint>> reply; };
// Whether a feed trade of the mint is stored.
struct CheckMintHasTransactions { std::string mint; Reply<bool> reply; };
// Whether a feed trade with the signature is stored.
struct CheckFeedTradeStored { std::string signature; Reply<bool> reply; };

// ---------------------------------------------------------------- write worker

struct ExecuteTakeProfitStep { database::StepSale sale; Reply<void> reply; };
struct SaveCustomConfig { std::string key; core::Json config; Reply<void> reply; };
// Replies with the trade's id.
struct InsertTradeWithLimitCheck { TradeRecord trade; std::uint64_t max_trades_per_token = 1; Reply<std::string> reply; };
// Replies with the number of trades closed.
struct CloseOpenTradeByMintWithSnapshot {
    std::string mint;
    double sell_price = 0.0;
    std::int64_t close_date = 0;
    std::optional<std::string> sell_snapshot;
    Reply<std::uint64_t> reply;
};
struct CloseOpenTradeByMintWithSnapshotAndReason {
    std::string mint;
    double sell_price = 0.0;
    std::int64_t close_date = 0;
    std::optional<std::string> sell_snapshot;
    std::string reason;
    Reply<std::uint64_t> reply;
};
struct CloseTrade { database::SaleClose sale; Reply<void> reply; };
// Closed with the reason "Manual Close (User Action)".
struct CloseTradeById { std::string trade_id; double sell_price = 0.0; std::int64_t close_date = 0; Reply<std::uint64_t> reply; };
struct UpdateTradeCurrentPrice { std::string trade_id; double price = 0.0; double change_pct = 0.0; Reply<std::uint64_t> reply; };
struct UpdateOpenTradesLiveData { std::string mint; double price = 0.0; Reply<std::uint64_t> reply; };
struct UpdateTradeRecord { TradeRecord trade; Reply<void> reply; };
struct UpdatePartialTrade { TradeRecord trade; Reply<void> reply; };
struct UpdateMaxChangePct { std::string trade_id; double value = 0.0; Reply<void> reply; };
struct UpdateTradeMaxChangeByMint { std::string mint; double value = 0.0; Reply<std::uint64_t> reply; };
struct AutoCloseBlockedTrades { Mints keep_open; Reply<std::uint64_t> reply; };
struct ClearTrades { Reply<database::ClearedTrades> reply; };
struct SetAutoSellForbidden { std::string trade_id; bool forbidden = false; Reply<std::uint64_t> reply; };
struct SaveGlobalTradingConfig { model::GlobalTradingConfig config; Reply<void> reply; };
struct SaveStrategyConfig { std::string name; model::StrategyParameters params; Reply<void> reply; };
struct SetActiveStrategy { std::string name; Reply<void> reply; };
// Also served here (not on the read worker): they change data.
struct GetTradingConfiguration { Reply<core::Json> reply; };
struct CleanupOrphanedTradesAtStartup { Reply<database::OrphanedTradesSweep> reply; };
struct DeleteTokenCompletely { std::string mint; Reply<void> reply; };
struct CleanupOldData { std::int64_t hours = 0; std::int64_t newest_tokens = 0; Reply<std::uint64_t> reply; };
struct CleanupOldTransactionsAggressive { std::int64_t hours = 0; Reply<std::uint64_t> reply; };
struct CleanupOrphanedTransactions { Reply<std::uint64_t> reply; };
struct CleanupOrphanedFeatures { Reply<std::uint64_t> reply; };
struct GetCleanupPreview { Reply<Mints> reply; };
struct CleanupByRules { Reply<std::array<std::uint64_t, 3>> reply; };
struct CleanupToBestTokens { std::uint64_t keep = 0; Reply<database::TokenCleanupCounts> reply; };
// With `quiet_since` (one cut-off per mint, Unix ms) the tokens were chosen as
// quiet: one with a feed trade stored at or after its cut-off stays
// (database::cleanup_quiet_tokens); without, database::cleanup_tokens_by_mint_list.
struct CleanupTokensByMintList {
    Mints mints;
    std::vector<std::int64_t> quiet_since;
    Reply<database::TokenCleanupCounts> reply;
};
struct CleanupTokensWithoutHistoryOnStartup { Reply<std::uint64_t> reply; };
struct CleanupInactiveTokens { std::int64_t window_minutes = 0; Reply<std::uint64_t> reply; };
struct GetInactiveTokensList { std::int64_t window_minutes = 0; Reply<Mints> reply; };
struct DiagnosticCheckTokensExistence { Mints mints; Reply<std::vector<database::TokenExistence>> reply; };
struct CheckAndCleanupTokenTrades { std::string mint; Reply<std::uint64_t> reply; };
struct ForceCloseTradeTokenRemoved { std::string mint; std::int64_t close_date = 0; Reply<std::uint64_t> reply; };
// Answers the number of open and partial real trades kept.
struct ClearAllData { Reply<std::uint64_t> reply; };
struct DeleteTradeById { std::string trade_id; Reply<std::uint64_t> reply; };
struct InsertRawTransaction { model::RawTransaction transaction; Reply<void> reply; };
struct InsertRawTransactionsBatch { std::vector<model::RawTransaction> transactions; Reply<std::uint64_t> reply; };
struct InsertTokenMetadata { model::TokenMetadata metadata; Reply<void> reply; };
struct InsertTokenMetadataBatch { std::vector<model::TokenMetadata> records; Reply<std::uint64_t> reply; };
struct UpdateTokenDecimals { std::string mint; std::uint8_t decimals = 9; Reply<void> reply; };
struct UpdateInitialBondingCurveSupply { std::string mint; double supply = 0.0; Reply<void> reply; };
struct UpdateDevInitialBuy { std::string mint; double amount = 0.0; Reply<void> reply; };
struct SetCreationBlock { std::string mint; std::int64_t block = 0; Reply<void> reply; };
struct CalculateBundleCount { std::string mint; Reply<void> reply; };
// The radar's retirement of a token that fell out of its window: kept when a
// feed trade of the mint is stored at or after since_ms (Unix ms), else
// removed as by CleanupTokensByMintList, both in one transaction. On the write
// worker, behind every feed trade whose insert was queued before it.
struct RetireIdleToken { std::string mint; std::int64_t since_ms = 0; Reply<database::IdleTokenRetirement> reply; };
// DeleteTokenCompletely for a token copied into the archive, refused while a
// stored feed trade of the mint is not among the archived signatures.
struct DeleteArchivedToken { std::string mint; std::unordered_set<std::string> archived; Reply<void> reply; };

// ---------------------------------------------------------------- both workers

struct ExecuteCustomQuery { std::string sql; Reply<std::vector<core::Json>> reply; };
struct RunClosure { BoxedOperation function; };

using DbOperation = std::variant<
    // read worker
    GetTradeStats, GetTradeStatsByMode, GetOpenTradesForToken, GetAllOpenTrades, GetOpenTradesForCache,
    GetOpenTradesCount, GetActiveTradeMints, GetClosedTrades, GetClosedTradesPaginated,
    GetClosedTradesPaginatedByMode, GetClosedTradesCount, GetClosedTradesCountByMode, GetTradesForToken,
    GetTradeById, GetTradeWithSteps, LoadTradingCache, CalculateStepSellAmount, GetPendingSteps,
    GetGlobalTradingConfig, GetActiveStrategy, GetStrategyConfig, GetAllStrategyConfigs, GetCustomConfig,
    ClearTradeIndicators, ListTrades, GetTokenMetadata, GetTokenMetadataByMint, GetAllTokenMetadata,
    ListMetadataMints, CheckTokenExistsInMetadata, GetTokenStats, GetTransactionsByMint, GetRecentTransactions,
    GetRecentTransactionsByMint, GetAllTransactionsForMint, GetTokenTransactionTimestamps, GetTokenPriceChange,
    GetTokenPriceStats, GetTimeSincePricePeak, HasDevSoldRecently, GetLiveTokensData, GetLiveTokenDataByMint,
    GetObvForToken, CheckMintHasTransactions, CheckFeedTradeStored,
    // write worker
    ExecuteTakeProfitStep, SaveCustomConfig, InsertTradeWithLimitCheck, CloseOpenTradeByMintWithSnapshot,
    CloseOpenTradeByMintWithSnapshotAndReason, CloseTrade, CloseTradeById, UpdateTradeCurrentPrice,
    UpdateOpenTradesLiveData, UpdateTradeRecord, UpdatePartialTrade, UpdateMaxChangePct,
    UpdateTradeMaxChangeByMint, AutoCloseBlockedTrades, ClearTrades, SetAutoSellForbidden,
    SaveGlobalTradingConfig, SaveStrategyConfig, SetActiveStrategy, GetTradingConfiguration,
    CleanupOrphanedTradesAtStartup, DeleteTokenCompletely, CleanupOldData, CleanupOldTransactionsAggressive,
    CleanupOrphanedTransactions, CleanupOrphanedFeatures, GetCleanupPreview, CleanupByRules, CleanupToBestTokens,
    CleanupTokensByMintList, CleanupTokensWithoutHistoryOnStartup, CleanupInactiveTokens, GetInactiveTokensList,
    DiagnosticCheckTokensExistence, CheckAndCleanupTokenTrades, ForceCloseTradeTokenRemoved, ClearAllData,
    DeleteTradeById, InsertRawTransaction, InsertRawTransactionsBatch, InsertTokenMetadata,
    InsertTokenMetadataBatch, UpdateTokenDecimals, UpdateInitialBondingCurveSupply, UpdateDevInitialBuy,
    SetCreationBlock, CalculateBundleCount, RetireIdleToken, DeleteArchivedToken,
    // both
    ExecuteCustomQuery, RunClosure>;

// The position of a kind in the declaration order.
template <typename Kind, typename Variant = DbOperation>
struct KindIndex;
template <typename Kind, typename... Kinds>
struct KindIndex<Kind, std::variant<Kinds...>> {
    static constexpr std::size_t value = [] {
        std::size_t index = 0;
        ((std::is_same_v<Kind, Kinds> ? false : (++index, true)) && ...);
        return index;
    }();
};
template <typename Kind>
inline constexpr std::size_t kind_index = KindIndex<Kind>::value;

// The kind's name, as log lines name it ("GetTradeStats").
std::string_view operation_kind(const DbOperation& op);

}  // namespace vexarin::database_pool
