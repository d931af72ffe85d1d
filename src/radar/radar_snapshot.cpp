/*
 * Turns full live token records into the compact form the front end receives, and builds the
 * best-scored list of them. get_radar_mini_snapshot reads the cached tokens, sorts them, cuts the
 * list and converts what remains with to_mini_token_snapshot. That conversion drops blank texts
 * and non-positive prices, and derives the liquidity text and the score colour. to_json then
 * writes each absent value as null, so a record has the same keys whatever it lacks.
 */
#include "radar/radar_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cache/score_order.hpp"
#include "core/number_text.hpp"
#include "radar/cached_tokens.hpp"

namespace vexarin::radar {
namespace {

// Unicode White_Space, so that a name of no-break spaces counts as blank too.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the text holds nothing but white space. A byte that does not
// start a well-formed character is not white space.
bool is_blank(std::string_view text) {
    // An empty text never enters the loop and so counts as blank.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t length = 0;
        if (b0 < 0x80) {
            c = b0;
            length = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            // The lead byte keeps its payload bits and each following byte adds six. A no-break
            // space is C2 A0: 0xC2 & 0x1F is 2, and (2 << 6) | 0x20 gives 0xA0, which is white
            // space.
            c = b0 & 0x1F;
            length = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            c = b0 & 0x0F;
            length = 3;
        } else {
            return false;  // four-byte characters hold no white space; anything else is malformed
        }
        // A character cut off at the end of the text is malformed, hence not blank; without this
        // check the loop below would read past the view.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            // Following bytes must have the form 10xxxxxx; anything else means the text is
            // malformed and is kept as not blank.
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        if (!is_white_space(c)) return false;
        i += length;
    }
    return true;
}

std::optional<std::string> unless_blank(const std::string& text) {
    if (is_blank(text)) return std::nullopt;
    return text;
}

std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return unless_blank(*text);
}

std::optional<double> when_positive(double value) {
    // NaN fails this comparison too, so it ends up absent like zero and negative values.
    if (value > 0.0) return value;
    return std::nullopt;
}

template <typename T>
core::OrderedJson optional_value(const std::optional<T>& value) {
    // nullptr becomes a JSON null, which keeps the key in the object instead of leaving it out.
    if (!value) return nullptr;
    return *value;
}

}  // namespace

void to_json(core::OrderedJson& j, const MiniTokenSnapshot& s) {
    using core::json_number;
    using core::OrderedJson;
    // Starts from a fresh object, so nothing j held before survives. The keys come out in the
    // order of the assignments below, so moving a line changes the output.
    j = OrderedJson::object();
    j["mint"] = s.mint;
    j["symbol"] = optional_value(s.symbol);
    j["price_formatted"] = optional_value(s.price_formatted);
    j["price_change_total"] = json_number<OrderedJson>(s.price_change_total);
    j["comprehensive_score"] = json_number<OrderedJson>(s.comprehensive_score);
    j["image"] = optional_value(s.image);
    j["market_cap_formatted"] = optional_value(s.market_cap_formatted);
    j["tx_per_min"] = json_number<OrderedJson>(s.tx_per_min);
    j["age_formatted"] = optional_value(s.age_formatted);
    j["price_value"] = json_number<OrderedJson>(s.price_value);
    j["market_cap_value"] = json_number<OrderedJson>(s.market_cap_value);
    j["liquidity_usd"] = json_number<OrderedJson>(s.liquidity_usd);
    j["liquidity_formatted"] = optional_value(s.liquidity_formatted);
    j["score_color"] = optional_value(s.score_color);
    j["holder_count"] = optional_value(s.holder_count);
    j["top_10_holders_ratio"] = json_number<OrderedJson>(s.top_10_holders_ratio);
    j["dev_percentage"] = json_number<OrderedJson>(s.dev_percentage);
    j["website"] = optional_value(s.website);
    j["twitter"] = optional_value(s.twitter);
    j["telegram"] = optional_value(s.telegram);
}

MiniTokenSnapshot to_mini_token_snapshot(const model::LiveTokenData& t) {
    MiniTokenSnapshot s;
    s.mint = t.mint;
    s.symbol = unless_blank(t.symbol);
    s.price_formatted = unless_blank(t.price_formatted);
    s.price_change_total = t.price_change_total;
    s.comprehensive_score = t.comprehensive_score;
    s.image = unless_blank(t.image);
    s.market_cap_formatted = unless_blank(t.market_cap_formatted);
    s.tx_per_min = t.tx_velocity_per_minute;
    s.age_formatted = unless_blank(t.age_formatted);
    s.price_value = when_positive(t.current_price);
    s.market_cap_value = when_positive(t.current_market_cap);
    s.liquidity_usd = t.liquidity_usd;
    // The text is derived from the same optional as the number, so the two are present or absent
    // together; a liquidity of 0 is present and reads "$0.00".
    if (t.liquidity_usd) s.liquidity_formatted = format_liquidity(*t.liquidity_usd);
    s.score_color = score_color(t.comprehensive_score);
    if (t.holder_count) s.holder_count = *t.holder_count;
    s.top_10_holders_ratio = t.top_10_holders_ratio;
    s.dev_percentage = t.dev_percentage;
    s.website = unless_blank(t.website);
    s.twitter = unless_blank(t.twitter);
    s.telegram = unless_blank(t.telegram);
    return s;
}

std::string score_color(double score) {
    // The bands are tested from the top down, so each one ends where the one above begins: 79.9
    // fails the first test and takes the second colour. The order must stay descending, or a high
    // score would stop at a lower band.
    if (score >= 80.0) return "#22c55e";
    if (score >= 65.0) return "#84cc16";
    if (score >= 50.0) return "#eab308";
    if (score >= 35.0) return "#f97316";
    return "#ef4444";
}

std::string format_liquidity(double usd) {
    // The unit is chosen from the unrounded amount: 2'500'000 is divided by a million and gives
    // "$2.50M". A negative amount misses both thresholds and is written in plain dollars.
    if (usd >= 1'000'000.0) return "$" + core::format_fixed(usd / 1'000'000.0, 2) + "M";
    if (usd >= 1'000.0) return "$" + core::format_fixed(usd / 1'000.0, 2) + "K";
    return "$" + core::format_fixed(usd, 2);
}

core::Task<core::Result<std::vector<MiniTokenSnapshot>>> get_radar_mini_snapshot(runtime::Runtime rt,
                                                                                   std::optional<std::uint64_t> limit) {
    using Snapshot = std::vector<MiniTokenSnapshot>;
    auto read = get_cached_tokens(rt);
    auto tokens = co_await std::move(read);
    if (!tokens) co_return core::Result<Snapshot>::failure("Failed to get cached tokens: " + tokens.error());

    // Sorting must come before the cut, otherwise the limit would keep whichever tokens happen to
    // be listed first.
    cache::sort_by_score(*tokens);
    // The smaller of limit and list size bounds the loop below, so indexing stays in range: no
    // limit with 1200 tokens keeps 500, a limit of 10 with 3 tokens keeps 3, and a limit of 0
    // gives an empty snapshot.
    const std::uint64_t keep = std::min<std::uint64_t>(limit.value_or(kSnapshotDefaultLimit), tokens->size());
    Snapshot snapshot;
    snapshot.reserve(static_cast<std::size_t>(keep));
    for (std::size_t i = 0; i < keep; ++i) snapshot.push_back(to_mini_token_snapshot((*tokens)[i]));
    co_return std::move(snapshot);
}

}  // namespace vexarin::radar
