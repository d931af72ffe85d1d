#include "radar/live_updates_recent_trade.hpp"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <utility>

#include "core/oneshot.hpp"
#include "database/database.hpp"
#include "database_pool/boxed_operation.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::radar {
namespace {

// raw_transactions is clustered by (mint, timestamp): one seek.
constexpr const char* kTradedSince =
    "SELECT EXISTS (SELECT 1 FROM raw_transactions WHERE mint = ?1 AND timestamp >= ?2)";

}  // namespace

core::Result<bool> mint_traded_since(database::Database& db, std::string_view mint, std::int64_t since_ms) {
    try {
        SQLite::Statement q(db.connection(), kTradedSince);
        q.bind(1, std::string(mint));
        q.bind(2, static_cast<std::int64_t>(since_ms));
        if (!q.executeStep()) return false;
        return q.getColumn(0).getInt() != 0;
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

core::Task<core::Result<bool>> token_traded_since(database_pool::DatabasePool& pool, std::string mint,
                                                  std::int64_t since_ms) {
    auto [tx, rx] = core::oneshot<core::Result<bool>>();
    // The write worker, not the read worker: inserts of feed trades are queued
    // there, so the answer covers every trade that reached the pool before the
    // deletion is asked for.
    database_pool::BoxedOperation check(
        [reply = std::move(tx), mint = std::move(mint), since_ms](database::Database& db) mutable {
            auto found = mint_traded_since(db, mint, since_ms);
            if (!found) found = core::Result<bool>::failure("Check recent transactions failed: " + found.error());
            // A caller that stopped waiting does not want the answer.
            (void)reply.send(std::move(found));
        });
    if (!pool.run_boxed(database_pool::Channel::write, std::move(check))) {
        co_return core::Result<bool>::failure(std::string(database_pool::POOL_DISCONNECTED));
    }
    auto answer = co_await rx.receive();
    if (!answer) co_return core::Result<bool>::failure(std::string(database_pool::OPERATION_CANCELLED));
    co_return std::move(*answer);
}

}  // namespace vexarin::radar
