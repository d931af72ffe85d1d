#include "backtest/search_results.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/json.hpp"
#include "core/json_string.hpp"

namespace vexarin::backtest {
namespace {

std::uint64_t hash_of(std::span<const std::uint32_t> tokens) {
    std::uint64_t h = 1469598103934665603ull ^ tokens.size();
    for (const auto t : tokens) h = (h ^ t) * 1099511628211ull;
    return h;
}

}  // namespace

std::uint32_t SearchResults::list_of(std::span<const std::uint32_t> tokens) {
    const std::uint64_t h = hash_of(tokens);
    const auto [from, to] = by_hash_.equal_range(h);
    for (auto it = from; it != to; ++it) {
        const auto& held = lists_[it->second];
        if (std::equal(held.begin(), held.end(), tokens.begin(), tokens.end())) return it->second;
    }
    const auto number = static_cast<std::uint32_t>(lists_.size());
    lists_.emplace_back(tokens.begin(), tokens.end());
    std::uint64_t bytes = 2;
    for (const auto t : tokens) bytes += core::json_string_text(history_->tokens()[t].mint).size() + 1;
    list_text_bytes_.push_back(bytes);
    by_hash_.emplace(h, number);
    return number;
}

void SearchResults::sort_by_total_pnl() {
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
        if (std::isnan(a.figures.total_pnl)) return false;
        if (std::isnan(b.figures.total_pnl)) return true;
        return a.figures.total_pnl > b.figures.total_pnl;
    });
}

BacktestResult SearchResults::result(std::size_t i) const {
    BacktestResult r = rows_[i].figures;
    for (const auto t : lists_[rows_[i].tokens]) r.tokens_traded.push_back(history_->tokens()[t].mint);
    return r;
}

std::string SearchResults::list_text(std::uint32_t list) const {
    std::string text = "[";
    bool first = true;
    for (const auto t : lists_[list]) {
        if (!first) text += ',';
        first = false;
        text += core::json_string_text(history_->tokens()[t].mint);
    }
    text += ']';
    return text;
}

std::string answer_json_text(const SearchResults& results) {
    // Each list's text is written once however many sets share it.
    std::vector<std::string> lists(results.list_count());
    std::vector<char> written(results.list_count(), 0);
    std::uint64_t bytes = 2;
    for (const auto& row : results.rows()) bytes += results.text_bytes(row.tokens) + 1;
    std::string out;
    out.reserve(static_cast<std::size_t>(bytes));
    out += '[';
    bool first = true;
    constexpr std::string_view empty_tail = "[]}";
    for (const auto& row : results.rows()) {
        if (!first) out += ',';
        first = false;
        // The record's own writer for everything but its mints, which it
        // writes last, as an empty array.
        const std::string figures = core::dump_json(core::OrderedJson(row.figures));
        out.append(figures, 0, figures.size() - empty_tail.size());
        if (!written[row.tokens]) {
            lists[row.tokens] = results.list_text(row.tokens);
            written[row.tokens] = 1;
        }
        out += lists[row.tokens];
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace vexarin::backtest
