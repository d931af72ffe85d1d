// What the realtime balance snapshot takes from the balance ledger: the fees
// it has booked and the SOL it holds locked for buys that are not on chain
// yet. The ledger lives beside this folder's snapshot code and is plugged in
// by app/; without one both amounts are 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::balances {

struct LedgerAmounts {
    std::uint64_t fees_lamports = 0;
    std::uint64_t locked_lamports = 0;
};

class LedgerFigures {
public:
    virtual ~LedgerFigures() = default;
    // A failure counts as 0 for both amounts.
    virtual core::Task<core::Result<LedgerAmounts>> amounts() = 0;
};

// A ledger amount as the ledger writes it (decimal lamports, an optional
// leading '+'); 0 for any other text.
std::uint64_t lamports_from_text(std::string_view text);

inline constexpr double LAMPORTS_PER_SOL = 1'000'000'000.0;

}  // namespace vexarin::balances
