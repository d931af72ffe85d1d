// The trades whose tokens are being sold right now, in this process. A sale
// claims its trade before it asks the swap service and lets go once the
// trade's close is written, so that a second sale of the same trade (a
// double click, the command racing a sell engine) sells nothing twice, and
// so that code watching the chain for the wallet's own sales leaves a trade
// alone while its sale is under way. The chain's poll claims a trade for a
// sale sent whose outcome the chain has not told yet, and lets go once the
// chain tells; it claims it again only to book that sale. Whether a sale of
// a trade is being confirmed is answered by sale_confirmation.hpp alone.
//
//   auto claim = swap::claim_sale(trade.id);
//   if (!claim) ...                      // another sale, or a booking, holds it
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexarin::swap {

// Held while a sale of the trade is under way; releases on destruction.
class SaleClaim {
public:
    explicit SaleClaim(std::string trade_id) : trade_id_(std::move(trade_id)) {}
    SaleClaim(SaleClaim&& other) noexcept
        : trade_id_(std::move(other.trade_id_)), held_(std::exchange(other.held_, false)) {}
    SaleClaim& operator=(SaleClaim&&) = delete;
    SaleClaim(const SaleClaim&) = delete;
    SaleClaim& operator=(const SaleClaim&) = delete;
    ~SaleClaim();

    const std::string& trade_id() const { return trade_id_; }

private:
    std::string trade_id_;
    bool held_ = true;
};

// The claim, or nothing when a sale of that trade already holds one.
// `confirming`: the signature of a sale sent that the claim is held for (the
// chain's poll, until the chain tells or to book it); empty for a seller's
// own. Only the log names it.
std::optional<SaleClaim> claim_sale(std::string trade_id, std::string confirming = {});

bool sale_under_way(std::string_view trade_id);

}  // namespace vexarin::swap
