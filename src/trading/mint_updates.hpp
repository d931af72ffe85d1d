// One token's share of the price bus: what a sell engine listens to.
//
//   auto rx = bus->subscribe_mint(trade.mint);
//   auto next = co_await rx.recv();   // an update of that mint, Lagged{n} or Closed
//
// Every sell engine watches one token while the bus carries all of them; a
// receiver of the whole bus would be woken for every token's update only to
// drop it. This one sees exactly what such a receiver would keep after
// dropping the other tokens' updates, and is never woken for them:
// - it keeps its place in the bus's one sequence of updates (the same
//   capacity), so an engine that is busy while more than the capacity is
//   published learns how many updates it lost, other tokens' included, as a
//   receiver of the whole bus would;
// - while it waits, the other tokens' updates count as seen (a receiver of
//   the whole bus would have dropped them at once), so an idle engine never
//   lags however busy the bus is.
// recv() is cancel-safe: a cancelled wait loses no update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/asio.hpp"
#include "core/broadcast.hpp"
#include "core/wakeup.hpp"

namespace vexarin::trading {

struct PriceUpdate;  // price_bus.hpp
using SharedPriceUpdate = std::shared_ptr<const PriceUpdate>;

namespace detail {

// The updates kept for the mint receivers, and who waits for which mint.
class MintRing {
public:
    explicit MintRing(std::size_t capacity);

    struct Waiter {
        core::detail::Wakeup* wake;
        std::uint64_t* next;  // the receiver's place, moved to the update that wakes it
    };

    // Keeps the update and wakes the waiters of its mint; how many receivers
    // there are (0: the update is dropped).
    std::size_t send(const SharedPriceUpdate& update);
    void close();
    std::size_t receivers() const;

    mutable std::mutex mutex;
    std::vector<SharedPriceUpdate> ring;  // update number n lives at n % size
    std::uint64_t tail = 0;               // number of the next update sent
    std::size_t receiver_count = 0;
    bool closed = false;
    std::unordered_map<std::string, std::vector<Waiter>> waiting;

    std::uint64_t oldest_locked() const { return tail > ring.size() ? tail - ring.size() : 0; }
};

}  // namespace detail

class MintUpdateReceiver {
public:
    MintUpdateReceiver(std::shared_ptr<detail::MintRing> ring, std::string mint);
    MintUpdateReceiver(MintUpdateReceiver&& other) noexcept;
    MintUpdateReceiver& operator=(MintUpdateReceiver&&) = delete;
    MintUpdateReceiver(const MintUpdateReceiver&) = delete;
    MintUpdateReceiver& operator=(const MintUpdateReceiver&) = delete;
    ~MintUpdateReceiver();

    const std::string& mint() const { return mint_; }

    // The next update of the mint, Lagged, or Closed; waits while there is none.
    core::Task<core::RecvResult<SharedPriceUpdate>> recv();
    // The same if one is there; nullopt when there is nothing new.
    std::optional<core::RecvResult<SharedPriceUpdate>> try_recv();

    // For a coroutine that waits for this and other things on one Wakeup of
    // its own: what try_recv gives, or, when there is nothing, nullopt with
    // `wake` registered for the mint's next update (or the close). The waiter
    // calls unwatch before `wake` goes away; it counts everything sent while
    // it stayed registered as seen.
    std::optional<core::RecvResult<SharedPriceUpdate>> try_recv_or_watch(core::detail::Wakeup& wake);
    void unwatch(core::detail::Wakeup& wake);

private:
    std::optional<core::RecvResult<SharedPriceUpdate>> poll_locked();

    std::shared_ptr<detail::MintRing> ring_;
    std::string mint_;
    std::uint64_t next_ = 0;
};

}  // namespace vexarin::trading
