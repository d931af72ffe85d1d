// The mints whose buy is under way in this process: between the check that a
// token has no open trade and the stored trade, a second buy of the same mint
// (another automatic pass, or the user's manual buy) must not send a second
// swap. A buy claims its mint first and holds the claim until its trade is
// stored (or the buy has ended without one); a second claim of the same mint
// meanwhile is refused. The buy engine hands a buy off to a task of its own
// and scans on, so a claim also says what the buy commits (its SOL): the
// engine's limits count the buys under way beside the stored trades.
//
//   auto claim = trading::buys_in_flight().try_claim(mint);
//   if (!claim) co_return skipped;   // another buy of the mint is under way
//   ... swap, store ...              // the claim ends with `claim`
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // The SOL this buy spends, counted by committed_besides.
    void commit_sol(double amount_sol);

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

    // The buys under way other than `mint`'s: how many, and the SOL they
    // committed. A buy whose trade is stored counts until it lets go of its
    // claim: a limit may refuse a moment longer, never let one more through.
    struct Committed {
        std::size_t count = 0;
        double sol = 0.0;
    };
    Committed committed_besides(std::string_view mint) const;

private:
    friend class BuyClaim;
    void release(const std::string& mint);
    void commit(const std::string& mint, double amount_sol);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, double> mints_;  // mint → SOL committed
};

// The one set of the process, shared by the automatic and the manual buy.
BuysInFlight& buys_in_flight();

}  // namespace vexarin::trading
