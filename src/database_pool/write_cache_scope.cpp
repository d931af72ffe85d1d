// What each write of the write worker can change among the pool's cached
// answers (read_caches.hpp). Writes of trades and feed trades touch none;
// metadata and settings writes name their rows; everything else (free SQL,
// boxed functions, clears, deletions and cleanups) names everything.
#include <type_traits>

#include "database_pool/worker_context.hpp"

namespace vexarin::database_pool {
namespace {

template <typename Kind, typename... Kinds>
inline constexpr bool one_of = (std::is_same_v<Kind, Kinds> || ...);

struct ScopeOf {
    template <typename Kind>
    CacheScope operator()(const Kind& r) const {
        if constexpr (one_of<Kind, ExecuteTakeProfitStep, InsertTradeWithLimitCheck, CloseOpenTradeByMintWithSnapshot,
                             CloseOpenTradeByMintWithSnapshotAndReason, CloseTrade, CloseTradeById,
                             UpdateTradeCurrentPrice, UpdateOpenTradesLiveData, UpdateTradeRecord, UpdatePartialTrade,
                             UpdateMaxChangePct, UpdateTradeMaxChangeByMint, AutoCloseBlockedTrades, ClearTrades,
                             SetAutoSellForbidden, SaveStrategyConfig, SetActiveStrategy, ForceCloseTradeTokenRemoved,
                             InsertRawTransaction, InsertRawTransactionsBatch, GetCleanupPreview, CleanupByRules,
                             GetInactiveTokensList, DiagnosticCheckTokensExistence>) {
            return {};
        } else if constexpr (std::is_same_v<Kind, SaveCustomConfig>) {
            return CacheScope{.custom_key = r.key};
        } else if constexpr (one_of<Kind, SaveGlobalTradingConfig, GetTradingConfiguration>) {
            // Reading the whole configuration writes the default row when none is stored.
            return CacheScope{.global_config = true};
        } else if constexpr (std::is_same_v<Kind, InsertTokenMetadata>) {
            return CacheScope{.mints = {r.metadata.mint}};
        } else if constexpr (std::is_same_v<Kind, InsertTokenMetadataBatch>) {
            CacheScope scope;
            for (const auto& m : r.records) scope.mints.push_back(m.mint);
            return scope;
        } else if constexpr (one_of<Kind, UpdateTokenDecimals, UpdateInitialBondingCurveSupply, UpdateDevInitialBuy,
                                    SetCreationBlock, CalculateBundleCount>) {
            return CacheScope{.mints = {r.mint}};
        } else if constexpr (std::is_same_v<Kind, RunClosure>) {
            return r.function.keeps_read_caches() ? CacheScope{} : CacheScope::all();
        } else {
            return CacheScope::all();
        }
    }
};

}  // namespace

CacheScope write_cache_scope(const DbOperation& op) { return std::visit(ScopeOf{}, op); }

}  // namespace vexarin::database_pool
