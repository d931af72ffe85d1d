#include "trading/buy_in_flight.hpp"

#include <utility>

#include "core/process_state.hpp"

namespace vexarin::trading {

BuyClaim::BuyClaim(BuyClaim&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), mint_(std::move(other.mint_)) {}

BuyClaim& BuyClaim::operator=(BuyClaim&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->release(mint_);
        owner_ = std::exchange(other.owner_, nullptr);
        mint_ = std::move(other.mint_);
    }
    return *this;
}

BuyClaim::~BuyClaim() {
    if (owner_) owner_->release(mint_);
}

void BuyClaim::commit_sol(double amount_sol) {
    if (owner_) owner_->commit(mint_, amount_sol);
}

std::optional<BuyClaim> BuysInFlight::try_claim(std::string_view mint) {
    std::lock_guard lock(mutex_);
    if (!mints_.try_emplace(std::string(mint), 0.0).second) return std::nullopt;
    return BuyClaim(this, std::string(mint));
}

bool BuysInFlight::in_flight(std::string_view mint) const {
    std::lock_guard lock(mutex_);
    return mints_.contains(std::string(mint));
}

BuysInFlight::Committed BuysInFlight::committed_besides(std::string_view mint) const {
    std::lock_guard lock(mutex_);
    Committed out;
    for (const auto& [claimed, sol] : mints_) {
        if (claimed == mint) continue;
        ++out.count;
        out.sol += sol;
    }
    return out;
}

void BuysInFlight::commit(const std::string& mint, double amount_sol) {
    std::lock_guard lock(mutex_);
    if (auto it = mints_.find(mint); it != mints_.end()) it->second = amount_sol;
}

void BuysInFlight::release(const std::string& mint) {
    std::lock_guard lock(mutex_);
    mints_.erase(mint);
}

BuysInFlight& buys_in_flight() { return core::state<BuysInFlight>(); }

}  // namespace vexarin::trading
