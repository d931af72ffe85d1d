/*
 * Keeps the SOL that buys hold while they open, as a map from id to amount under mutex_. reserve()
 * and a growing resize() go through checked(), which reads the available balance under checking_
 * and hands that lock back, so the amount is added before another check can read. The
 * BuyReservation returned owns its entry and erases it when destroyed. mutex_ is never held across
 * a co_await, as a balance read that calls reserved() needs it.
 */
#include "balances/buy_reservations.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "balances/ledger_figures.hpp"
#include "core/number_text.hpp"
#include "core/process_state.hpp"

namespace vexarin::balances {
namespace {

// Zero is accepted; a negative, NaN or infinite cost is refused before any balance is read.
std::optional<core::Error> invalid_cost(double cost_sol) {
    if (std::isfinite(cost_sol) && cost_sol >= 0.0) return std::nullopt;
    return core::make_error("Invalid amount: " + core::format_float(cost_sol) + " SOL");
}

}  // namespace

std::optional<std::string> buy_refusal(double available_sol, double cost_sol) {
    // To the lamport: what the balance's arithmetic in SOL leaves below half
    // a lamport is rounding, not money.
    if (cost_sol - available_sol <= 0.5 / LAMPORTS_PER_SOL) return std::nullopt;
    // A NaN on either side fails the comparison above and lands here. The text never shows a
    // negative balance: -0.2 available is written as 0.
    return fmt::format("Insufficient balance: available {} SOL, required {} SOL",
                       core::format_float(std::isnan(available_sol) ? 0.0 : std::max(available_sol, 0.0)),
                       core::format_float(cost_sol));
}

double spendable_sol(double balance, double reserved_sol) {
    const double left = balance - reserved_sol;
    return left > 0.0 ? left : 0.0;
}

// The source loses its owner, so its destructor releases nothing and the entry is erased once, by
// the object that took it over.
BuyReservation::BuyReservation(BuyReservation&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

BuyReservation& BuyReservation::operator=(BuyReservation&& other) noexcept {
    if (this != &other) {
        // The entry held so far is released first; overwriting id_ before that would leave its
        // amount reserved with no object left to erase it.
        if (owner_) owner_->release(id_);
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

BuyReservation::~BuyReservation() {
    if (owner_) owner_->release(id_);
}

double BuyReservation::amount_sol() const { return owner_ ? owner_->held(id_) : 0.0; }

double BuyReservations::reserved() const {
    std::lock_guard lock(mutex_);
    double sum = 0.0;
    for (const auto& [id, amount] : held_) sum += amount;
    return sum;
}


double BuyReservations::held(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(id);
    return it == held_.end() ? 0.0 : it->second;
}

void BuyReservations::release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    held_.erase(id);
}

core::Task<core::Result<core::AsyncMutex::Guard>> BuyReservations::checked(AvailableSol available, double more_sol) {
    if (!available) co_return core::make_error("Balance manager not available");
    // Held until the caller has added what it checked: the next check reads
    // a balance that counts it (the snapshot sums the reservations before
    // the store).
    auto locking = checking_.lock();
    core::AsyncMutex::Guard checking = co_await std::move(locking);
    auto reading = available();
    core::Result<double> balance = co_await std::move(reading);
    if (!balance) co_return balance.take_error();
    if (auto refused = buy_refusal(*balance, more_sol)) co_return core::make_error(std::move(*refused));
    co_return std::move(checking);
}

core::Task<core::Result<BuyReservation>> BuyReservations::reserve(AvailableSol available, double cost_sol) {
    if (auto invalid = invalid_cost(cost_sol)) co_return std::move(*invalid);
    auto checking = checked(std::move(available), cost_sol);
    core::Result<core::AsyncMutex::Guard> checked_guard = co_await std::move(checking);
    if (!checked_guard) co_return checked_guard.take_error();
    // checked_guard is still alive here, so the new amount is in held_ before the next check reads
    // the balance.
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++next_id_;
    held_.emplace(id, cost_sol);
    co_return BuyReservation(this, id);
}

core::Task<core::Status> BuyReservations::resize(BuyReservation& reservation, AvailableSol available,
                                                 double cost_sol) {
    if (auto invalid = invalid_cost(cost_sol)) co_return std::move(*invalid);
    if (reservation.owner_ != this) co_return core::make_error("Reservation not held");
    const std::uint64_t id = reservation.id_;
    std::optional<core::AsyncMutex::Guard> checked_guard;
    // Only growth is checked, and only by the difference: going from 1 to 1.25 SOL asks for 0.25.
    // Shrinking or keeping the amount reads no balance.
    if (const double more = cost_sol - held(id); more > 0.0) {
        // The balance read counts what this reservation holds already.
        auto checking = checked(std::move(available), more);
        core::Result<core::AsyncMutex::Guard> guard = co_await std::move(checking);
        if (!guard) co_return guard.take_error();
        checked_guard.emplace(std::move(guard).value());
    }
    std::lock_guard lock(mutex_);
    // Looked up again because the wait above ran without mutex_; an entry gone by then is not put
    // back.
    if (auto it = held_.find(id); it != held_.end()) it->second = cost_sol;
    co_return core::Status{};
}

BuyReservations& buy_reservations() { return core::state<BuyReservations>(); }

}  // namespace vexarin::balances
