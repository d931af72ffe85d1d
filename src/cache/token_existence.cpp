#include "cache/token_existence.hpp"

#include <SQLiteCpp/Statement.h>

#include <exception>
#include <utility>

#include "core/oneshot.hpp"
#include "database/database.hpp"
#include "database_pool/boxed_operation.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::cache {
namespace {

// The table is clustered by mint: one seek, whatever the token's trade count.
constexpr const char* kExists = "SELECT EXISTS (SELECT 1 FROM raw_transactions WHERE mint = ?1)";

}  // namespace

core::Result<bool> mint_has_stored_transactions(database::Database& db, std::string_view mint) {
    try {
        SQLite::Statement q(db.connection(), kExists);
        q.bind(1, std::string(mint));
        if (!q.executeStep()) return false;
        return q.getColumn(0).getInt() != 0;
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

core::Task<core::Result<bool>> token_has_transactions(database_pool::DatabasePool& pool, std::string mint) {
    auto [tx, rx] = core::oneshot<core::Result<bool>>();
    database_pool::BoxedOperation probe(
        [reply = std::move(tx), mint = std::move(mint)](database::Database& db) mutable {
            auto found = mint_has_stored_transactions(db, mint);
            if (!found) found = core::Result<bool>::failure("Get transactions by mint failed: " + found.error());
            // A caller that stopped waiting does not want the answer.
            (void)reply.send(std::move(found));
        });
    if (!pool.run_boxed(database_pool::Channel::read, std::move(probe))) {
        co_return core::Result<bool>::failure(std::string(database_pool::POOL_DISCONNECTED));
    }
    auto answer = co_await rx.receive();
    if (!answer) co_return core::Result<bool>::failure(std::string(database_pool::OPERATION_CANCELLED));
    co_return std::move(*answer);
}

}  // namespace vexarin::cache
