// What a buy may spend, and what it holds while it opens: one procedure for
// the automatic buy, the manual open and the buy scan's balance check, in
// both modes.
//
// What a buy may spend is the available balance every view shows: the
// realtime balance snapshot's (trade_hooks.hpp's get_available_balance),
// which is its balance (simulation: the total less the open trades' SOL;
// real: the chain's) less what the buys under way hold here (spendable_sol).
// A buy reserves its cost, its amount and every fee its booking books,
// against that balance, in one step with every other buyer's check:
//
//   auto reserving = balances::buy_reservations().reserve(available, cost_sol);
//   auto reservation = co_await std::move(reserving);
//   if (!reservation) co_return reservation.take_error();   // "Insufficient balance: …"
//   ... buy, store the trade ...                            // released with `reservation`
//
// One check at a time: the next check waits until this one has added its
// own, and the snapshot sums the reservations before it reads the store. A
// buy keeps its reservation until its trade is stored (the snapshot counts
// it from then on) or its swap is resolved; a snapshot read while a trade is
// being stored may count it twice for that moment, which can only refuse,
// never over-spend. A buy whose booked figures are known only after its
// swap (a simulation's fee) resizes its reservation to them before it is
// stored (resize()), checked the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::balances {

class BuyReservations;

// The available balance in SOL as the views show it (less every reservation).
using AvailableSol = std::function<core::Task<core::Result<double>>()>;

// Held while a buy opens; gives its amount back when it goes.
class BuyReservation {
public:
    BuyReservation(BuyReservation&& other) noexcept;
    BuyReservation& operator=(BuyReservation&& other) noexcept;
    BuyReservation(const BuyReservation&) = delete;
    BuyReservation& operator=(const BuyReservation&) = delete;
    ~BuyReservation();

    // The SOL it holds (0 once moved from).
    double amount_sol() const;

private:
    friend class BuyReservations;
    BuyReservation(BuyReservations* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    BuyReservations* owner_;
    std::uint64_t id_;
};

// The refusal of a buy of `cost_sol` when `available_sol` does not hold it to
// the lamport (less than half a lamport over is rounding): "Insufficient
// balance: available {a} SOL, required {r} SOL" (a: the available balance, 0
// at least); nothing when it fits. NaN on either side is no balance to spend.
std::optional<std::string> buy_refusal(double available_sol, double cost_sol);

// What a buy may spend of `balance` (a snapshot's balance before the buys
// under way) when they hold `reserved_sol`: the difference, 0 at least (NaN
// gives 0 as well).
double spendable_sol(double balance, double reserved_sol);

class BuyReservations {
public:
    // Reserves `cost_sol` when the available balance holds it (buy_refusal).
    // Errors: "Invalid amount: {x} SOL", buy_refusal's, or the reader's own
    // (a balance that cannot be read allows no buy).
    core::Task<core::Result<BuyReservation>> reserve(AvailableSol available, double cost_sol);
    // The reservation made `cost_sol`: a smaller one at once, a larger one
    // when the available balance holds the difference (checked as reserve()
    // checks; refused, it keeps what it held). Errors as reserve()'s.
    core::Task<core::Status> resize(BuyReservation& held, AvailableSol available, double cost_sol);
    // The SOL reserved now.
    double reserved() const;

private:
    friend class BuyReservation;
    // The check's lock, once the available balance read holds `more_sol`.
    core::Task<core::Result<core::AsyncMutex::Guard>> checked(AvailableSol available, double more_sol);
    void release(std::uint64_t id);
    double held(std::uint64_t id) const;

    core::AsyncMutex checking_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, double> held_;
    std::uint64_t next_id_ = 0;
};

// The one set of the process, shared by every buyer.
BuyReservations& buy_reservations();

}  // namespace vexarin::balances
