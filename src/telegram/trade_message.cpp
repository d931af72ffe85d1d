/*
 * Builds the MarkdownV2 text sent for a closed trade, line by line, each ended by a line feed. The
 * number helpers return text that is already escaped, so format_trade_message escapes only the
 * strings it takes from the notice and writes the backslashes of its fixed text by hand. Nothing
 * is stored or sent here; the text goes back to the caller.
 */
#include <string>

#include "core/number_text.hpp"
#include "model/trade_state.hpp"
#include "telegram/trade_notice.hpp"

namespace vexarin::telegram {
namespace {

constexpr std::string_view BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view ZERO_PRICE = "0.000000000000";

// MarkdownV2 reserves the point and the minus sign, so a figure is escaped as a whole after it has
// been formatted.
std::string f(double value, int decimals) { return escape_markdown(core::format_fixed(value, decimals)); }

// A price: 12 decimals when above zero, otherwise (none, zero, negative, NaN) the zero text.
std::string price(double value) {
    // A comparison with NaN is false, so testing for "above zero" sends NaN to the zero text as
    // well. That text holds a point, so both branches need the escaping.
    return escape_markdown(value > 0.0 ? core::format_fixed(value, 12) : std::string(ZERO_PRICE));
}

// A figure that may go either way: its own sign, a "+" before a gain only.
std::string signed_figure(double value, int decimals) { return (value > 0.0 ? "\\+" : "") + f(value, decimals); }

std::string integer(std::int64_t value) { return escape_markdown(std::to_string(value)); }

std::string rule() {
    std::string out;
    for (int i = 0; i < 20; ++i) out += "━";
    return out;
}

}  // namespace

bool is_base58_text(std::string_view text) {
    // The empty text needs its own test: the search below finds no foreign letter in it and would
    // accept it.
    if (text.empty() || text.size() > 64) return false;
    return text.find_first_not_of(BASE58_ALPHABET) == std::string_view::npos;
}

std::string format_trade_message(const model::TradeNotification& n, std::string_view token_page_host) {
    // A result of exactly zero counts as a loss: the cross, LOSS and the falling chart.
    const bool win = n.pnl_sol > 0.0;
    const bool real = n.mode == model::TradeMode::real;
    const model::GlobalTradeStats& g = n.global_stats;

    std::string host;
    for (char c : token_page_host) {
        // Only a point gains a backslash, so a.b becomes a\.b; the rest of the host is copied as
        // it is.
        if (c == '.') host += '\\';
        host += c;
    }

    std::string m;
    auto line = [&m](const std::string& text) {
        m += text;
        m += '\n';
    };
    line(std::string(win ? "✅" : "❌") + " *Trade Closed \\- " + (win ? "PROFIT" : "LOSS") + "* " +
         std::string(real ? REAL_MODE_MARK : "🎮"));
    line("");
    line("🪙 *Token:* " + escape_markdown(n.symbol) + " \\(" + escape_markdown(n.name) + "\\)");
    line("💰 *P\\&L:* " + f(n.pnl_sol, 9) + " SOL \\(" + f(n.pnl_percent, 2) + "%\\) " + (win ? "📈" : "📉"));
    line("📊 *Strategy:* " + escape_markdown(n.strategy));
    line("⏱️ *Duration:* " + std::to_string(n.duration_minutes) + " min");
    line("📍 *Reason:* " + escape_markdown(n.close_reason));
    line(std::string("🎮 *Mode:* ") + (real ? "REAL" : "SIMULATION"));
    line("");
    line("💵 *Trade Details:*");
    // Token prices in SOL, as the trade paid and sold them.
    line("├─ Entry: " + price(n.entry_price) + " SOL");
    line("├─ Exit: " + price(n.exit_price) + " SOL");
    line("├─ Invested: " + f(n.sol_invested, 9) + " SOL");
    line("└─ Received: " + f(n.sol_received, 9) + " SOL");
    line("");
    line(rule());
    line("📊 *Global Stats \\(Session\\)*");
    line(rule());
    line("");
    line("📈 *Performance:*");
    line("├─ Total Trades: " + integer(g.total_trades));
    line("├─ Win Rate: " + f(g.win_rate, 1) + "% \\(" + integer(g.winning_trades) + "/" + integer(g.total_trades) +
         "\\)");
    line("├─ Total P\\&L: " + f(g.total_pnl_sol, 9) + " SOL");
    line("├─ Avg P\\&L: " + f(g.avg_pnl_sol, 9) + " SOL");
    line("└─ Balance: " + f(g.current_balance_sol, 9) + " SOL");
    line("");
    line("🎯 *Best/Worst:*");
    // The plus is written already escaped because f escapes only its own text: a gain of 0.5 shows
    // as \+0\.500000000. The percentage gets no plus.
    line("├─ Best Trade: " + signed_figure(g.best_trade_pnl, 9) + " SOL \\(" + f(g.best_trade_pct, 2) + "%\\)");
    line("└─ Worst Trade: " + signed_figure(g.worst_trade_pnl, 9) + " SOL \\(" + f(g.worst_trade_pct, 2) + "%\\)");
    line("");
    // A mint that fails the check is left out and the link ends after "/token/", so a stray ")" in
    // it cannot close the link early. One that passes holds only letters and digits, which need no
    // escaping.
    line("🔗 [View on GMGN](https://" + host + "/sol/token/" + (is_base58_text(n.mint) ? n.mint : std::string()) +
         ")");
    return m;
}

}  // namespace vexarin::telegram
