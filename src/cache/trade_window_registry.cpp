/*
 * Keeps one in-memory window of stored trades per mint and decides when that window may stand in
 * for a read of the store. A load registers an unfinished window first and reads rows into it
 * afterwards, so trades and scores arriving meanwhile through add and set_score reach the same
 * object. The window is then finished, or abandoned if its read failed. The mutex guards only the
 * map: windows are shared pointers, and their methods are called after the lock is released.
 */
#include "cache/trade_window_registry.hpp"

#include <algorithm>
#include <utility>

#include "cache/mem_cache.hpp"
#include "core/process_state.hpp"
#include "database/trade_windows.hpp"
#include "database_pool/trade_window_operations.hpp"

namespace vexarin::cache {
namespace {

// Compares owners, not addresses: the weak pointer keeps its control block alive, so a later pool
// at a reused address cannot match. A null or expired pool matches nothing.
bool same_pool(const std::weak_ptr<database_pool::DatabasePool>& held,
               const std::shared_ptr<database_pool::DatabasePool>& pool) {
    return pool && !held.expired() && !held.owner_before(pool) && !pool.owner_before(held);
}

std::uint64_t current_generation() { return database::stored_trades_generation().load(std::memory_order_acquire); }

// Mints per bulk request: the read worker serves other requests in between.
constexpr std::size_t kPreloadChunk = 256;

}  // namespace

// At least 1, because start() erases begin() once the size reaches the capacity; with 0 it would
// do so on an empty map.
TradeWindowRegistry::TradeWindowRegistry(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

std::shared_ptr<TradeWindow> TradeWindowRegistry::usable(
    const std::string& mint, const std::shared_ptr<database_pool::DatabasePool>& pool) const {
    std::shared_ptr<TradeWindow> window;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(mint);
        if (it == windows_.end() || it->second.generation != current_generation() || !same_pool(it->second.pool, pool)) {
            return nullptr;
        }
        // The copy keeps the window alive if another thread drops or replaces the entry once the
        // lock is gone.
        window = it->second.window;
    }
    if (!window->loaded() || !window->valid()) return nullptr;
    return window;
}

std::optional<std::uint64_t> TradeWindowRegistry::version_of(
    const std::string& mint, const std::shared_ptr<database_pool::DatabasePool>& pool) const {
    // A change between the check and the read moves the version on, or ends
    // the window's use at the next check: either way no older state is named.
    auto window = usable(mint, pool);
    if (!window) return std::nullopt;
    return window->version();
}

// Takes the caller's generation instead of reading the current one, so load_trade_window checks
// and starts with the same number. A window of an older generation does not count as loading and
// gets replaced.
bool TradeWindowRegistry::loading(const std::string& mint, const std::shared_ptr<database_pool::DatabasePool>& pool,
                                  std::uint64_t generation) const {
    std::shared_ptr<TradeWindow> window;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(mint);
        if (it == windows_.end() || it->second.generation != generation || !same_pool(it->second.pool, pool)) {
            return false;
        }
        window = it->second.window;
    }
    return !window->loaded();
}

std::shared_ptr<TradeWindow> TradeWindowRegistry::start(const std::string& mint,
                                                        const std::shared_ptr<database_pool::DatabasePool>& pool,
                                                        std::uint64_t generation) {
    // Allocated before the lock is taken, to keep the locked part short.
    auto window = std::make_shared<TradeWindow>(database_pool::kRebuildTradeLimit);
    std::shared_ptr<TradeWindow> replaced;  // freed outside the lock
    std::lock_guard lock(mutex_);
    auto it = windows_.find(mint);
    if (it != windows_.end()) {
        // Replacing in place leaves the size unchanged, so no other mint is evicted. A reader
        // still filling the old window holds its own pointer to it.
        replaced = std::move(it->second.window);
        it->second = Entry{window, pool, generation};
        return window;
    }
    // The map is unordered, so the entry given up is an arbitrary one, not the oldest. With
    // capacity 2 and A and B held, starting C erases one of them and the size stays 2.
    if (windows_.size() >= capacity_) windows_.erase(windows_.begin());
    windows_.emplace(mint, Entry{window, pool, generation});
    return window;
}

// The pointer comparison matters when start() has replaced the window during a read: the failed
// read then leaves the newer window in place.
void TradeWindowRegistry::abandon(const std::string& mint, const std::shared_ptr<TradeWindow>& window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(mint);
    if (it != windows_.end() && it->second.window == window) windows_.erase(it);
}

// Checks neither pool, generation nor loading state, so that writes also reach a window whose rows
// are still being read.
std::shared_ptr<TradeWindow> TradeWindowRegistry::find(const std::string& mint) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(mint);
    return it == windows_.end() ? nullptr : it->second.window;
}

void TradeWindowRegistry::add(const model::RawTransaction& trade) {
    if (auto window = find(trade.mint)) window->add(trade);
}

void TradeWindowRegistry::set_score(const std::string& mint, const std::string& signature, double score) {
    if (auto window = find(mint)) window->set_score(signature, score);
}

void TradeWindowRegistry::drop(const std::string& mint) {
    // Declared before the lock, hence destroyed after it: if this is the last reference, the
    // window is freed with the mutex already released.
    std::shared_ptr<TradeWindow> dropped;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(mint);
    if (it == windows_.end()) return;
    dropped = std::move(it->second.window);
    windows_.erase(it);
}

void TradeWindowRegistry::clear() {
    std::unordered_map<std::string, Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the registry in one short step; the windows are released when `dropped`
        // goes out of scope, outside the lock.
        dropped.swap(windows_);
    }
}

