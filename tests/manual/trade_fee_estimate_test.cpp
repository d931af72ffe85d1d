// The fixed-rate fee estimate that sizes a manual trade's ledger lock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "manual/trade_fee_estimate.hpp"

namespace vexarin::manual {
namespace {

// One SOL is 1,000,000,000 lamports. The exchange fee is 30/10,000 of the amount for REAL and
// 25/10,000 otherwise; slippage is 15/10,000 in both modes. The network fee is a flat 10,000 or
// 5,000, still charged when the amount is zero, negative or NaN. For REAL at 1 SOL: 3,000,000 +
// 1,500,000 + 10,000 = 4,510,000.
TEST(TradeFeeEstimate, RatesFollowTheExactModeTextAndFiguresAreFloored) {
    struct Case {
        const char* mode;
        double sol;
        std::uint64_t exchange, slippage, network, total;
    };
    const std::vector<Case> cases = {
        {"REAL", 1.0, 3'000'000, 1'500'000, 10'000, 4'510'000},
        {"SIM", 1.0, 2'500'000, 1'500'000, 5'000, 4'005'000},
        {"real", 1.0, 2'500'000, 1'500'000, 5'000, 4'005'000},  // only "REAL" is real
        {"SIM", 0.0, 0, 0, 5'000, 5'000},
        {"REAL", -2.0, 0, 0, 10'000, 10'000},
        {"SIM", std::nan(""), 0, 0, 5'000, 5'000},
        {"SIM", 0.000001, 2, 1, 5'000, 5'003},  // 1,000 lamports: ⌊2.5⌋ and ⌊1.5⌋
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.sol));
        const core::Json e = trade_fee_estimate(c.mode, c.sol);
        // Lamport figures are answered as decimal texts, SOL figures as numbers: the lamports
        // divided by 1e9.
        EXPECT_EQ(e["exchange_fee_lamports"], std::to_string(c.exchange));
        EXPECT_EQ(e["slippage_lamports"], std::to_string(c.slippage));
        EXPECT_EQ(e["network_fee_lamports"], std::to_string(c.network));
        EXPECT_EQ(e["total_fee_lamports"], std::to_string(c.total));
        EXPECT_DOUBLE_EQ(e["total_fee_sol"].get<double>(), static_cast<double>(c.total) / 1e9);
        EXPECT_DOUBLE_EQ(e["exchange_fee_sol"].get<double>(), static_cast<double>(c.exchange) / 1e9);
        EXPECT_EQ(e["fee_mode"], c.mode);
    }
    EXPECT_DOUBLE_EQ(trade_fee_estimate("REAL", 1.0)["total_fee_sol"].get<double>(), 0.00451);
    EXPECT_DOUBLE_EQ(trade_fee_estimate("SIM", 1.0)["total_fee_sol"].get<double>(), 0.004005);
}

// Casting a double that does not fit a 64-bit integer is undefined in C++, so the limits have to
// be caught before a cast. Too large gives the maximum, negative infinity gives 0.
TEST(TradeFeeEstimate, AmountsBeyondTheLamportRangeSaturateInsteadOfWrapping) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(sol_to_lamports_saturating(1e30), kMax);
    EXPECT_EQ(sol_to_lamports_saturating(std::numeric_limits<double>::infinity()), kMax);
    EXPECT_EQ(sol_to_lamports_saturating(-std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(sol_to_lamports_saturating(1.5), 1'500'000'000u);

    // ⌊25 × max / 10,000⌋ computed without overflowing the product.
    const core::Json e = trade_fee_estimate("SIM", 1e30);
    // The 128-bit product holds max × 25, which 64 bits cannot; dividing by 10,000 brings it back
    // into range. The two fees together are about 0.4% of the maximum, so their sum with 5,000
    // fits 64 bits as well.
    const unsigned __int128 exchange = static_cast<unsigned __int128>(kMax) * 25 / 10'000;
    const unsigned __int128 slippage = static_cast<unsigned __int128>(kMax) * 15 / 10'000;
    EXPECT_EQ(e["exchange_fee_lamports"], std::to_string(static_cast<std::uint64_t>(exchange)));
    EXPECT_EQ(e["slippage_lamports"], std::to_string(static_cast<std::uint64_t>(slippage)));
    EXPECT_EQ(e["total_fee_lamports"], std::to_string(static_cast<std::uint64_t>(exchange + slippage + 5'000)));
}

}  // namespace
}  // namespace vexarin::manual
