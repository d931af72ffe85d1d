/*
 * Packs trade rows into one flat list with a summary per token, each token holding a span of that
 * list. Rows must reach add with each mint's rows together: a change of mint closes the open
 * token, and finish closes the last one and only then sets the spans. history_of sorts loose rows
 * into that order first.
 */
#include "backtest/history.hpp"

#include <algorithm>
#include <utility>

namespace vexarin::backtest {

// A mint that comes back after another would open a second token of the same name.
void HistoryBuilder::add(const database::FeedTradeCells& cells) {
    if (!open_ || cells.mint != current_.mint) {
        if (open_) close_token();
        open_ = true;
        current_ = Open{std::string(cells.mint), history_.trades_.size()};
        traders_.clear();
    }
    HistoryTrade t;
    t.sol_amount = cells.sol_amount;
    t.v_sol_in_bonding_curve = cells.v_sol_in_bonding_curve;
    t.price = cells.price;
    t.market_cap_sol = cells.market_cap_sol;
    t.timestamp = cells.timestamp;
    t.has_score = cells.comprehensive_score.has_value();
    t.score = cells.comprehensive_score.value_or(0.0);
    t.side = cells.tx_type == "buy" ? Side::buy : cells.tx_type == "sell" ? Side::sell : Side::other;
    // The map's size is read before the insertion, so traders are numbered from 0 in order of
    // first appearance within the token: A, B, A gives 0, 1, 0.
    const auto [it, fresh] =
        traders_.try_emplace(std::string(cells.trader_public_key), static_cast<std::uint32_t>(traders_.size()));
    t.trader = it->second;
    // Summed in trade order, as the eligibility test adds them.
    current_.volume += t.sol_amount;
    // A trade of another type counts in the total volume but on neither side.
    if (t.side == Side::buy) current_.buy_volume += t.sol_amount;
    if (t.side == Side::sell) current_.sell_volume += t.sol_amount;
    history_.trades_.push_back(t);
}

// Until finish runs, the span carries a count and a null pointer, so its trades must not be read.
void HistoryBuilder::close_token() {
    TokenHistory token;
    token.mint = std::move(current_.mint);
    // The span is set in finish(): the trade list may still grow and move.
    token.trades = std::span<const HistoryTrade>(static_cast<const HistoryTrade*>(nullptr),
                                                 history_.trades_.size() - current_.begin);
    token.traders = static_cast<std::uint32_t>(traders_.size());
    token.volume = current_.volume;
    token.buy_volume = current_.buy_volume;
    token.sell_volume = current_.sell_volume;
    history_.tokens_.push_back(std::move(token));
}

History HistoryBuilder::finish() && {
    if (open_) close_token();
    open_ = false;
    traders_.clear();
    history_.trades_.shrink_to_fit();
    std::size_t begin = 0;
    // Tokens lie in the list without gaps, so a running sum finds each start: counts of 3 and 2
    // begin at 0 and 3. This comes after shrink_to_fit, which may move the list.
    for (auto& token : history_.tokens_) {
        const std::size_t count = token.trades.size();
        token.trades = std::span<const HistoryTrade>(history_.trades_.data() + begin, count);
        begin += count;
    }
    // Moving a vector keeps its buffer, so the spans still point at the trades.
    return std::move(history_);
}

History history_of(std::vector<database::FeedTradeCells> rows) {
    // The stable sort leaves trades of equal time in the order they were given.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.mint != b.mint) return a.mint < b.mint;
        return a.timestamp < b.timestamp;
    });
    HistoryBuilder builder;
    for (const auto& row : rows) builder.add(row);
    return std::move(builder).finish();
}

}  // namespace vexarin::backtest
