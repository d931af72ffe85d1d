/*
 * Serves the commands that delete one trade or clear the trades, then has the front end refreshed.
 * The rest of the program is reached through the callbacks in DeletionNeighbours, and those used
 * here may be unset. Deleting one trade keeps a fixed order: find the pool, check the trade and
 * stop its sell engine if needed, delete the row, refresh the analytics, then refresh the trade
 * list if a row went. Clearing resets the fee statistics between the clear and the refreshes. A
 * refusal or a failed database step ends the command before any refresh of its own.
 */
#include "trades/delete_commands.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "trades/clear_jobs.hpp"
#include "trades/clear_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::trades {

using database_pool::DATABASE_NOT_AVAILABLE;
using database_pool::DatabasePool;
using database_pool::GetTradeById;
using database_pool::TradeRecord;
using jobs::DeleteTradeById;

namespace {

const core::Logger LOG{"vexarin::trades::delete_commands"};

using Handle = std::shared_ptr<shell::AppHandle>;

// Null stands both for an unset callback and for a callback that has no pool. The commands keep
// the shared pointer until they end, which keeps the pool alive for the tasks that take it by
// reference.
core::Task<std::shared_ptr<DatabasePool>> find_pool(DeletionNeighbours n) {
    if (!n.pool) co_return nullptr;
    auto task = n.pool();
    co_return co_await std::move(task);
}

// Asks afresh on each call, so a refresh that looks it up after a wait goes to the handle
// registered by then.
Handle find_handle(const DeletionNeighbours& n) { return n.app_handle ? n.app_handle() : nullptr; }

// Event refreshes after a removal never fail the command.
core::Task<void> refresh(ViewEmitter emitter, Handle handle) {
    if (!emitter) co_return;
    auto task = emitter(std::move(handle));
    (void)co_await std::move(task);
}

// What must happen before the trade's row may go: nothing for a closed or
// unknown trade; a live real trade is refused; a live simulated one loses
// its sell engine first.
core::Task<core::Status> prepare_removal(DatabasePool& pool, std::string id, DeletionNeighbours n) {
    // The id is copied into the request because the messages below still need it.
    auto task = pool.request(GetTradeById{id});
    auto trade = co_await std::move(task);
    // Two layers are unwrapped here: a failed read is an error, while an empty answer means an
    // unknown id. The unknown id passes, and the deletion that follows reports its own count.
    if (!trade) co_return trade.take_error();
    if (!*trade) co_return core::Status::success();
    const TradeRecord& t = **trade;
    if (!model::is_open(t.status)) co_return core::Status::success();
    // Tests for "not simulation" rather than for "real", so a mode added later would be refused as
    // well.
    if (t.mode != model::TradeMode::simulation) {
        co_return core::Status::failure(
            fmt::format("Trade {} is still {} in {} mode: close the trade first", id, t.status, t.mode));
    }
    if (!n.stop_sell_engine) co_return core::Status::success();
    auto stop = n.stop_sell_engine(id);
    auto stopped = co_await std::move(stop);
    // A failed stop refuses the deletion, so the row is not taken from under an engine that may
    // still be running.
    if (!stopped) {
        co_return core::Status::failure(fmt::format("Failed to stop the sell engine of trade {}: {}", id, stopped.error()));
    }
    LOG.info("🛑 Sell engine of simulated trade {} stopped before deletion", core::log_text(id));
    co_return core::Status::success();
}

}  // namespace

// Deletes without looking at the trade's state; the command below makes that check first. With a
// handle present, the analytics are refreshed even when the count is zero.
core::Task<core::Result<std::uint64_t>> delete_trade_by_id(DatabasePool& pool, std::string id,
                                                          DeletionNeighbours neighbours) {
    auto task = pool.request(DeleteTradeById{id});
    auto deleted = co_await std::move(task);
    if (!deleted) co_return deleted;
    if (Handle handle = find_handle(neighbours)) {
        auto emitted = refresh(neighbours.emit_analytics_update, std::move(handle));
        co_await std::move(emitted);
    }
    co_return deleted;
}

