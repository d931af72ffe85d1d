// The board of trades whose sales cannot go: each kind of reason is told once
// per trade, and the row always carries the reason of the latest failure,
// also when it is of a kind told before.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "model/trade_record.hpp"
#include "trades/sale_blocks.hpp"

namespace vexarin::trades::test {
namespace {

using core::ErrorKind;

const SaleBlock kSlippage{.reason = "The route needs more slippage than your setting allows.",
                          .detail = "Refused to sign: a slippage of 300 bps, more than the 100 set"};
const SaleBlock kOrder{.reason = "The swap service refused the sale order.", .detail = "Insufficient liquidity"};
const SaleBlock kSlippageAgain{.reason = "The route needs more slippage than your setting allows.",
                               .detail = "Refused to sign: a slippage of 700 bps, more than the 100 set"};

model::TradeRecord marked(const SaleBlocks& board, const std::string& id) {
    model::TradeRecord trade;
    trade.id = id;
    board.mark(trade);
    return trade;
}

TEST(SaleBlocksTest, AKindToldBeforeIsNotToldAgainButItsFailureBecomesTheRows) {
    SaleBlocks board;
    struct Step {
        ErrorKind kind;
        SaleBlock block;
        bool told;
    };
    const std::vector<Step> steps{
        {ErrorKind::slippage_above_setting, kSlippage, true},
        {ErrorKind::order_refused, kOrder, true},
        {ErrorKind::order_refused, kOrder, false},
        {ErrorKind::slippage_above_setting, kSlippageAgain, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(board.note("t1", steps[i].kind, steps[i].block), steps[i].told);
        EXPECT_EQ(board.block_of("t1"), steps[i].block);
        // The row, alone (a trade-update) or in a list (the open trades).
        const model::TradeRecord one = marked(board, "t1");
        EXPECT_EQ(one.sale_blocked, steps[i].block.reason);
        EXPECT_EQ(one.sale_blocked_detail, steps[i].block.detail);
        std::vector<model::TradeRecord> list(2);
        list[0].id = "t2";
        list[1].id = "t1";
        board.mark(list);
        EXPECT_EQ(list[0].sale_blocked, std::nullopt);
        EXPECT_EQ(list[1].sale_blocked, steps[i].block.reason);
        EXPECT_EQ(list[1].sale_blocked_detail, steps[i].block.detail);
    }

    // The sale went: the mark and the memory go, so the next failure is told.
    EXPECT_TRUE(board.clear("t1"));
    EXPECT_EQ(board.block_of("t1"), std::nullopt);
    EXPECT_EQ(marked(board, "t1").sale_blocked, std::nullopt);
    EXPECT_TRUE(board.note("t1", ErrorKind::slippage_above_setting, kSlippage));
}

}  // namespace
}  // namespace vexarin::trades::test
