// The radar's step for every stored feed trade of a followed token: rebuild
// the token from all its stored trades, cache it, re-price its open trades,
// write its new score into the stored trade and announce it
// ("individual-token-update").
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// What the step reaches beyond the token cache, so that tests can put a
// failing rebuild or a failing pool write behind it.
struct TransactionProcessingServices {
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // Re-prices the mint's cached open trades.
    std::function<core::Task<core::Status>(std::shared_ptr<database_pool::DatabasePool>, std::string mint,
                                           double price)>
        update_cache_price;
    // Writes the score into the stored trade with that signature.
    std::function<core::Task<core::Status>(std::shared_ptr<database_pool::DatabasePool>, std::string signature,
                                           double score)>
        update_transaction_score;
    // The application handle, or null.
    std::function<std::shared_ptr<shell::AppHandle>()> app;
};

// The token rebuild, the runtime's pool and handle, and the pool's
// operations with the registered pool neighbours.
TransactionProcessingServices production_transaction_processing_services(const runtime::Runtime& rt);

// Fails only when the rebuild fails, with the rebuild's error text unchanged
// (and then changes nothing). Every later failure is logged and passed over.
core::Task<core::Status> process_token_transaction(model::RawTransaction transaction, const runtime::Runtime& rt);
core::Task<core::Status> process_token_transaction(model::RawTransaction transaction,
                                                   TransactionProcessingServices services);

}  // namespace vexarin::radar
