/*
 * Turns a list of trades into the compact rows the stages read and supplies the figures over them.
 * fill_trade_rows numbers kinds and traders, copies each text once and drops the figures of the
 * earlier list. The figures then come from a tally handed to set_figures, or are built from the
 * rows on the first read and kept until forget_figures.
 */
#include "cache/trade_rows.hpp"

#include <cmath>
#include <functional>

#include "core/dense_index.hpp"
#include "core/text.hpp"

namespace vexarin::cache {

// An exact match also sets the any-case bit: "buy" gives 5, "BUY" gives 4, and an unlisted kind
// gives 0.
std::uint8_t kind_flags(std::string_view kind) {
    std::uint8_t flags = 0;
    if (kind == "buy") flags |= kExactBuy;
    if (kind == "sell") flags |= kExactSell;
    if (core::equals_ignoring_ascii_case(kind, "buy")) flags |= kAnyBuy;
    if (core::equals_ignoring_ascii_case(kind, "sell")) flags |= kAnySell;
    if (core::equals_ignoring_ascii_case(kind, "create")) flags |= kAnyCreate;
    return flags;
}

const TallyFigures& TradeRows::figures() const {
    ensure_figures();
    return figures_;
}

const std::vector<double>& TradeRows::positive_balances() const {
    ensure_figures();
    return positive_balances_;
}

// The tally must cover exactly the trades in rows, since ensure_figures will no longer count them.
void TradeRows::set_figures(const TradeTally& tally) {
    figures_ = tally.figures();
    tally.positive_balances(positive_balances_);
    figures_known_ = true;
}

// The same tally a window keeps, fed from the oldest trade to the newest.
void TradeRows::ensure_figures() const {
    if (figures_known_) return;
    thread_local TradeTally tally;
    tally.clear();
    // Rows are newest first, so the index runs down: creations and wash pairs depend on trades
    // arriving in time order.
    for (std::size_t i = rows.size(); i-- > 0;) {
        const TradeRow& r = rows[i];
        tally.append(TallyTrade{.timestamp_ms = r.timestamp_ms,
                                .trader = traders.of_trade[i],
                                .flags = r.flags,
                                .token_amount = r.token_amount,
                                .sol_amount = r.sol_amount,
                                .price = r.price});
    }
    figures_ = tally.figures();
    tally.positive_balances(positive_balances_);
    figures_known_ = true;
}

void fill_trade_rows(std::span<const model::RawTransaction> newest_first, TradeRows& out) {
    thread_local core::DenseIndex<std::string_view, std::hash<std::string_view>> kinds;
    thread_local std::vector<std::uint8_t> flags_of_kind;
    kinds.start_over();
    flags_of_kind.clear();
    number_traders(newest_first, out.traders);
    out.forget_figures();
    out.candles_known = false;
    out.clear_texts();
    out.rows.resize(newest_first.size());
    std::uint32_t next_trader = 0;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        const model::RawTransaction& t = newest_first[i];
        const std::uint32_t kind = kinds.index_of(t.tx_type);
        // A kind seen for the first time gets the next free number. Kinds buy, sell, buy get 0, 1,
        // 0, and flags are worked out twice.
        if (kind == flags_of_kind.size()) {
            flags_of_kind.push_back(kind_flags(t.tx_type));
            out.set_kind_count(flags_of_kind.size());
            out.set_kind(kind, t.tx_type);
        }
        // Trader numbers follow first sight, so of_trade 0, 1, 0, 2 adds texts at rows 0, 1 and 3.
        if (out.traders.of_trade[i] == next_trader) {
            out.add_trader_text(t.trader_public_key);
            ++next_trader;
        }
        out.rows[i] = TradeRow{.timestamp_ms = t.timestamp_ms,
                               .token_amount = t.token_amount,
                               .sol_amount = t.sol_amount,
                               .price = t.price,
                               .score = t.comprehensive_score.value_or(0.0),
                               .kind = kind,
                               .flags = flags_of_kind[kind],
                               .has_score = t.comprehensive_score.has_value()};
    }
    // front() needs a trade; an empty list leaves zeros instead of an earlier list's values.
    const bool any = !newest_first.empty();
    out.newest_v_tokens_in_bonding_curve = any ? newest_first.front().v_tokens_in_bonding_curve : 0.0;
    out.newest_v_sol_in_bonding_curve = any ? newest_first.front().v_sol_in_bonding_curve : 0.0;
    out.newest_market_cap_sol = any ? newest_first.front().market_cap_sol : 0.0;
}

}  // namespace vexarin::cache