std::size_t TradeWindowRegistry::size() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

std::size_t TradeWindowRegistry::memory_bytes() const {
    // Pointers are collected under the lock and measured without it, so a window dropped in
    // between is still counted.
    std::vector<std::shared_ptr<TradeWindow>> all;
    {
        std::lock_guard lock(mutex_);
        all.reserve(windows_.size());
        for (const auto& [mint, entry] : windows_) all.push_back(entry.window);
    }
    std::size_t bytes = 0;
    for (const auto& window : all) bytes += window->memory_bytes();
    return bytes;
}

std::size_t TradeWindowRegistry::memory_bytes_of(const std::string& mint) const {
    const std::shared_ptr<TradeWindow> window = find(mint);
    return window ? window->memory_bytes() : 0;
}

// The capacity is read once, when the Cell is constructed.
TradeWindowRegistry& trade_windows() {
    struct Cell {
        TradeWindowRegistry registry{token_cache_capacity()};
    };
    return core::state<Cell>().registry;
}

namespace {

// Reads the windows of `mints` into `windows` (same positions), in bulk over
// several connections or through the read worker; each that was read whole
// is finished, the others are abandoned.
core::Task<core::Status> read_into(std::vector<std::string> mints, std::vector<std::shared_ptr<TradeWindow>> windows,
                                   std::shared_ptr<database_pool::DatabasePool> pool, bool bulk) {
    // Shared by both callbacks and the loop below. An empty text at a position means that mint has
    // not failed.
    auto failed = std::make_shared<std::vector<std::string>>(mints.size());
    database::TradeWindowVisitor visitor;
    // Rows that arrive after their mint's failure are ignored, as its window will be abandoned
    // anyway. The captured copies keep the windows alive as long as the visitor.
    visitor.row = [windows, failed](std::size_t i, const database::StoredTradeView& trade) {
        if ((*failed)[i].empty()) windows[i]->add_stored(trade);
    };
    // A failure without a text gets one, since an empty entry would pass for success.
    visitor.failed = [failed](std::size_t i, const std::string& error) {
        (*failed)[i] = error.empty() ? std::string("read failed") : error;
    };
    core::Status status = core::Status::success();
    if (bulk) {
        auto read = database_pool::read_trade_windows_in_bulk(*pool, mints, database_pool::kRebuildTradeLimit,
                                                              std::move(visitor));
        status = co_await std::move(read);
    } else {
        auto read = database_pool::read_trade_windows(*pool, mints, database_pool::kRebuildTradeLimit, std::move(visitor));
        status = co_await std::move(read);
    }
    // A failed status abandons every window of the request, even those without an error of their
    // own.
    for (std::size_t i = 0; i < mints.size(); ++i) {
        if (status && (*failed)[i].empty()) {
            windows[i]->finish_load();
        } else {
            trade_windows().abandon(mints[i], windows[i]);
        }
    }
    // A lone mint's failure becomes the call's failure, so load_trade_window can report it. Among
    // several it does not: with 3 of 256 mints failed, 253 windows are finished, 3 abandoned, and
    // the result is success.
    if (status && mints.size() == 1 && !(*failed)[0].empty()) co_return core::Status::failure((*failed)[0]);
    co_return status;
}

}  // namespace

core::Task<core::Result<std::shared_ptr<TradeWindow>>> load_trade_window(
    std::string mint, std::shared_ptr<database_pool::DatabasePool> pool) {
    using Loaded = core::Result<std::shared_ptr<TradeWindow>>;
    if (auto window = trade_windows().usable(mint, pool)) co_return window;
    // Read before the store is. If the generation moves on during the read, the window keeps the
    // older number and usable() refuses it from then on.
    const std::uint64_t generation = current_generation();
    if (trade_windows().loading(mint, pool, generation)) co_return std::shared_ptr<TradeWindow>{};
    auto window = trade_windows().start(mint, pool, generation);
    auto read = read_into({mint}, {window}, pool, false);
    core::Status status = co_await std::move(read);
    if (!status) co_return Loaded::failure(status.error());
    co_return window;
}

core::Task<core::Status> preload_trade_windows(std::vector<std::string> mints,
                                               std::shared_ptr<database_pool::DatabasePool> pool) {
    // read_into dereferences the pool, so a null one is refused before any window is started.
    if (!pool) co_return core::Status::failure("Database pool not available");
    // 600 mints go as positions 0 to 255, 256 to 511 and 512 to 599. The generation is read anew
    // for each chunk, ahead of its windows.
    for (std::size_t from = 0; from < mints.size(); from += kPreloadChunk) {
        const std::uint64_t generation = current_generation();
        const std::size_t to = std::min(mints.size(), from + kPreloadChunk);
        std::vector<std::string> chunk(mints.begin() + static_cast<std::ptrdiff_t>(from),
                                       mints.begin() + static_cast<std::ptrdiff_t>(to));
        std::vector<std::shared_ptr<TradeWindow>> windows;
        windows.reserve(chunk.size());
        // start() replaces a usable window too, so preloading a mint again reads it again.
        for (const auto& mint : chunk) windows.push_back(trade_windows().start(mint, pool, generation));
        auto read = read_into(std::move(chunk), std::move(windows), pool, true);
        core::Status status = co_await std::move(read);
        // Stops at the first failed chunk; windows finished by earlier chunks stay registered.
        if (!status) co_return status;
    }
    co_return core::Status::success();
}

}  // namespace vexarin::cache
