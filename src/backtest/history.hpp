// The stored feed trades as the back-tester replays them: grouped by token
// once per load, tokens in mint order, each token's trades in time order.
// A row keeps only what a simulation reads, and the trader as a number (its
// order of first sight within the token), so a million rows fit in tens of
// megabytes and a bundle's wallets compare as integers.
//
//   HistoryBuilder builder;
//   for (const auto& cells : rows_in_mint_then_time_order) builder.add(cells);
//   History history = std::move(builder).finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/backtest_reads.hpp"

namespace vexarin::backtest {

// The simulator tells exactly "buy" and "sell" apart; any other side is other.
enum class Side : std::uint8_t { other, buy, sell };

struct HistoryTrade {
    double sol_amount = 0.0;
    double v_sol_in_bonding_curve = 0.0;
    double price = 0.0;
    double market_cap_sol = 0.0;
    std::int64_t timestamp = 0;
    double score = 0.0;  // meaningful only when has_score
    std::uint32_t trader = 0;
    Side side = Side::other;
    bool has_score = false;
};

// One token's trades and the sums its eligibility test reads, taken once at
// load in trade order.
struct TokenHistory {
    std::string mint;
    std::span<const HistoryTrade> trades;
    std::uint32_t traders = 0;  // distinct traders among them
    double volume = 0.0;        // summed sol_amount of every trade
    double buy_volume = 0.0;    // of the "buy" trades
    double sell_volume = 0.0;   // of the "sell" trades
};

class History {
public:
    History() = default;
    History(History&&) noexcept = default;
    History& operator=(History&&) noexcept = default;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // In mint order.
    const std::vector<TokenHistory>& tokens() const { return tokens_; }
    std::size_t size() const { return trades_.size(); }
    // Every token's trades one after another, in the tokens' order.
    std::span<const HistoryTrade> trades() const { return trades_; }

private:
    friend class HistoryBuilder;
    std::vector<HistoryTrade> trades_;
    std::vector<TokenHistory> tokens_;
};

// Takes rows ordered by mint, then time (the order of the database read);
// a row whose mint differs from the one before starts a new token.
class HistoryBuilder {
public:
    void add(const database::FeedTradeCells& cells);
    History finish() &&;

private:
    struct Open {
        std::string mint;
        std::size_t begin = 0;
        double volume = 0.0, buy_volume = 0.0, sell_volume = 0.0;
    };
    void close_token();

    History history_;
    bool open_ = false;
    Open current_;
    std::unordered_map<std::string, std::uint32_t> traders_;  // of the current token
};

// A history of rows given in any order: sorted by mint, then time (stable, so
// equal times keep their given order). For tests and benchmarks.
History history_of(std::vector<database::FeedTradeCells> rows);

}  // namespace vexarin::backtest
