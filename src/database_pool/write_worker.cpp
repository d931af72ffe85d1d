// The write worker's side of a request: the cache scope kept around it, the
// failures it answers watched, and the group commit of the groupable writes
// queued right behind each other.
#include <sqlite3.h>

#include "core/log.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "database_pool/answer_relay.hpp"
#include "database_pool/failure_watch.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/open_trade_mints.hpp"
#include "database_pool/write_health.hpp"
#include "database_pool/worker_context.hpp"

namespace vexarin::database_pool {
namespace {

namespace db = vexarin::database;

const core::Logger LOG{"vexarin::database_pool::write"};

// Around a write that can change cached answers: they are forgotten before
// it runs and none read meanwhile is kept (read_caches.hpp).
class CachedRowsWrite {
public:
    CachedRowsWrite(ReadCaches* caches, const WriteRequest& request) {
        if (caches == nullptr) return;
        CacheScope scope = request->cache_scope();
        if (scope.empty()) return;
        caches_ = caches;
        caches_->begin_write(scope);
    }
    ~CachedRowsWrite() {
        if (caches_ != nullptr) caches_->end_write();
    }
    CachedRowsWrite(const CachedRowsWrite&) = delete;
    CachedRowsWrite& operator=(const CachedRowsWrite&) = delete;

private:
    ReadCaches* caches_ = nullptr;
};

// Around a write request that is not a feed trade's or a score's: the open
// trades' count is forgotten, and none read meanwhile is kept, whatever the
// request does to `trades` (emptying it whole reaches no row hook).
class UnreportedWrite {
public:
    UnreportedWrite(OpenTradeMints* open_trades, const WriteRequest& request)
        : open_trades_(request->groupable() ? nullptr : open_trades) {
        if (open_trades_ != nullptr) open_trades_->unreported_write_begins();
    }
    ~UnreportedWrite() {
        if (open_trades_ != nullptr) open_trades_->unreported_write_ended();
    }
    UnreportedWrite(const UnreportedWrite&) = delete;
    UnreportedWrite& operator=(const UnreportedWrite&) = delete;

private:
    OpenTradeMints* open_trades_;
};

}  // namespace

void count_group_failure(WriteHealth& health, const core::Error& error) { health.write_failed(error); }

void serve_write_operation(WorkerContext& ctx, WriteRequest& request) {
    CachedRowsWrite guard(ctx.job.caches, request);
    UnreportedWrite unreported(ctx.open_trades, request);
    WriteHealth* health = ctx.job.health;
    sqlite3* connection = ctx.job.db.connection().getHandle();
    const auto changes_before = ::sqlite3_total_changes64(connection);
    {
        FailureWatch watch(health);
        request->run(ctx.job);
        // A request that changed rows without a fault of the store while
        // writes were failing: space is back. One that changed nothing
        // proves nothing.
        if (health != nullptr && health->failing() && !watch.saw_storage_fault() &&
            ::sqlite3_total_changes64(connection) != changes_before) {
            health->write_committed(ctx.job.db);
        }
    }
    // Its caller hears of the write once the health has taken note of it.
    request->send_answer();
}

namespace {

bool transaction_open(db::Database& d) { return ::sqlite3_get_autocommit(d.connection().getHandle()) == 0; }

void serve_one_by_one(WorkerContext& ctx, std::vector<WriteRequest>& group) {
    for (auto& request : group) serve_write_operation(ctx, request);
}

}  // namespace

bool answer_grouped_requests(std::vector<WriteRequest>& requests, std::vector<core::Status>& outcomes) {
    bool stored_trades = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        try {
            stored_trades |= requests[i]->answer(std::move(outcomes[i]));
        } catch (const std::exception& e) {
            // One caller's answer must not keep the others from theirs.
            LOG.error("💥 Database write answer failed unexpectedly: {}", e.what());
        }
    }
    return stored_trades;
}

void serve_write_group(WorkerContext& ctx, std::vector<WriteRequest>& group) {
    db::Database& d = ctx.job.db;
    WriteHealth* health = ctx.job.health;
    FollowUps* follow_ups = ctx.job.follow_ups;
    try {
        d.statement("BEGIN IMMEDIATE")->exec();
    } catch (const std::exception& e) {
        LOG.warn("⚠️ Group of {} writes served one by one: {}", group.size(), e.what());
        if (health) health->write_failed(db::sql::error_from(e));
        serve_one_by_one(ctx, group);
        return;
    }
    std::vector<core::Status> outcomes;
    outcomes.reserve(group.size());
    for (auto& request : group) {
        outcomes.push_back(request->write(d));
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
        if (health) health->write_failed(db::sql::error_from(e));
        serve_one_by_one(ctx, group);
        return;
    }
    if (health) {
        // A trade refused inside the group for want of space is held as one
        // refused alone would be.
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (outcomes[i]) continue;
            group[i]->failed_in_group(*health, outcomes[i].take_error());
        }
        health->write_committed(d);
    }
    if (ctx.group_answers != nullptr) {
        ctx.group_answers->hand_over(GroupAnswers{std::move(group), std::move(outcomes)});
        group.clear();
        return;
    }
    // Every caller first; then one statistics refresh for the stored trades
    // (refreshes coalesce anyway).
    if (answer_grouped_requests(group, outcomes) && follow_ups) follow_ups->refresh_statistics();
}

}  // namespace vexarin::database_pool
