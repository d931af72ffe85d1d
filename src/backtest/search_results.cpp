/*
 * Collects the outcome of a parameter search and counts the exact length of its JSON text as it
 * grows. For each set the caller gets a list from list_of, measures the figures with
 * figures_text_bytes and passes both to add, which stores a row while the total stays within the
 * bound. A row names its token list by number, so the text is only put together in
 * answer_json_text. The lengths counted in list_of and add must match what the writing functions
 * append, byte for byte.
 */
#include "backtest/search_results.hpp"

#include <algorithm>
#include <cmath>

#include "core/json_string.hpp"
#include "core/json_text.hpp"

namespace vexarin::backtest {
namespace {

// Starts from the list's length and folds in each token number, wrapping modulo 2^64. It only
// narrows the search: list_of compares the contents, so a collision costs time and never merges
// two lists.
std::uint64_t hash_of(std::span<const std::uint32_t> tokens) {
    std::uint64_t h = 1469598103934665603ull ^ tokens.size();
    for (const auto t : tokens) h = (h ^ t) * 1099511628211ull;
    return h;
}

}  // namespace

// In the order of the record's fields (records.cpp), as its OrderedJson writes them.
void write_figures_text(std::string& out, const BacktestResult& r) {
    // The object is left open after the "tokens_traded" key; answer_json_text appends the list and
    // the closing brace, and add counts those bytes separately.
    core::JsonTextWriter w(out);
    const StrategyConfig& c = r.config;
    w.raw("{\"config\":{\"entry_score\":");
    w.number(c.entry_score);
    w.raw(",\"bundle_threshold\":");
    w.number(c.bundle_threshold);
    w.raw(",\"bundle_timeframe_ms\":");
    w.number(c.bundle_timeframe_ms);
    w.raw(",\"take_profit_pct\":");
    w.number(c.take_profit_pct);
    w.raw(",\"stop_loss_pct\":");
    w.number(c.stop_loss_pct);
    w.raw(",\"min_liquidity_usd\":");
    w.number(c.min_liquidity_usd);
    w.raw(",\"min_volume_24h\":");
    w.number(c.min_volume_24h);
    w.raw(",\"min_buy_sell_ratio\":");
    w.number(c.min_buy_sell_ratio);
    w.raw(",\"ignore_stop_loss\":");
    w.boolean(c.ignore_stop_loss);
    w.raw(",\"ignore_take_profit\":");
    w.boolean(c.ignore_take_profit);
    w.raw(",\"ignore_trailing_stop\":");
    w.boolean(c.ignore_trailing_stop);
    w.raw("},\"total_trades\":");
    w.number(r.total_trades);
    w.raw(",\"winning_trades\":");
    w.number(r.winning_trades);
    w.raw(",\"losing_trades\":");
    w.number(r.losing_trades);
    w.raw(",\"win_rate\":");
    w.number(r.win_rate);
    w.raw(",\"total_pnl\":");
    w.number(r.total_pnl);
    w.raw(",\"average_pnl\":");
    w.number(r.average_pnl);
    w.raw(",\"max_drawdown\":");
    w.number(r.max_drawdown);
    w.raw(",\"sharpe_ratio\":");
    w.number(r.sharpe_ratio);
    w.raw(",\"profit_factor\":");
    w.number(r.profit_factor);
    w.raw(",\"average_win\":");
    w.number(r.average_win);
    w.raw(",\"average_loss\":");
    w.number(r.average_loss);
    w.raw(",\"largest_win\":");
    w.number(r.largest_win);
    w.raw(",\"largest_loss\":");
    w.number(r.largest_loss);
    w.raw(",\"average_hold_time_ms\":");
    w.number(r.average_hold_time_ms);
    w.raw(",\"tokens_traded\":");
}

std::uint64_t figures_text_bytes(const BacktestResult& figures) {
    // One buffer per thread keeps its capacity from set to set. Writing the real text to measure
    // it keeps the count in step with the output.
    thread_local std::string scratch;
    scratch.clear();
    write_figures_text(scratch, figures);
    return scratch.size();
}

SearchResults::SearchResults(std::shared_ptr<const History> history, std::uint64_t max_answer_bytes)
    : history_(std::move(history)), max_answer_bytes_(max_answer_bytes) {
    // Needs a non-null history. Each mint is turned into JSON text once, at the index of its token
    // number, and the same string serves for measuring and for writing.
    mint_texts_.reserve(history_->tokens().size());
    for (const auto& token : history_->tokens()) mint_texts_.push_back(core::json_string_text(token.mint));
}

SearchResults::List SearchResults::list_of(std::span<const std::uint32_t> tokens) {
    List list;
    // "[" and "]", and a comma between two mints.
    list.text_bytes = 2 + (tokens.empty() ? 0 : tokens.size() - 1);
    // Two tokens whose texts are 46 bytes each give 2 + 1 + 92 = 95.
    for (const auto t : tokens) list.text_bytes += mint_texts_[t].size();
    if (over_bound_) return list;
    const std::uint64_t h = hash_of(tokens);
    const auto [from, to] = by_hash_.equal_range(h);
    for (auto it = from; it != to; ++it) {
        const auto& held = lists_[it->second];
        if (std::equal(held.begin(), held.end(), tokens.begin(), tokens.end())) {
            list.number = it->second;
            return list;
        }
    }
    // A list's number is its position in lists_, so it is taken before the list is appended.
    list.number = static_cast<std::uint32_t>(lists_.size());
    lists_.emplace_back(tokens.begin(), tokens.end());
    by_hash_.emplace(h, list.number);
    return list;
}

// With figures of 500 bytes and a list of 95, the first set brings the count from 2 to 598, and an
// equal second one adds 597 with its comma. Counting comes before the bound is tested, so it goes
// on after the rows are dropped.
void SearchResults::add(const BacktestResult& figures, std::uint64_t figures_bytes, List list) {
    // A comma before every result but the first; "}" after its list.
    answer_bytes_ += (sets_ == 0 ? 0 : 1) + figures_bytes + list.text_bytes + 1;
    ++sets_;
    if (over_bound_) return;
    if (answer_bytes_ > max_answer_bytes_) {
        over_bound_ = true;
        release();
        return;
    }
    rows_.push_back(Row{figures, list.number});
}

void SearchResults::release() {
    // Swapping with an empty temporary gives the memory back at once, where clear() may keep the
    // capacity.
    std::vector<Row>().swap(rows_);
    std::vector<std::vector<std::uint32_t>>().swap(lists_);
    std::unordered_multimap<std::uint64_t, std::uint32_t>().swap(by_hash_);
}

void SearchResults::sort_by_total_pnl() {
    // The list number moves with its row, so lists_ needs no reordering.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        if (std::isnan(a.figures.total_pnl)) return false;
        if (std::isnan(b.figures.total_pnl)) return true;
        return a.figures.total_pnl > b.figures.total_pnl;
    });
}

BacktestResult SearchResults::result(std::size_t i) const {
    // The mints are appended to the copy, which relies on the stored row having an empty
    // tokens_traded.
    BacktestResult r = rows_[i].figures;
    for (const auto t : lists_[rows_[i].tokens]) r.tokens_traded.push_back(history_->tokens()[t].mint);
    return r;
}

void SearchResults::write_list_text(std::string& out, std::uint32_t list) const {
    out += '[';
    bool first = true;
    for (const auto t : lists_[list]) {
        if (!first) out += ',';
        first = false;
        out += mint_texts_[t];
    }
    out += ']';
}

std::string answer_json_text(const SearchResults& results) {
    std::string out;
    out.reserve(static_cast<std::size_t>(results.answer_bytes()));
    out += '[';
    bool first = true;
    for (const auto& row : results.rows()) {
        if (!first) out += ',';
        first = false;
        write_figures_text(out, row.figures);
        results.write_list_text(out, row.tokens);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace vexarin::backtest
