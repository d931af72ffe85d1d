/*
 * Turns a token's live figures into a JSON object, or JSON null when there is no token, and
 * separately sorts a free-text closing reason into one of six fixed labels. The functions keep no
 * state, and their results depend on their arguments alone.
 */
#include "database/sell_snapshot.hpp"

#include "core/json.hpp"

namespace vexarin::database {

core::Json token_cache_data_object(const model::LiveTokenData& t) {
    using core::json_number;
    // An absent text still gets its key, with JSON null as the value, so the object has the same
    // keys for every token.
    auto text_or_null = [](const std::optional<std::string>& s) { return s ? core::Json(*s) : core::Json(nullptr); };
    core::Json o = core::Json::object();
    o["activity_score"] = json_number(t.activity_score);
    o["behavior_score"] = json_number(t.behavior_score);
    o["bot_activity_ratio"] = json_number(t.bot_activity_ratio);
    o["buy_sell_ratio"] = json_number(t.buy_sell_ratio);
    o["buy_volume"] = json_number(t.buy_volume);
    o["comprehensive_score"] = json_number(t.comprehensive_score);
    o["current_market_cap"] = json_number(t.current_market_cap);
    o["current_price"] = json_number(t.current_price);
    o["explosion_score"] = json_number(t.explosion_score);
    o["freshness_score"] = json_number(t.freshness_score);
    o["frontend_score"] = json_number(t.frontend_score);
    o["last_transaction"] = t.last_transaction;
    // Same source as current_market_cap, just as price below repeats current_price; a change to
    // one key of a pair must be made to the other.
    o["market_cap"] = json_number(t.current_market_cap);
    o["momentum_score"] = json_number(t.momentum_score);
    o["price"] = json_number(t.current_price);
    o["price_change_total"] = json_number(t.price_change_total);
    o["risk_level"] = text_or_null(t.risk_level);
    o["sell_volume"] = json_number(t.sell_volume);
    o["top_wallet_ratio"] = json_number(t.top_wallet_ratio);
    o["total_volume"] = json_number(t.total_volume);
    o["transaction_count"] = t.transaction_count;
    o["tx_velocity_per_hour"] = json_number(t.tx_velocity_per_hour);
    o["tx_velocity_per_minute"] = json_number(t.tx_velocity_per_minute);
    o["volume_ratio"] = json_number(t.volume_ratio);
    o["zone_category"] = t.zone_category;
    return o;
}

core::Json token_cache_data_or_null(const std::optional<model::LiveTokenData>& token) {
    return token ? token_cache_data_object(*token) : core::Json(nullptr);
}

// Matches case-sensitive substrings, and the first hit wins, so the order of the tests matters:
// "auto take_profit" gives TAKE PROFIT because the "auto" test comes later. An empty reason gives
// OTHER. The returned views point at string literals, so they outlive the argument.
std::string_view closure_category(std::string_view reason) {
    auto has = [reason](std::string_view s) { return reason.find(s) != std::string_view::npos; };
    if (has("stop_loss") || has("Stop Loss")) return "STOP LOSS";
    if (has("take_profit") || has("Take Profit")) return "TAKE PROFIT";
    if (has("trailing")) return "TRAILING STOP";
    if (has("manual") || has("Manual")) return "MANUAL";
    if (has("auto") || has("strategy")) return "AUTOMATED";
    return "OTHER";
}

}  // namespace vexarin::database
