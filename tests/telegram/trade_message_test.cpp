#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/trade_notification.hpp"
#include "telegram/trade_notice.hpp"

namespace vexarin::telegram::test {
namespace {

constexpr const char* kMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

model::GlobalTradeStats four_trades() {
    model::GlobalTradeStats g;
    g.total_trades = 4;
    g.winning_trades = 2;
    g.losing_trades = 2;
    g.win_rate = 50.0;
    g.total_pnl_sol = 0.35;
    g.avg_pnl_sol = 0.0875;
    g.best_trade_pnl = 0.25;
    g.best_trade_pct = 25.0;
    g.worst_trade_pnl = -0.1;
    g.worst_trade_pct = -10.0;
    g.current_balance_sol = 9.75;
    return g;
}

model::TradeNotification win() {
    model::TradeNotification n;
    n.trade_id = "sim-1";
    n.symbol = "PEPE";
    n.name = "Pepe_Coin (v2)";
    n.mint = kMint;
    n.close_reason = "Take Profit";
    n.strategy = "score";
    n.mode = model::TradeMode::simulation;
    n.entry_price = 0.000012345678;
    n.exit_price = 0.000024691356;
    n.sol_invested = 1.0;
    n.sol_received = 1.25;
    n.pnl_sol = 0.25;
    n.pnl_percent = 25.0;
    n.duration_minutes = 42;
    n.global_stats = four_trades();
    return n;
}

// Lines 15 to 30: the same for every golden of this file.
const std::string kStats = R"MSG(
━━━━━━━━━━━━━━━━━━━━
📊 *Global Stats \(Session\)*
━━━━━━━━━━━━━━━━━━━━

📈 *Performance:*
├─ Total Trades: 4
├─ Win Rate: 50\.0% \(2/4\)
├─ Total P\&L: 0\.350000000 SOL
├─ Avg P\&L: 0\.087500000 SOL
└─ Balance: 9\.750000000 SOL

🎯 *Best/Worst:*
├─ Best Trade: \+0\.250000000 SOL \(25\.00%\)
└─ Worst Trade: \-0\.100000000 SOL \(\-10\.00%\)

)MSG";

TEST(TradeMessage, GoldenWin) {
    const std::string expected = R"MSG(✅ *Trade Closed \- PROFIT* 🎮

🪙 *Token:* PEPE \(Pepe\_Coin \(v2\)\)
💰 *P\&L:* 0\.250000000 SOL \(25\.00%\) 📈
📊 *Strategy:* score
⏱️ *Duration:* 42 min
📍 *Reason:* Take Profit
🎮 *Mode:* SIMULATION

💵 *Trade Details:*
├─ Entry: 0\.000012345678 SOL
├─ Exit: 0\.000024691356 SOL
├─ Invested: 1\.000000000 SOL
└─ Received: 1\.250000000 SOL
)MSG" + kStats + R"MSG(🔗 [View on GMGN](https://gmgn\.ai/sol/token/7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr)
)MSG";
    EXPECT_EQ(format_trade_message(win(), "gmgn.ai"), expected);
}

TEST(TradeMessage, GoldenRealLossOfATenthOfASol) {
    model::TradeNotification n = win();
    n.mode = model::TradeMode::real;
    n.close_reason = "Stop Loss (-10%)";
    n.sol_received = 0.9;
    n.pnl_sol = -0.1;
    n.pnl_percent = -10.0;
    n.exit_price = 0.0000111111102;
    n.duration_minutes = 0;
    const std::string expected = R"MSG(❌ *Trade Closed \- LOSS* 💰

🪙 *Token:* PEPE \(Pepe\_Coin \(v2\)\)
💰 *P\&L:* \-0\.100000000 SOL \(\-10\.00%\) 📉
📊 *Strategy:* score
⏱️ *Duration:* 0 min
📍 *Reason:* Stop Loss \(\-10%\)
🎮 *Mode:* REAL

💵 *Trade Details:*
├─ Entry: 0\.000012345678 SOL
├─ Exit: 0\.000011111110 SOL
├─ Invested: 1\.000000000 SOL
└─ Received: 0\.900000000 SOL
)MSG" + kStats + R"MSG(🔗 [View on GMGN](https://gmgn\.ai/sol/token/7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr)
)MSG";
    EXPECT_EQ(format_trade_message(n, "gmgn.ai"), expected);
}

TEST(TradeMessage, GoldenTradeWithoutASellPrice) {
    model::TradeNotification n = win();
    n.symbol = "NOPX";
    n.name = "No Price";
    n.close_reason = "Unknown";
    n.strategy = "Unknown";
    n.entry_price = 0.0;  // a buy price of 0 reads as the zero text too
    n.exit_price = 0.0;
    n.sol_received = 1.0;
    n.pnl_sol = 0.0;
    n.pnl_percent = 0.0;
    n.duration_minutes = 1441;
    const std::string expected = R"MSG(❌ *Trade Closed \- LOSS* 🎮

🪙 *Token:* NOPX \(No Price\)
💰 *P\&L:* 0\.000000000 SOL \(0\.00%\) 📉
📊 *Strategy:* Unknown
⏱️ *Duration:* 1441 min
📍 *Reason:* Unknown
🎮 *Mode:* SIMULATION

💵 *Trade Details:*
├─ Entry: 0\.000000000000 SOL
├─ Exit: 0\.000000000000 SOL
├─ Invested: 1\.000000000 SOL
└─ Received: 1\.000000000 SOL
)MSG" + kStats + R"MSG(🔗 [View on GMGN](https://gmgn\.ai/sol/token/7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr)
)MSG";
    EXPECT_EQ(format_trade_message(n, "gmgn.ai"), expected);
}

// Each figure carries one sign: a "+" before a gain only, a loss its own
// "-", and nothing before zero; prices are SOL per token, never dollars.
TEST(TradeMessage, BestAndWorstTradesAreSignedOnceAndPricesAreInSol) {
    const struct {
        double pnl;
        const char* shown;
    } cases[] = {
        {0.25, "\\+0\\.250000000 SOL"},
        {-0.0224, "\\-0\\.022400000 SOL"},
        {0.0, "0\\.000000000 SOL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pnl);
        model::TradeNotification n = win();
        n.global_stats.best_trade_pnl = c.pnl;
        n.global_stats.worst_trade_pnl = c.pnl;
        const std::string text = format_trade_message(n, "gmgn.ai");
        EXPECT_NE(text.find(std::string("├─ Best Trade: ") + c.shown + " \\("), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("└─ Worst Trade: ") + c.shown + " \\("), std::string::npos) << text;
        EXPECT_EQ(text.find("\\+\\-"), std::string::npos) << text;
        EXPECT_EQ(text.find('$'), std::string::npos) << text;
    }
}

// Line `index` (from 1) of the message.
std::string line_of(const std::string& message, int index) {
    std::size_t start = 0;
    for (int i = 1; i < index; ++i) start = message.find('\n', start) + 1;
    return message.substr(start, message.find('\n', start) - start);
}

TEST(TradeMessage, OnlyARealTradeShowsRealAndItsFirstLineEndsWithTheMoneyBag) {
    struct Case {
        model::TradeMode mode;
        std::string line1_end, line8;
    };
    const std::vector<Case> cases = {
        {model::TradeMode::real, "💰", "🎮 *Mode:* REAL"},
        {model::TradeMode::simulation, "🎮", "🎮 *Mode:* SIMULATION"},
    };
    for (const auto& c : cases) {
        model::TradeNotification n = win();
        n.mode = c.mode;
        const std::string m = format_trade_message(n, "gmgn.ai");
        EXPECT_TRUE(line_of(m, 1).ends_with(c.line1_end)) << model::to_string(c.mode) << ": " << line_of(m, 1);
        EXPECT_EQ(line_of(m, 8), c.line8) << model::to_string(c.mode);
    }
}

TEST(TradeMessage, TheLinkNamesTheSettingsHostAndTheMintOnlyWhenItIsBase58) {
    model::TradeNotification n = win();
    EXPECT_EQ(line_of(format_trade_message(n, "gmgn.example.test"), 31),
              std::string("🔗 [View on GMGN](https://gmgn\\.example\\.test/sol/token/") + kMint + ")");
    for (const char* mint : {"abc)[x](https://evil.test", "0OIl", "", "mint with space"}) {
        n.mint = mint;
        EXPECT_EQ(line_of(format_trade_message(n, "gmgn.ai"), 31), "🔗 [View on GMGN](https://gmgn\\.ai/sol/token/)")
            << mint;
    }
}

TEST(TradeMessage, NamesAndReasonsHoldingMarkdownAreEscaped) {
    model::TradeNotification n = win();
    n.symbol = "*BONK*";
    n.name = "[x](http://y)";
    n.strategy = "rsi_v2.1";
    const std::string m = format_trade_message(n, "gmgn.ai");
    EXPECT_EQ(line_of(m, 3), "🪙 *Token:* \\*BONK\\* \\(\\[x\\]\\(http://y\\)\\)");
    EXPECT_EQ(line_of(m, 5), "📊 *Strategy:* rsi\\_v2\\.1");
}

// The notice of a position that could not be sold, whole: what, why in the
// agent's words and what to do, every outside text escaped for MarkdownV2.
TEST(TradeMessage, GoldenSaleBlocked) {
    const trading::SaleBlockedNotice notice{
        .trade_id = "t_1",
        .mint = "MintA",
        .symbol = "FROG*",
        .reason = "Refused to sign swap transaction: allows a slippage of 101 bps, more than the 100 set",
        .advice = "Raise the slippage setting (1.01 %), or sell elsewhere."};
    EXPECT_EQ(format_sale_blocked_message(notice),
              "⚠️ *Could not sell FROG\\**\n\n"
              "The agent could not sell this position\\.\n"
              "Trade: `t\\_1`\n"
              "Why: Refused to sign swap transaction: allows a slippage of 101 bps, more than the 100 set\n\n"
              "What you can do: Raise the slippage setting \\(1\\.01 %\\), or sell elsewhere\\.\n");
}

}  // namespace
}  // namespace vexarin::telegram::test
