/*
 * Reads the trade windows of many mints and hands them to a visitor, either through one job on the
 * read worker or split over several connections at once. The bulk path cuts the list into slices,
 * reads each on a blocking thread with its own connection, then gathers the answers in slice
 * order. A slice without a connection goes back to the read worker, so the visitor still sees it.
 * Slices run side by side, so the visitor's callbacks can be entered from several threads at a
 * time.
 */
#include "database_pool/trade_window_operations.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/cpu_cores.hpp"
#include "core/blocking_pool.hpp"
#include "core/oneshot.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {
namespace {

// The bulk read's connections are mapped over the whole of any file the agent
// keeps: mapped pages are read in place, with no copy into a page cache.
constexpr std::int64_t kBulkReadMapBytes = std::int64_t{1} << 32;
// Connections of one bulk read: half the cores (the token rebuilds run on
// the others meanwhile), at most four.
std::size_t bulk_read_connections() {
    // One core gives 0, raised to 1; six give 3; sixteen give 8, cut to 4.
    const std::size_t cores = core::usable_cores();
    return std::clamp<std::size_t>(cores / 2, 1, 4);
}

std::string failed_read(const core::Status& read) { return "Read trade windows failed: " + read.error(); }

// The visitor of one slice: its mint positions shifted to the whole list's.
database::TradeWindowVisitor shifted(std::shared_ptr<const database::TradeWindowVisitor> visitor, std::size_t offset) {
    // Only callbacks that are set get a wrapper, so an unset one stays unset instead of turning
    // into a call to nothing. Each wrapper shares ownership of the visitor. With offset 3, the
    // slice's mint 1 is reported as mint 4.
    database::TradeWindowVisitor slice;
    if (visitor->begin) slice.begin = [visitor, offset](std::size_t i) { visitor->begin(offset + i); };
    if (visitor->row) {
        slice.row = [visitor, offset](std::size_t i, const database::StoredTradeView& trade) {
            visitor->row(offset + i, trade);
        };
    }
    if (visitor->failed) {
        slice.failed = [visitor, offset](std::size_t i, const std::string& error) { visitor->failed(offset + i, error); };
    }
    return slice;
}

// The windows of the mints read on the read worker's connection.
struct ReadTradeWindows {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "ReadTradeWindows";
    using Answer = void;
    std::vector<std::string> mints;
    std::uint64_t limit = 0;
    database::TradeWindowVisitor visitor;
    core::Result<Answer> run(JobContext& c) {
        core::Status read = database::read_trade_windows(c.db, mints, limit, visitor);
        if (!read) read = core::Status::failure(failed_read(read));
        return read;
    }
};

// What one helper connection answers: nullopt when it could not be opened.
using SliceAnswer = std::optional<core::Status>;

}  // namespace

core::Task<core::Status> read_trade_windows(DatabasePool& pool, std::vector<std::string> mints, std::uint64_t limit,
                                            database::TradeWindowVisitor visitor) {
    auto rx = pool.submit(ReadTradeWindows{std::move(mints), limit, std::move(visitor)});
    if (!rx) co_return core::Status::failure(std::string(POOL_DISCONNECTED));
    auto answer = co_await rx->receive();
    if (!answer) co_return core::Status::failure(std::string(OPERATION_CANCELLED));
    co_return std::move(*answer);
}

core::Task<core::Status> read_trade_windows_in_bulk(DatabasePool& pool, std::vector<std::string> mints,
                                                    std::uint64_t limit, database::TradeWindowVisitor visitor) {
    const std::size_t slices = std::min(mints.size(), bulk_read_connections());
    // An empty list, a single mint or a single permitted connection gains nothing from splitting
    // and takes the ordinary path.
    if (slices <= 1) {
        auto read = read_trade_windows(pool, std::move(mints), limit, std::move(visitor));
        co_return co_await std::move(read);
    }
    // The list and the visitor are shared because the helpers use them from other threads and may
    // outlive this coroutine's frame; the slices point into them.
    auto all = std::make_shared<const std::vector<std::string>>(std::move(mints));
    auto whole = std::make_shared<const database::TradeWindowVisitor>(std::move(visitor));
    database::OpenOptions options;
    options.reading = true;
    options.read_mmap_bytes = kBulkReadMapBytes;

    // Rounded up, so the slices cover the list: 10 mints in 4 slices give 3, 3, 3 and 1. Nine
    // mints also give 3 each and fill only three slices, so the gathering loop goes by the
    // answers, not by the planned count.
    const std::size_t per_slice = (all->size() + slices - 1) / slices;
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    std::vector<core::OneshotReceiver<SliceAnswer>> answers;
    for (std::size_t from = 0; from < all->size(); from += per_slice) {
        const std::size_t to = std::min(all->size(), from + per_slice);
        auto [sender, receiver] = core::oneshot<SliceAnswer>();
        asio::post(core::blocking_pool().executor(),
                   [path = pool.path(), options, all, whole, from, to, limit, answer = std::move(sender)]() mutable {
                       auto db = database::Database::open(path, options);
                       if (!db) {
                           answer.send(std::nullopt);
                           return;
                       }
                       const std::span<const std::string> slice(all->data() + from, to - from);
                       answer.send(database::read_trade_windows(*db, slice, limit, shifted(whole, from)));
                   });
        bounds.emplace_back(from, to);
        answers.push_back(std::move(receiver));
    }

    core::Status outcome = core::Status::success();
    for (std::size_t k = 0; k < answers.size(); ++k) {
        auto answer = co_await answers[k].receive();
        if (answer && *answer) {
            // Keeps the first failure in slice order but goes on waiting, so every slice has
            // answered before the call returns.
            if (!**answer && outcome) outcome = core::Status::failure(failed_read(**answer));
            continue;
        }
        // No helper connection for this slice: the read worker reads it.
        const auto [from, to] = bounds[k];
        auto read = read_trade_windows(pool, std::vector<std::string>(all->begin() + static_cast<std::ptrdiff_t>(from),
                                                                      all->begin() + static_cast<std::ptrdiff_t>(to)),
                                       limit, shifted(whole, from));
        core::Status status = co_await std::move(read);
        // Already worded by read_trade_windows, unlike a helper's bare error, so no prefix is
        // added here.
        if (!status && outcome) outcome = std::move(status);
    }
    co_return outcome;
}

}  // namespace vexarin::database_pool
