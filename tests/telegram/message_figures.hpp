// The figures of a closed trade's Telegram message read back as numbers, and
// the same figures as the agent counts them over the trades table (every
// closed trade of the mode on its net P&L, after every fee booked; above 0 a
// win, below 0 a loss), for the suites that check one against the other.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexarin::telegram::test {

// The message without its MarkdownV2 escapes.
inline std::string plain_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\\') out += c;
    }
    return out;
}

// The number that follows `label` in the plain message; nothing when the
// label is missing or no number follows it.
inline std::optional<double> number_after(const std::string& plain, std::string_view label) {
    const auto at = plain.find(label);
    if (at == std::string::npos) return std::nullopt;
    const std::string rest = plain.substr(at + label.size());
    try {
        std::size_t used = 0;
        const double value = std::stod(rest, &used);
        if (used == 0) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct MessageFigures {
    double pnl = 0.0;       // the trade's
    double received = 0.0;  // the trade's
    double win_rate = 0.0;
    double wins = 0.0;      // "(wins/total)"
    double total = 0.0;
    double total_pnl = 0.0;
    double avg_pnl = 0.0;
    double balance = 0.0;
    double best = 0.0;
    double worst = 0.0;
};

inline MessageFigures message_figures(std::string_view text) {
    const std::string plain = plain_text(text);
    auto read = [&](std::string_view label) {
        const auto value = number_after(plain, label);
        EXPECT_TRUE(value.has_value()) << "no number after \"" << label << "\" in:\n" << plain;
        return value.value_or(-1e300);
    };
    MessageFigures f;
    f.pnl = read("*P&L:* ");
    f.received = read("└─ Received: ");
    f.win_rate = read("├─ Win Rate: ");
    const auto open = plain.find("% (", plain.find("├─ Win Rate: "));
    EXPECT_NE(open, std::string::npos) << plain;
    if (open != std::string::npos) {
        f.wins = number_after(plain.substr(open), "% (").value_or(-1);
        f.total = number_after(plain.substr(plain.find('/', open)), "/").value_or(-1);
    }
    f.total_pnl = read("├─ Total P&L: ");
    f.avg_pnl = read("├─ Avg P&L: ");
    f.balance = read("└─ Balance: ");
    f.best = read("├─ Best Trade: +");
    f.worst = read("└─ Worst Trade: ");
    return f;
}

// The agent's figures of the closed trades of `mode`, from the table.
struct TableFigures {
    std::int64_t closed = 0;
    std::int64_t wins = 0;
    std::int64_t losses = 0;
    double net = 0.0;
    double best = 0.0;
    double worst = 0.0;
};

inline TableFigures closed_figures(SQLite::Database& db, const std::string& mode) {
    TableFigures t;
    SQLite::Statement q(db, "SELECT net_pnl FROM trades WHERE status = 'closed' AND mode = ?1");
    q.bind(1, mode);
    while (q.executeStep()) {
        const double net = q.getColumn(0).getDouble();
        t.best = t.closed == 0 ? net : std::max(t.best, net);
        t.worst = t.closed == 0 ? net : std::min(t.worst, net);
        ++t.closed;
        t.net += net;
        if (net > 0.0) ++t.wins;
        if (net < 0.0) ++t.losses;
    }
    return t;
}

// A stored trade's net P&L and amount.
inline std::pair<double, double> net_and_amount(SQLite::Database& db, const std::string& trade_id) {
    SQLite::Statement q(db, "SELECT net_pnl, amount_sol FROM trades WHERE id = ?1");
    q.bind(1, trade_id);
    EXPECT_TRUE(q.executeStep()) << trade_id;
    return {q.getColumn(0).getDouble(), q.getColumn(1).getDouble()};
}

// The message's figures are the table's, to what its nine decimals show.
inline void expect_table_figures(const MessageFigures& m, const TableFigures& t) {
    constexpr double kShown = 1e-9;
    EXPECT_NEAR(m.total_pnl, t.net, kShown);
    EXPECT_EQ(m.wins, static_cast<double>(t.wins));
    EXPECT_EQ(m.total, static_cast<double>(t.closed));
    EXPECT_NEAR(m.win_rate, t.closed > 0 ? static_cast<double>(t.wins) / static_cast<double>(t.closed) * 100.0 : 0.0,
                0.05);
    EXPECT_NEAR(m.avg_pnl, t.closed > 0 ? t.net / static_cast<double>(t.closed) : 0.0, kShown);
    EXPECT_NEAR(m.best, t.best, kShown);
    EXPECT_NEAR(m.worst, t.worst, kShown);
}

}  // namespace vexarin::telegram::test