core::Task<core::Result<std::uint64_t>> delete_trade_by_id_command(std::string id, DeletionNeighbours neighbours) {
    auto find = find_pool(neighbours);
    auto pool = co_await std::move(find);
    if (!pool) co_return core::Result<std::uint64_t>::failure(std::string(DATABASE_NOT_AVAILABLE));

    // Has to finish before the deletion, because it reads the status and mode from the row that is
    // about to go.
    auto prepare = prepare_removal(*pool, id, neighbours);
    auto ready = co_await std::move(prepare);
    if (!ready) co_return ready.take_error();

    auto task = delete_trade_by_id(*pool, id, neighbours);
    auto deleted = co_await std::move(task);
    if (!deleted) co_return deleted;
    // A count of zero means the trade list has not changed, so only a real removal refreshes it.
    if (*deleted > 0) {
        if (Handle handle = find_handle(neighbours)) {
            auto emitted = refresh(neighbours.emit_trades_update, std::move(handle));
            co_await std::move(emitted);
        }
    }
    co_return deleted;
}

core::Task<core::Result<core::Json>> clear_trades_command(DeletionNeighbours neighbours) {
    auto find = find_pool(neighbours);
    auto pool = co_await std::move(find);
    if (!pool) co_return core::Result<core::Json>::failure(std::string(DATABASE_NOT_AVAILABLE));
    // Taken once, before the clear: the refresh below goes to the handle that
    // was registered when the user asked.
    Handle handle = find_handle(neighbours);

    auto task = clear_trades(*pool);
    auto cleared = co_await std::move(task);
    if (!cleared) {
        // The pool's generic answer for a reply dropped unanswered; this
        // command has its own text.
        if (cleared.error_kind() == core::ErrorKind::operation_cancelled) {
            co_return core::Result<core::Json>::failure(std::string(CLEAR_TRADES_DROPPED));
        }
        co_return cleared.take_error();
    }

    // Reached only after a successful clear, so the fee figures stay when the trades do. It comes
    // before the refreshes so that they find the figures already reset.
    if (neighbours.reset_simulation_fee_stats) neighbours.reset_simulation_fee_stats();
    LOG.info("✅ Fee statistics reset after clearing trades");
    if (handle) {
        // The handle is copied here, not moved, because the analytics refresh needs it too.
        auto trades = refresh(neighbours.emit_trades_update, handle);
        co_await std::move(trades);
        auto analytics = refresh(neighbours.emit_analytics_update, handle);
        co_await std::move(analytics);
    }
    // Null tells the caller that no real trade was held back. Otherwise the answer is an object:
    // with two kept, kept_open_real_trades is 2 and the message asks the user to close them first.
    if (cleared->kept_open_real == 0) {
        LOG.info("✅ All trades cleared and statistics reset");
        co_return core::Json(nullptr);
    }
    // Open real trades hold tokens in the wallet: they stay until closed, and
    // the answer says so.
    LOG.info("✅ Trades cleared and statistics reset; kept {} open real trades", cleared->kept_open_real);
    core::Json kept = core::Json::object();
    kept["kept_open_real_trades"] = cleared->kept_open_real;
    kept["message"] = fmt::format("Kept {} open real trades: close them before clearing them", cleared->kept_open_real);
    co_return kept;
}

void register_delete_commands(shell::CommandRouter& router, DeletionNeighbours neighbours) {
    // Each handler captures its own copy of the callbacks, so the caller's object need not outlive
    // this call.
    router.add_async("delete_trade_by_id", {"id"},
                     [neighbours](std::string id) { return delete_trade_by_id_command(std::move(id), neighbours); });
    router.add_async("clear_trades", [neighbours] { return clear_trades_command(neighbours); });
}

}  // namespace vexarin::trades
