// A search's results as the page receives them, without a copy of every
// traded mint in every set: the sets that trade the same tokens share one
// list of token numbers (positions in the history's mint order), and the
// answer's text is written straight from those lists, the same text as the
// document of BacktestResult records would give, in a fraction of its memory.
//
//   SearchResults results(history);
//   results.add(figures, results.list_of(traded_token_numbers));
//   std::string text = answer_json_text(results);   // [{"config":…,"tokens_traded":["…"]},…]
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "backtest/history.hpp"
#include "backtest/records.hpp"

namespace vexarin::backtest {

// The answer a search may build: at most this many bytes of JSON text. A
// grid whose results would pass it is refused while it is walked, before its
// answer could take the agent's memory.
inline constexpr std::uint64_t MAX_ANSWER_BYTES = 320ull << 20;

// The most text one result takes besides its mints: keys, eleven settings
// and thirteen figures written at their longest.
inline constexpr std::uint64_t RESULT_TEXT_BYTES = 1'024;

class SearchResults {
public:
    struct Row {
        BacktestResult figures;  // tokens_traded left empty
        std::uint32_t tokens = 0;  // its list
    };

    SearchResults() = default;
    explicit SearchResults(std::shared_ptr<const History> history) : history_(std::move(history)) {}

    // The number of an identical list already held, else of this one added.
    std::uint32_t list_of(std::span<const std::uint32_t> tokens);
    // The answer text of one result with this list, at most.
    std::uint64_t text_bytes(std::uint32_t list) const { return RESULT_TEXT_BYTES + list_text_bytes_[list]; }

    void add(BacktestResult figures, std::uint32_t list) { rows_.push_back(Row{std::move(figures), list}); }
    void reserve(std::size_t n) { rows_.reserve(n); }

    // Highest total_pnl first; equal figures keep their order; NaN last.
    void sort_by_total_pnl();

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t list_count() const { return lists_.size(); }
    const History* history() const { return history_.get(); }
    // Result i with its mints.
    BacktestResult result(std::size_t i) const;
    // The mints of list `list`, as JSON array text.
    std::string list_text(std::uint32_t list) const;

private:
    std::shared_ptr<const History> history_;
    std::vector<std::vector<std::uint32_t>> lists_;
    std::vector<std::uint64_t> list_text_bytes_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_hash_;
    std::vector<Row> rows_;
};

// The answer of run_optimization and run_quick_optimization: exactly the text
// of dump_json(OrderedJson(results as BacktestResult records)). The command
// router finds it by the type (shell/command_binding.hpp).
std::string answer_json_text(const SearchResults& results);

}  // namespace vexarin::backtest
