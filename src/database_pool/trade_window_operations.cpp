#include "database_pool/trade_window_operations.hpp"

#include <utility>

#include "core/oneshot.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {

core::Task<core::Status> read_trade_windows(DatabasePool& pool, std::vector<std::string> mints, std::uint64_t limit,
                                            database::TradeWindowVisitor visitor) {
    auto [tx, rx] = core::oneshot<core::Status>();
    BoxedOperation work([reply = std::move(tx), mints = std::move(mints), limit,
                         visitor = std::move(visitor)](database::Database& db) mutable {
        core::Status read = database::read_trade_windows(db, mints, limit, visitor);
        if (!read) read = core::Status::failure("Read trade windows failed: " + read.error());
        (void)reply.send(std::move(read));
    });
    if (!pool.run_boxed(Channel::read, std::move(work))) {
        co_return core::Status::failure(std::string(POOL_DISCONNECTED));
    }
    auto answer = co_await rx.receive();
    if (!answer) co_return core::Status::failure(std::string(OPERATION_CANCELLED));
    co_return std::move(*answer);
}

}  // namespace vexarin::database_pool
