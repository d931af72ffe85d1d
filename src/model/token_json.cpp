#include "model/token_json.hpp"

#include <cstdint>
#include <optional>

#include "core/record_reader.hpp"

namespace vexarin::model {
namespace {

using core::JsonKind;
using core::json_number;

template <JsonKind J>
J optional_text(const std::optional<std::string>& text) {
    return text ? J(*text) : J(nullptr);
}

template <JsonKind J, typename Int>
J optional_integer(const std::optional<Int>& value) {
    return value ? J(*value) : J(nullptr);
}

template <JsonKind J>
J candle_json(const model::OHLCVData& c) {
    J j = J::object();
    j["timestamp"] = c.timestamp;
    j["open"] = json_number<J>(c.open);
    j["high"] = json_number<J>(c.high);
    j["low"] = json_number<J>(c.low);
    j["close"] = json_number<J>(c.close);
    j["volume"] = json_number<J>(c.volume);
    j["comprehensive_score"] = json_number<J>(c.comprehensive_score);
    j["rsi_value"] = json_number<J>(c.rsi_value);
    return j;
}

template <JsonKind J>
J token_json(const model::LiveTokenData& t) {
    J j = J::object();
    j["mint"] = t.mint;
    j["transaction_count"] = t.transaction_count;
    j["last_transaction"] = t.last_transaction;
    j["first_transaction"] = t.first_transaction;
    j["buy_volume"] = json_number<J>(t.buy_volume);
    j["sell_volume"] = json_number<J>(t.sell_volume);
    j["total_volume"] = json_number<J>(t.total_volume);
    j["avg_price"] = json_number<J>(t.avg_price);
    j["max_price"] = json_number<J>(t.max_price);
    j["min_price"] = json_number<J>(t.min_price);
    j["max_market_cap"] = json_number<J>(t.max_market_cap);
    j["min_market_cap"] = json_number<J>(t.min_market_cap);
    j["current_price"] = json_number<J>(t.current_price);
    j["current_market_cap"] = json_number<J>(t.current_market_cap);
    j["price_change_total"] = json_number<J>(t.price_change_total);
    j["name"] = optional_text<J>(t.name);
    j["symbol"] = optional_text<J>(t.symbol);
    j["image"] = optional_text<J>(t.image);
    j["twitter"] = optional_text<J>(t.twitter);
    j["telegram"] = optional_text<J>(t.telegram);
    j["website"] = optional_text<J>(t.website);
    j["price_formatted"] = t.price_formatted;
    j["change24h_formatted"] = t.change24h_formatted;
    j["volume_formatted"] = t.volume_formatted;
    j["market_cap_formatted"] = t.market_cap_formatted;
    j["liquidity_formatted"] = t.liquidity_formatted;
    j["transactions_formatted"] = t.transactions_formatted;
    j["buy_sell_ratio"] = json_number<J>(t.buy_sell_ratio);
    j["behavior_score"] = json_number<J>(t.behavior_score);
    j["risk_level"] = optional_text<J>(t.risk_level);
    j["bot_activity_ratio"] = json_number<J>(t.bot_activity_ratio);
    j["top_wallet_ratio"] = json_number<J>(t.top_wallet_ratio);
    j["comprehensive_score"] = json_number<J>(t.comprehensive_score);
    j["explosion_score"] = json_number<J>(t.explosion_score);
    j["zone_category"] = t.zone_category;
    j["frontend_score"] = json_number<J>(t.frontend_score);
    j["tx_velocity_per_hour"] = json_number<J>(t.tx_velocity_per_hour);
    j["tx_velocity_per_minute"] = json_number<J>(t.tx_velocity_per_minute);
    j["volume_ratio"] = json_number<J>(t.volume_ratio);
    j["momentum_score"] = json_number<J>(t.momentum_score);
    j["freshness_score"] = json_number<J>(t.freshness_score);
    j["activity_score"] = json_number<J>(t.activity_score);
    j["age_formatted"] = t.age_formatted;
    j["last_activity_formatted"] = t.last_activity_formatted;
    j["should_animate"] = t.should_animate;
    j["priority_level"] = t.priority_level;
    j["liquidity_usd"] = json_number<J>(t.liquidity_usd);
    j["sol_usd_price"] = json_number<J>(t.sol_usd_price);
    j["holder_count"] = optional_integer<J>(t.holder_count);
    j["top_10_holders_ratio"] = json_number<J>(t.top_10_holders_ratio);
    j["dev_percentage"] = json_number<J>(t.dev_percentage);
    j["macd_dif"] = json_number<J>(t.macd_dif);
    j["macd_dea"] = json_number<J>(t.macd_dea);
    j["macd_histogram"] = json_number<J>(t.macd_histogram);
    j["macd_signal"] = optional_text<J>(t.macd_signal);
    j["macd_score"] = json_number<J>(t.macd_score);
    j["boll_upper"] = json_number<J>(t.boll_upper);
    j["boll_middle"] = json_number<J>(t.boll_middle);
    j["boll_lower"] = json_number<J>(t.boll_lower);
    j["rsi_value"] = json_number<J>(t.rsi_value);
    j["obv_value"] = json_number<J>(t.obv_value);
    j["ma_obv_value"] = json_number<J>(t.ma_obv_value);
    j["buy_count_1m"] = optional_integer<J>(t.buy_count_1m);
    j["sell_count_1m"] = optional_integer<J>(t.sell_count_1m);
    j["buy_sell_ratio_1m"] = json_number<J>(t.buy_sell_ratio_1m);
    j["total_buy_count"] = optional_integer<J>(t.total_buy_count);
    j["total_sell_count"] = optional_integer<J>(t.total_sell_count);
    j["liquidity_market_cap_ratio"] = json_number<J>(t.liquidity_market_cap_ratio);
    j["total_buy_sell_ratio"] = json_number<J>(t.total_buy_sell_ratio);
    j["buy_pressure_pct"] = json_number<J>(t.buy_pressure_pct);
    return j;
}

template <JsonKind J>
J metadata_json(const model::TokenMetadata& m) {
    J j = J::object();
    j["mint"] = m.mint;
    j["name"] = optional_text<J>(m.name);
    j["symbol"] = optional_text<J>(m.symbol);
    j["image"] = optional_text<J>(m.image);
    j["description"] = optional_text<J>(m.description);
    j["created_on"] = optional_text<J>(m.created_on);
    j["twitter"] = optional_text<J>(m.twitter);
    j["telegram"] = optional_text<J>(m.telegram);
    j["website"] = optional_text<J>(m.website);
    j["uri"] = m.uri;
    j["fetched_at"] = m.fetched_at;
    j["creation_block"] = optional_integer<J>(m.creation_block);
    j["bundle_count"] = m.bundle_count;
    // A plain number, never a character.
    j["decimals"] = static_cast<std::uint64_t>(m.decimals);
    j["mayhem_mode"] = m.mayhem_mode;
    j["total_supply"] = json_number<J>(m.total_supply);
    j["initial_bonding_curve_supply"] = json_number<J>(m.initial_bonding_curve_supply);
    j["dev_initial_buy"] = json_number<J>(m.dev_initial_buy);
    j["initial_price"] = json_number<J>(m.initial_price);
    j["dev_address"] = optional_text<J>(m.dev_address);
    return j;
}

template <JsonKind J>
J transaction_json(const model::RawTransaction& t) {
    J j = J::object();
    j["signature"] = t.signature;
    j["mint"] = t.mint;
    j["trader_public_key"] = t.trader_public_key;
    j["tx_type"] = t.tx_type;
    j["token_amount"] = json_number<J>(t.token_amount);
    j["sol_amount"] = json_number<J>(t.sol_amount);
    j["v_tokens_in_bonding_curve"] = json_number<J>(t.v_tokens_in_bonding_curve);
    j["v_sol_in_bonding_curve"] = json_number<J>(t.v_sol_in_bonding_curve);
    j["price"] = json_number<J>(t.price);
    j["market_cap_sol"] = json_number<J>(t.market_cap_sol);
    j["pool"] = t.pool;
    j["timestamp"] = t.timestamp;
    j["inserted_at"] = optional_integer<J>(t.inserted_at);
    j["block"] = optional_integer<J>(t.block);
    j["token_amount_formatted"] = t.token_amount_formatted;
    j["sol_amount_formatted"] = t.sol_amount_formatted;
    j["price_formatted"] = t.price_formatted;
    j["time_formatted"] = t.time_formatted;
    j["price_change_total"] = json_number<J>(t.price_change_total);
    j["volume_24h"] = json_number<J>(t.volume_24h);
    j["timestamp_ms"] = t.timestamp_ms;
    j["comprehensive_score"] = json_number<J>(t.comprehensive_score);
    j["rsi_value"] = json_number<J>(t.rsi_value);
    return j;
}

std::vector<std::string> keys_of(const core::OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

std::vector<std::string_view> views_of(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

// ---------------------------------------------------------------- reading the metadata document

const core::RecordReader<model::TokenMetadataResponse>& response_reader() {
    using T = model::TokenMetadataResponse;
    constexpr auto opt = core::Presence::optional;
    static const core::RecordReader<T> reader(
        "TokenMetadataResponse",
        {
            core::field<&T::name>("name", opt),
            core::field<&T::symbol>("symbol", opt),
            core::field<&T::description>("description", opt),
            core::field<&T::image>("image", opt),
            core::field<&T::show_name>("showName", opt),
            core::field<&T::created_on>("createdOn", opt),
            core::field<&T::twitter>("twitter", opt),
            core::field<&T::telegram>("telegram", opt),
            core::field<&T::website>("website", opt),
        },
        core::ShortArray::refused);
    return reader;
}

}  // namespace

void to_json(core::Json& j, const model::OHLCVData& candle) { j = candle_json<core::Json>(candle); }
void to_json(core::OrderedJson& j, const model::OHLCVData& candle) { j = candle_json<core::OrderedJson>(candle); }
void to_json(core::Json& j, const model::LiveTokenData& token) { j = token_json<core::Json>(token); }
void to_json(core::OrderedJson& j, const model::LiveTokenData& token) { j = token_json<core::OrderedJson>(token); }
void to_json(core::Json& j, const model::TokenMetadata& metadata) { j = metadata_json<core::Json>(metadata); }
void to_json(core::OrderedJson& j, const model::TokenMetadata& metadata) { j = metadata_json<core::OrderedJson>(metadata); }
void to_json(core::Json& j, const model::RawTransaction& transaction) { j = transaction_json<core::Json>(transaction); }
void to_json(core::OrderedJson& j, const model::RawTransaction& transaction) {
    j = transaction_json<core::OrderedJson>(transaction);
}

std::string to_json_text(const model::OHLCVData& candle) { return core::dump_json(candle_json<core::OrderedJson>(candle)); }
std::string to_json_text(const model::LiveTokenData& token) { return core::dump_json(token_json<core::OrderedJson>(token)); }
std::string to_json_text(const model::TokenMetadata& metadata) {
    return core::dump_json(metadata_json<core::OrderedJson>(metadata));
}
std::string to_json_text(const model::RawTransaction& transaction) {
    return core::dump_json(transaction_json<core::OrderedJson>(transaction));
}

const std::vector<std::string_view>& live_token_data_keys() {
    static const std::vector<std::string> names = keys_of(token_json<core::OrderedJson>(model::LiveTokenData{}));
    static const std::vector<std::string_view> keys = views_of(names);
    return keys;
}

const std::vector<std::string_view>& token_metadata_keys() {
    static const std::vector<std::string> names = keys_of(metadata_json<core::OrderedJson>(model::TokenMetadata{}));
    static const std::vector<std::string_view> keys = views_of(names);
    return keys;
}

const std::vector<std::string_view>& raw_transaction_keys() {
    static const std::vector<std::string> names = keys_of(transaction_json<core::OrderedJson>(model::RawTransaction{}));
    static const std::vector<std::string_view> keys = views_of(names);
    return keys;
}

core::Result<model::TokenMetadataResponse> model::TokenMetadataResponse::from_json(const core::Json& value) {
    return core::read_record(value, response_reader(), model::TokenMetadataResponse{});
}

core::Result<model::TokenMetadataResponse> model::TokenMetadataResponse::from_json_text(std::string_view text) {
    return core::read_record_text(text, response_reader(), model::TokenMetadataResponse{});
}

}  // namespace vexarin::model
