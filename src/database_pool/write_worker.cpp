// The write worker's requests: store calls answered with the value or
// "{prefix}{error}", and the follow-ups of successful writes.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database/custom_configs.hpp"
#include "database/mint_list_cleanup.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/take_profit_steps.hpp"
#include "database/token_gone_closes.hpp"
#include "database/token_metadata_store.hpp"
#include "database/token_retention.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_flow_metrics.hpp"
#include "database/trade_opening.hpp"
#include "database/trade_queries.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/answer_relay.hpp"
#include "database_pool/failure_watch.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/reply.hpp"
#include "database_pool/write_health.hpp"
#include "database_pool/worker_context.hpp"

namespace vexarin::database_pool {
namespace {

namespace db = vexarin::database;

const core::Logger LOG{"vexarin::database_pool::write"};

constexpr std::string_view kManualCloseReason = "Manual Close (User Action)";

template <typename T>
core::Result<std::uint64_t> count_of(core::Result<std::vector<T>> list) {
    if (!list) return list.take_error();
    return static_cast<std::uint64_t>(list->size());
}

struct WriteServer {
    WorkerContext& ctx;
    db::Database& d = ctx.db;

    void statistics() {
        if (ctx.follow_ups) ctx.follow_ups->refresh_statistics();
    }

    void operator()(ExecuteTakeProfitStep& r) {
        reply_with(r.reply, "Execute take profit step failed: ", db::execute_trade_step(d, r.sale));
    }
    void operator()(SaveCustomConfig& r) {
        fmt::print("🔧 [WRITE WORKER] Processing SaveCustomConfig for key: {}\n", r.key);
        fmt::print("🔧 [WRITE WORKER] Config JSON: {}\n", core::dump_json(r.config));
        auto stored = db::write_custom_config(d, r.key, r.config);
        if (stored) {
            fmt::print("✅ [WRITE WORKER] Database insert successful for key: {}\n", r.key);
        } else {
            fmt::print("❌ [WRITE WORKER] Database insert failed for key {}: {}\n", r.key, stored.error());
        }
        fmt::print("🔧 [WRITE WORKER] Sending reply...\n");
        if (!stored) note_failed_answer(stored.error());
        r.reply.send(std::move(stored));
        fmt::print("✅ [WRITE WORKER] Reply sent for SaveCustomConfig\n");
        std::fflush(stdout);
    }
    void operator()(InsertTradeWithLimitCheck& r) {
        auto inserted = db::insert_trade_with_limit_check(d, r.trade, r.max_trades_per_token);
        if (!inserted) {
            reply_error(r.reply, "Insert trade with limit check failed: ", inserted.error());
            return;
        }
        reply_value(r.reply, r.trade.id);
    }
    void operator()(CloseOpenTradeByMintWithSnapshot& r) {
        reply_with(r.reply, "Close trade with snapshot failed: ",
                   count_of(db::close_open_trade_by_mint_with_snapshot(d, r.mint, r.sell_price, r.close_date,
                                                                       r.sell_snapshot)));
    }
    void operator()(CloseOpenTradeByMintWithSnapshotAndReason& r) {
        reply_with(r.reply, "Close trade with snapshot and reason failed: ",
                   count_of(db::close_open_trade_by_mint_with_snapshot_and_reason(d, r.mint, r.sell_price, r.close_date,
                                                                                  r.sell_snapshot, r.reason)));
    }
    void operator()(CloseTrade& r) {
        const std::string& trade_id = r.sale.trade_id;
        LOG.debug("🔄 Processing CloseTrade for trade_id: {}", trade_id);
        auto closed = db::close_trade_sync_with_fees(d, r.sale);
        core::Status reply;
        if (closed) {
            LOG.debug("✅ Successfully closed trade: {}", trade_id);
        } else {
            LOG.error("❌ Failed to close trade {}: {}", trade_id, closed.error());
            reply = core::Status::failure(fmt::format("Close trade failed: {}", closed.error()));
        }
        std::string shown = reply ? "Ok(())" : fmt::format("Err(\"{}\")", reply.error());
        if (!r.reply.send(std::move(reply))) {
            LOG.error("💥 Failed to send CloseTrade reply for {}: {}", trade_id, shown);
        }
    }
    void operator()(CloseTradeById& r) {
        reply_with(r.reply, "Close trade failed: ",
                   db::close_trade_by_id_with_reason(d, r.trade_id, r.sell_price, r.close_date, kManualCloseReason));
    }
    void operator()(UpdateTradeCurrentPrice& r) {
        reply_with(r.reply, "Update trade current price failed: ",
                   db::update_trade_current_price(d, r.trade_id, r.price, r.change_pct));
    }
    void operator()(UpdateOpenTradesLiveData& r) {
        reply_with(r.reply, "Update live data failed: ", db::update_open_trades_live_data(d, r.mint, r.price));
    }
    void operator()(UpdateTradeRecord& r) {
        reply_with(r.reply, "Update trade from cache failed: ", db::update_trade_record(d, r.trade));
    }
    void operator()(UpdatePartialTrade& r) {
        reply_with(r.reply, "Update partial trade from cache failed: ",
                   db::update_partial_trade(d, r.trade));
    }
    void operator()(UpdateMaxChangePct& r) {
        if (!std::isfinite(r.value)) {
            fmt::print("⚠️ [DEFENSIVE] Rejecting invalid max_change_pct value (NaN/Infinity): {} for trade_id {}\n",
                       core::format_float(r.value), r.trade_id);
            r.reply.send(core::Status());
            return;
        }
        reply_with(r.reply, "Update max change pct failed: ", db::raise_max_change_pct(d, r.trade_id, r.value));
    }
    void operator()(UpdateTradeMaxChangeByMint& r) {
        if (!std::isfinite(r.value)) {
            fmt::print("⚠️ [DEFENSIVE] Rejecting invalid max_change_pct value (NaN/Infinity): {} for mint {}\n",
                       core::format_float(r.value), r.mint);
            reply_value(r.reply, std::uint64_t{0});
            return;
        }
        reply_with(r.reply, "Update trade max change failed: ",
                   db::raise_max_change_pct_by_mint(d, r.mint, r.value));
    }
    void operator()(AutoCloseBlockedTrades& r) {
        reply_with(r.reply, "Auto close blocked trades failed: ", count_of(db::auto_close_blocked_trades(d, r.keep_open)));
    }
    void operator()(ClearTrades& r) { reply_with(r.reply, "Clear trades failed: ", db::clear_trades(d)); }
    void operator()(SetAutoSellForbidden& r) {
        reply_with(r.reply, "Set auto sell forbidden failed: ",
                   db::set_auto_sell_forbidden(d, r.trade_id, r.forbidden));
    }
    void operator()(SaveGlobalTradingConfig& r) {
        reply_with(r.reply, "Save global trading config failed: ", d.save_global_trading_config(r.config));
    }
    void operator()(SaveStrategyConfig& r) {
        reply_with(r.reply, "Save strategy config failed: ", d.save_strategy_config(r.name, r.params));
    }
    void operator()(SetActiveStrategy& r) {
        reply_with(r.reply, "Set active strategy failed: ", d.set_active_strategy(r.name));
    }
    void operator()(GetTradingConfiguration& r) {
        auto config = d.get_trading_configuration();
        if (!config) {
            reply_error(r.reply, "Get trading configuration failed: ", config.error());
            return;
        }
        reply_value(r.reply, db::trading_configuration_document(*config));
    }
    void operator()(CleanupOrphanedTradesAtStartup& r) {
        reply_with(r.reply, "Cleanup orphaned trades failed: ", db::cleanup_orphaned_trades_at_startup(d));
    }
    void operator()(DeleteTokenCompletely& r) {
        reply_with(r.reply, "Delete token completely failed: ", db::delete_token_completely(d, r.mint));
    }
    void operator()(CleanupOldData& r) {
        reply_with(r.reply, "Cleanup old data failed: ", db::cleanup_old_data(d, r.hours, r.newest_tokens));
    }
    void operator()(CleanupOldTransactionsAggressive& r) {
        reply_with(r.reply, "Cleanup old transactions aggressive failed: ",
                   db::cleanup_old_transactions_aggressive(d, r.hours));
    }
    void operator()(CleanupOrphanedTransactions& r) {
        reply_with(r.reply, "Cleanup orphaned transactions failed: ", db::cleanup_orphaned_transactions(d));
    }
    void operator()(CleanupOrphanedFeatures& r) {
        reply_with(r.reply, "Cleanup orphaned features failed: ", db::cleanup_orphaned_features(d));
    }
    void operator()(GetCleanupPreview& r) {
        LOG.info("ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only");
        reply_value(r.reply, Mints{});
    }
    void operator()(CleanupByRules& r) {
        (void)db::get_trades_for_tokens_being_cleaned(d);
        LOG.info("ℹ️ [DB-PREVIEW-RULES] DISABLED - Using periodic_cleanup only");
        LOG.info("ℹ️ [DB-CLEANUP-RULES] DISABLED - Using periodic_cleanup only");
        reply_value(r.reply, std::array<std::uint64_t, 3>{0, 0, 0});
    }
    void operator()(CleanupToBestTokens& r) {
        auto counts = db::cleanup_to_best_tokens(d, r.keep);
        if (!counts) LOG.warn("❌ [DB-WORKER] Cleanup failed: {}", counts.error());
        if (counts) statistics();
        reply_with(r.reply, "Cleanup to best tokens failed: ", std::move(counts));
    }
    // After a deletion by mint list: the warning when nothing went, and the
    // follow-ups (cache, events) of the removal.
    void mint_list_removed(Mints mints, const db::TokenCleanupCounts& counts) {
        if (counts.deleted == 0 && !mints.empty()) {
            LOG.warn("⚠️ [DB-WORKER] WARNING: Expected to delete {} tokens but deleted 0! This indicates a problem.",
                     mints.size());
        }
        // Tokens kept for an open trade or a fresh feed trade stay in the
        // cache as well.
        const auto listed = [](const Mints& kept, const std::string& mint) {
            return std::find(kept.begin(), kept.end(), mint) != kept.end();
        };
        std::erase_if(mints, [&](const std::string& mint) {
            return listed(counts.kept_open, mint) || listed(counts.kept_active, mint);
        });
        if (ctx.follow_ups) ctx.follow_ups->tokens_removed_by_mint_list(std::move(mints));
    }
    void operator()(CleanupTokensByMintList& r) {
        Mints mints = r.mints;
        auto counts = r.quiet_since.empty() ? db::cleanup_tokens_by_mint_list(d, mints)
                                            : db::cleanup_quiet_tokens(d, mints, r.quiet_since);
        if (!counts) {
            LOG.warn("❌ [DB-WORKER] Mint-based cleanup failed: {}", counts.error());
        } else {
            mint_list_removed(std::move(mints), *counts);
        }
        reply_with(r.reply, "Cleanup by mint list failed: ", std::move(counts));
    }
    void operator()(RetireIdleToken& r) {
        auto retired = db::retire_idle_token(d, r.mint, r.since_ms);
        if (!retired) {
            LOG.warn("❌ [DB-WORKER] Mint-based cleanup failed: {}", retired.error());
        } else if (!retired->kept) {
            mint_list_removed(Mints{r.mint}, retired->counts);
        }
        reply_with(r.reply, "Cleanup by mint list failed: ", std::move(retired));
    }
    void operator()(CleanupTokensWithoutHistoryOnStartup& r) {
        reply_with(r.reply, "Cleanup tokens without history on startup failed: ",
                   db::cleanup_tokens_without_history_on_startup(d));
    }
    void operator()(CleanupInactiveTokens& r) {
        auto preview = db::get_inactive_tokens_to_delete(d, r.window_minutes);
        Mints mints = preview ? std::move(*preview) : Mints{};
        if (!mints.empty() && ctx.follow_ups) ctx.follow_ups->announce_inactive_removal(mints);
        auto judged = db::cleanup_inactive_tokens(d, r.window_minutes);
        if (judged && !mints.empty() && ctx.follow_ups) {
            ctx.follow_ups->inactive_tokens_removed(mints);
            statistics();
        }
        reply_with(r.reply, "Cleanup inactive tokens failed: ", std::move(judged));
    }
    void operator()(GetInactiveTokensList& r) {
        reply_with(r.reply, "Get inactive tokens list failed: ", db::get_inactive_tokens_list(d, r.window_minutes));
    }
    void operator()(DiagnosticCheckTokensExistence& r) {
        auto report = db::diagnostic_check_tokens_existence(d, r.mints);
        if (!report) LOG.warn("❌ [DB-WORKER] Diagnostic check failed: {}", report.error());
        reply_with(r.reply, "Diagnostic check failed: ", std::move(report));
    }
    void operator()(CheckAndCleanupTokenTrades& r) {
        reply_with(r.reply, "Check and cleanup token trades failed: ", db::check_and_cleanup_token_trades(d, r.mint));
    }
    void operator()(ForceCloseTradeTokenRemoved& r) {
        reply_with(r.reply, "Force close trade token removed failed: ",
                   db::force_close_trade_token_removed(d, r.mint, r.close_date));
    }
    void operator()(ClearAllData& r) {
        auto cleared = d.clear_all_data();
        if (cleared) statistics();
        reply_with(r.reply, "Clear all data failed: ", std::move(cleared));
    }
    void operator()(DeleteTradeById& r) {
        reply_with(r.reply, "Delete trade failed: ", db::delete_trade_by_id(d, r.trade_id));
    }
    void operator()(InsertRawTransaction& r) {
        auto stored = db::insert_raw_transaction(d, r.transaction);
        if (stored) {
            statistics();
            if (ctx.health) ctx.health->write_committed(d);
        } else if (ctx.health) {
            // A trade lost to a full disk is held and written again later.
            ctx.health->insert_failed(r.transaction, stored.error());
        }
        reply_with(r.reply, "Insert raw transaction failed: ", std::move(stored));
    }
    void operator()(InsertRawTransactionsBatch& r) {
        auto stored = db::insert_raw_transactions_batch(d, r.transactions);
        if (stored && !r.transactions.empty()) statistics();
        if (!stored && ctx.health) ctx.health->write_failed(stored.error());
        reply_with(r.reply, "Batch insert raw transactions failed: ", std::move(stored));
    }
    void operator()(InsertTokenMetadata& r) {
        auto stored = db::insert_token_metadata(d, r.metadata);
        if (stored) {
            if (ctx.follow_ups) ctx.follow_ups->sync_token(r.metadata.mint);
            statistics();
        }
        reply_with(r.reply, "Insert token metadata failed: ", std::move(stored));
    }
    void operator()(InsertTokenMetadataBatch& r) {
        auto stored = db::insert_token_metadata_batch(d, r.records);
        if (stored && !r.records.empty()) {
            if (ctx.follow_ups) ctx.follow_ups->rebuild_token_cache();
            statistics();
        }
        reply_with(r.reply, "Batch insert token metadata failed: ", std::move(stored));
    }
    void operator()(UpdateTokenDecimals& r) {
        reply_with(r.reply, "Update token decimals failed: ",
                   db::update_token_decimals(d, r.mint, r.decimals));
    }
    void operator()(UpdateInitialBondingCurveSupply& r) {
        reply_with(r.reply, "Update initial_bonding_curve_supply failed: ",
                   db::update_initial_bonding_curve_supply(d, r.mint, r.supply));
    }
    void operator()(UpdateDevInitialBuy& r) {
        reply_with(r.reply, "Update dev_initial_buy failed: ",
                   db::update_dev_initial_buy(d, r.mint, r.amount));
    }
    void operator()(SetCreationBlock& r) {
        reply_with(r.reply, "Set creation block failed: ",
                   db::set_creation_block(d, r.mint, r.block));
    }
    void operator()(CalculateBundleCount& r) {
        reply_with(r.reply, "Calculate bundle count failed: ", db::calculate_bundle_count(d, r.mint));
    }
    void operator()(DeleteArchivedToken& r) {
        reply_with(r.reply, "Delete token completely failed: ", db::delete_archived_token(d, r.mint, r.archived));
    }
    void operator()(ExecuteCustomQuery& r) {
        reply_with(r.reply, "Execute custom query in write worker failed: ", d.execute_custom_query(r.sql));
    }
    void operator()(RunClosure& r) { r.function(d); }

