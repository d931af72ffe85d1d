// The windows of the tokens the rebuild has read: one per mint, for one
// database pool, each valid while no change outside the feed touched stored
// trades (database::stored_trades_generation()). A window leaves with its
// token: the token cache drops it when the token is evicted, removed,
// invalidated or cleared.
//
// The radar hands every stored feed trade and every score it writes to the
// token's window; the rebuild reads the window instead of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/trade_window.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

class TradeWindowRegistry {
public:
    explicit TradeWindowRegistry(std::size_t capacity);

    // The mint's window when it is loaded, exact, of this pool and of the
    // current generation; else null.
    std::shared_ptr<TradeWindow> usable(const std::string& mint,
                                        const std::shared_ptr<database_pool::DatabasePool>& pool) const;
    // The usable window's version (TradeWindow::version()): while it stays
    // the same, the mint's stored trades in this pool have not changed. Nothing
    // without a usable window. Taken before a read of the store, it names
    // what that read saw or something older.
    std::optional<std::uint64_t> version_of(const std::string& mint,
                                            const std::shared_ptr<database_pool::DatabasePool>& pool) const;
    // True while a window of the same pool and generation is being read.
    bool loading(const std::string& mint, const std::shared_ptr<database_pool::DatabasePool>& pool,
                 std::uint64_t generation) const;
    // A fresh, not yet loaded window under the mint (replacing any other).
    std::shared_ptr<TradeWindow> start(const std::string& mint,
                                       const std::shared_ptr<database_pool::DatabasePool>& pool,
                                       std::uint64_t generation);
    // Drops the mint's window if it is still `window`.
    void abandon(const std::string& mint, const std::shared_ptr<TradeWindow>& window);

    // A trade the feed stored / a score written into a stored trade.
    void add(const model::RawTransaction& trade);
    void set_score(const std::string& mint, const std::string& signature, double score);

    void drop(const std::string& mint);
    void clear();

    std::size_t size() const;
    std::size_t memory_bytes() const;
    // The bytes of the mint's window; 0 when it has none.
    std::size_t memory_bytes_of(const std::string& mint) const;

private:
    struct Entry {
        std::shared_ptr<TradeWindow> window;
        std::weak_ptr<database_pool::DatabasePool> pool;
        std::uint64_t generation = 0;
    };
    std::shared_ptr<TradeWindow> find(const std::string& mint) const;

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> windows_;
};

// The process-wide registry (as many windows as the token cache has room).
TradeWindowRegistry& trade_windows();

// The mint's window for the rebuild: the usable one, or a fresh one read from
// the store. Null (and no error) when another read of the same window is
// under way: the caller then reads the store itself. Errors are the read's.
core::Task<core::Result<std::shared_ptr<TradeWindow>>> load_trade_window(
    std::string mint, std::shared_ptr<database_pool::DatabasePool> pool);

// Reads the windows of all these mints in bulk (a few hundred per request)
// and keeps them; a mint whose rows cannot be read is left to its own read.
core::Task<core::Status> preload_trade_windows(std::vector<std::string> mints,
                                               std::shared_ptr<database_pool::DatabasePool> pool);

}  // namespace vexarin::cache
