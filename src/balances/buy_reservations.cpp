#include "balances/buy_reservations.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/number_text.hpp"
#include "core/process_state.hpp"

namespace vexarin::balances {

BuyReservation::BuyReservation(BuyReservation&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

BuyReservation& BuyReservation::operator=(BuyReservation&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->release(id_);
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

BuyReservation::~BuyReservation() {
    if (owner_) owner_->release(id_);
}

double BuyReservations::reserved() const {
    std::lock_guard lock(mutex_);
    double sum = 0.0;
    for (const auto& [id, amount] : held_) sum += amount;
    return sum;
}

void BuyReservations::release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    held_.erase(id);
}

core::Task<core::Result<BuyReservation>> BuyReservations::reserve(AvailableSol available, double amount_sol) {
    if (!std::isfinite(amount_sol) || amount_sol < 0.0) {
        co_return core::make_error("Invalid amount: " + core::format_float(amount_sol) + " SOL");
    }
    auto locking = checking_.lock();
    core::AsyncMutex::Guard checking = co_await std::move(locking);
    // Summed before the balance is read: a buy whose trade is stored meanwhile
    // is counted by the snapshot, or still here, or both, never by neither.
    const double reserved_before = reserved();
    if (!available) co_return core::make_error("Balance manager not available");
    auto reading = available();
    core::Result<double> balance = co_await std::move(reading);
    if (!balance) co_return balance.take_error();
    const double left = *balance - reserved_before;
    // NaN on either side is no balance to spend.
    if (!(amount_sol <= left)) {
        co_return core::make_error(fmt::format("Insufficient balance: available {} SOL, required {} SOL",
                                               core::format_float(std::max(left, 0.0)),
                                               core::format_float(amount_sol)));
    }
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++next_id_;
    held_.emplace(id, amount_sol);
    co_return BuyReservation(this, id);
}

BuyReservations& buy_reservations() { return core::state<BuyReservations>(); }

}  // namespace vexarin::balances
