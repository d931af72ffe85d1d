// The mints whose buy is under way in this process: between the check that a
// token has no open trade and the stored trade, a second buy of the same mint
// (another automatic pass, or the user's manual buy) must not send a second
// swap. A buy claims its mint first and holds the claim until its trade is
// stored (or the buy has ended without one); a second claim of the same mint
// meanwhile is refused.
//
//   auto claim = trading::buys_in_flight().try_claim(mint);
//   if (!claim) co_return skipped;   // another buy of the mint is under way
//   ... swap, store ...              // the claim ends with `claim`
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vexarin::trading {

class BuysInFlight;

// Held while one buy of one mint is under way; releases the mint when it goes.
class BuyClaim {
public:
    BuyClaim(BuyClaim&& other) noexcept;
    BuyClaim& operator=(BuyClaim&& other) noexcept;
    BuyClaim(const BuyClaim&) = delete;
    BuyClaim& operator=(const BuyClaim&) = delete;
    ~BuyClaim();

    const std::string& mint() const { return mint_; }

private:
    friend class BuysInFlight;
    BuyClaim(BuysInFlight* owner, std::string mint) : owner_(owner), mint_(std::move(mint)) {}
    BuysInFlight* owner_;
    std::string mint_;
};

class BuysInFlight {
public:
    // Nothing when the mint is claimed already. Never waits.
    std::optional<BuyClaim> try_claim(std::string_view mint);
    bool in_flight(std::string_view mint) const;

private:
    friend class BuyClaim;
    void release(const std::string& mint);

    mutable std::mutex mutex_;
    std::unordered_set<std::string> mints_;
};

// The one set of the process, shared by the automatic and the manual buy.
BuysInFlight& buys_in_flight();

}  // namespace vexarin::trading