    // Read kinds never get here (serve_write_operation turns them away).
    template <typename Other>
    void operator()(Other&) {}
};

}  // namespace

void serve_write_operation(WorkerContext& ctx, DbOperation& op) {
    if (op.index() < kind_index<ExecuteTakeProfitStep>) {
        LOG.warn("⚠️ Received read operation in write worker: {}", operation_kind(op));
        LOG.warn("🔄 Read operations should not reach write worker - this operation will be ignored");
        return;  // the request is dropped unanswered with the message
    }
    sqlite3* connection = ctx.db.connection().getHandle();
    const auto changes_before = ::sqlite3_total_changes64(connection);
    FailureWatch watch(ctx.health);
    std::visit(WriteServer{ctx}, op);
    // A request that changed rows without a fault of the store while writes
    // were failing: space is back. One that changed nothing proves nothing.
    if (ctx.health != nullptr && ctx.health->failing() && !watch.saw_storage_fault() &&
        ::sqlite3_total_changes64(connection) != changes_before) {
        ctx.health->write_committed(ctx.db);
    }
}

bool is_groupable_write(const DbOperation& op) {
    if (std::holds_alternative<InsertRawTransaction>(op)) return true;
    const auto* boxed = std::get_if<RunClosure>(&op);
    return boxed != nullptr && boxed->function.is_plain_write();
}

namespace {

bool transaction_open(db::Database& d) { return ::sqlite3_get_autocommit(d.connection().getHandle()) == 0; }

// The write of one grouped request, without its answer.
core::Status write_part(db::Database& d, DbOperation& op) {
    if (auto* insert = std::get_if<InsertRawTransaction>(&op)) return db::insert_raw_transaction(d, insert->transaction);
    return std::get<RunClosure>(op).function.write(d);
}

void serve_one_by_one(WorkerContext& ctx, std::vector<DbOperation>& group) {
    for (auto& op : group) serve_write_operation(ctx, op);
}

// One grouped request answered with its outcome; true when it stored a feed
// trade.
bool answer_grouped_request(DbOperation& op, core::Status outcome) {
    if (auto* insert = std::get_if<InsertRawTransaction>(&op)) {
        const bool stored = outcome.ok();
        reply_with(insert->reply, "Insert raw transaction failed: ", std::move(outcome));
        return stored;
    }
    std::get<RunClosure>(op).function.answer(std::move(outcome));
    return false;
}

}  // namespace

bool answer_grouped_requests(std::vector<DbOperation>& requests, std::vector<core::Status>& outcomes) {
    bool stored_trades = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        try {
            stored_trades |= answer_grouped_request(requests[i], std::move(outcomes[i]));
        } catch (const std::exception& e) {
            // One caller's answer must not keep the others from theirs.
            LOG.error("💥 Database write answer failed unexpectedly: {}", e.what());
        }
    }
    return stored_trades;
}

