// A search's results as the page receives them, kept compact while the grid
// is walked: each set's figures as plain numbers, and the tokens it traded as
// one list of token numbers (positions in the history's mint order) shared by
// every set that trades the same tokens. The exact size of the answer's text
// is counted as sets are added; once it passes the bound, what was kept is
// released and only the count goes on, so a walk ends knowing exactly how
// large a refused answer would have been, in the memory of the bound at most.
// An answer within the bound is written straight from the lists into one
// string of its exact size: the same text as the document of BacktestResult
// records would give, in a fraction of its memory.
//
//   SearchResults results(history, max_answer_bytes);
//   const auto list = results.list_of(traded_token_numbers);
//   results.add(figures, figures_text_bytes(figures), list);
//   if (results.over_bound()) { ... results.answer_bytes() ... }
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

// The answer a search may give: at most this many bytes of JSON text. A grid
// whose answer would pass it is refused with the answer's size.
inline constexpr std::uint64_t MAX_ANSWER_BYTES = 320ull << 20;

// The text of a result up to its token list: {"config":{…},…,"tokens_traded":
void write_figures_text(std::string& out, const BacktestResult& figures);
// Its length, exactly.
std::uint64_t figures_text_bytes(const BacktestResult& figures);

class SearchResults {
public:
    struct Row {
        BacktestResult figures;    // tokens_traded left empty
        std::uint32_t tokens = 0;  // its list
    };
    // A list of traded tokens: its number among those kept (0 once past the
    // bound) and the length of its text.
    struct List {
        std::uint32_t number = 0;
        std::uint64_t text_bytes = 2;
    };

    SearchResults() = default;
    explicit SearchResults(std::shared_ptr<const History> history, std::uint64_t max_answer_bytes = MAX_ANSWER_BYTES);

    // An identical list already kept, else this one, kept while within the bound.
    List list_of(std::span<const std::uint32_t> tokens);
    // One set: its figures, the length of their text (figures_text_bytes) and its list.
    void add(const BacktestResult& figures, std::uint64_t figures_bytes, List list);
    void reserve(std::size_t n) { rows_.reserve(n); }

    // The answer's text would pass the bound: nothing is kept any more.
    bool over_bound() const { return over_bound_; }
    // The exact length of the answer's text over every set added.
    std::uint64_t answer_bytes() const { return answer_bytes_; }
    std::uint64_t max_answer_bytes() const { return max_answer_bytes_; }
    // Sets added, kept or not.
    std::uint64_t sets() const { return sets_; }

    // Highest total_pnl first; equal figures keep their order; NaN last.
    void sort_by_total_pnl();

    // The sets kept.
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t list_count() const { return lists_.size(); }
    const History* history() const { return history_.get(); }
    // Result i with its mints.
    BacktestResult result(std::size_t i) const;
    // Appends the mints of list `list`, as JSON array text.
    void write_list_text(std::string& out, std::uint32_t list) const;

private:
    void release();

    std::shared_ptr<const History> history_;
    std::uint64_t max_answer_bytes_ = MAX_ANSWER_BYTES;
    std::vector<std::string> mint_texts_;  // per token, as JSON string text
    std::vector<std::vector<std::uint32_t>> lists_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_hash_;
    std::vector<Row> rows_;
    std::uint64_t answer_bytes_ = 2;  // "[]"
    std::uint64_t sets_ = 0;
    bool over_bound_ = false;
};

// The answer of run_optimization and run_quick_optimization: exactly the text
// of dump_json(OrderedJson(results as BacktestResult records)), written into
// one string of that length. The command router finds it by the type
// (shell/command_binding.hpp). Only for results within their bound.
std::string answer_json_text(const SearchResults& results);

}  // namespace vexarin::backtest
