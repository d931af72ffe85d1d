// What a buy may spend: the available balance every view shows (the realtime
// balance manager's snapshot, trade_hooks.hpp's get_available_balance) less
// what the buys under way have reserved and the snapshot does not count yet.
// The automatic buy and the manual open reserve here, so that two buys that
// each fit the balance alone cannot both open when together they do not.
//
//   auto reserving = balances::buy_reservations().reserve(available, amount_sol + fees_sol);
//   auto reservation = co_await std::move(reserving);
//   if (!reservation) co_return reservation.take_error();   // "Insufficient balance: …"
//   ... buy, store the trade ...                            // released with `reservation`
//
// One check at a time: the reservations are summed before the snapshot is
// read, and the next check waits until this one has added its own. A buy
// keeps its reservation until its trade is stored (the snapshot counts it
// from then on); a snapshot read while a trade is being stored may count it
// twice for that moment, which can only refuse, never over-spend.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "core/async_mutex.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::balances {

class BuyReservations;

// The available balance in SOL as the views show it.
using AvailableSol = std::function<core::Task<core::Result<double>>()>;

// Held while a buy opens; gives its amount back when it goes.
class BuyReservation {
public:
    BuyReservation(BuyReservation&& other) noexcept;
    BuyReservation& operator=(BuyReservation&& other) noexcept;
    BuyReservation(const BuyReservation&) = delete;
    BuyReservation& operator=(const BuyReservation&) = delete;
    ~BuyReservation();

private:
    friend class BuyReservations;
    BuyReservation(BuyReservations* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    BuyReservations* owner_;
    std::uint64_t id_;
};

class BuyReservations {
public:
    // Reserves `amount_sol` when it is not above the available balance less
    // what is reserved already. Errors: "Insufficient balance: available {a}
    // SOL, required {r} SOL" (a: what is left to reserve), or the reader's
    // own (a balance that cannot be read allows no buy).
    core::Task<core::Result<BuyReservation>> reserve(AvailableSol available, double amount_sol);
    // The SOL reserved now.
    double reserved() const;

private:
    friend class BuyReservation;
    void release(std::uint64_t id);

    core::AsyncMutex checking_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, double> held_;
    std::uint64_t next_id_ = 0;
};

// The one set of the process, shared by every buyer.
BuyReservations& buy_reservations();

}  // namespace vexarin::balances