void serve_write_group(WorkerContext& ctx, std::vector<DbOperation>& group) {
    db::Database& d = ctx.db;
    try {
        d.statement("BEGIN IMMEDIATE")->exec();
    } catch (const std::exception& e) {
        LOG.warn("⚠️ Group of {} writes served one by one: {}", group.size(), e.what());
        if (ctx.health) ctx.health->write_failed(e.what());
        serve_one_by_one(ctx, group);
        return;
    }
    std::vector<core::Status> outcomes;
    outcomes.reserve(group.size());
    for (auto& op : group) {
        outcomes.push_back(write_part(d, op));
        // A failing statement undoes only itself, unless SQLite had to end
        // the whole transaction (a full disk, an I/O error): then nothing of
        // the group is stored and each request runs again on its own.
        if (!outcomes.back() && !transaction_open(d)) {
            LOG.warn("⚠️ Group of {} writes ended by SQLite ({}): served one by one", group.size(),
                     outcomes.back().error());
            serve_one_by_one(ctx, group);
            return;
        }
    }
    try {
        d.statement("COMMIT")->exec();
    } catch (const std::exception& e) {
        if (transaction_open(d)) {
            try {
                d.statement("ROLLBACK")->exec();
            } catch (const std::exception&) {
                // The commit's failure is what the log needs.
            }
        }
        LOG.warn("⚠️ Group of {} writes not committed ({}): served one by one", group.size(), e.what());
        if (ctx.health) ctx.health->write_failed(e.what());
        serve_one_by_one(ctx, group);
        return;
    }
    if (ctx.health) {
        // A trade refused inside the group for want of space is held as one
        // refused alone would be.
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (outcomes[i]) continue;
            if (const auto* insert = std::get_if<InsertRawTransaction>(&group[i])) {
                ctx.health->insert_failed(insert->transaction, outcomes[i].error());
            } else {
                ctx.health->write_failed(outcomes[i].error());
            }
        }
        ctx.health->write_committed(d);
    }
    if (ctx.group_answers != nullptr) {
        ctx.group_answers->hand_over(GroupAnswers{std::move(group), std::move(outcomes)});
        group.clear();
        return;
    }
    // Every caller first; then one statistics refresh for the stored trades
    // (refreshes coalesce anyway).
    if (answer_grouped_requests(group, outcomes) && ctx.follow_ups) ctx.follow_ups->refresh_statistics();
}

}  // namespace vexarin::database_pool
