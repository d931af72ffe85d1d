/*
 * Holds the JSON forms of candles, live tokens, token metadata and trades, and reads the fetched
 * metadata document. Static field lists drive nearly everything: the JSON writers, the text
 * writers, the key lists, the token shape and the metadata reader all draw on them. The exception
 * is the answer for a list of trades, which is written straight into a string with its keys
 * spelled out by hand. A change to the trade's field list therefore has to be repeated there,
 * while the other records need only their list changed.
 */
#include "model/token_json.hpp"

#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/record_reader.hpp"

namespace vexarin::model {
namespace {

using core::field;
using core::RecordFields;
using core::write_fields;

// ---------------------------------------------------------------- field lists

const RecordFields<OHLCVData>& candle_fields() {
    using C = OHLCVData;
    // Keys and members are paired explicitly, so renaming a member leaves the JSON key alone until
    // its text is changed here. The token list below has no candle member, so candles appear in
    // JSON only when written on their own.
    static const RecordFields<OHLCVData> fields("OHLCVData", {
        field<&C::timestamp>("timestamp"),
        field<&C::open>("open"),
        field<&C::high>("high"),
        field<&C::low>("low"),
        field<&C::close>("close"),
        field<&C::volume>("volume"),
        field<&C::comprehensive_score>("comprehensive_score"),
        field<&C::rsi_value>("rsi_value"),
    });
    return fields;
}

// The three histories are not listed: they never leave the process.
const RecordFields<LiveTokenData>& token_fields() {
    using T = LiveTokenData;
    // The list order is the key order of the OrderedJson and text forms, so a new field belongs at
    // the place it should take in the output. The same list feeds live_token_data_keys and
    // live_token_data_shape, which means that adding a field here also changes what those two
    // report.
    static const RecordFields<LiveTokenData> fields("LiveTokenData", {
        field<&T::mint>("mint"),
        field<&T::transaction_count>("transaction_count"),
        field<&T::last_transaction>("last_transaction"),
        field<&T::first_transaction>("first_transaction"),
        field<&T::buy_volume>("buy_volume"),
        field<&T::sell_volume>("sell_volume"),
        field<&T::total_volume>("total_volume"),
        field<&T::avg_price>("avg_price"),
        field<&T::max_price>("max_price"),
        field<&T::min_price>("min_price"),
        field<&T::max_market_cap>("max_market_cap"),
        field<&T::min_market_cap>("min_market_cap"),
        field<&T::current_price>("current_price"),
        field<&T::current_market_cap>("current_market_cap"),
        field<&T::price_change_total>("price_change_total"),
        field<&T::name>("name"),
        field<&T::symbol>("symbol"),
        field<&T::image>("image"),
        field<&T::twitter>("twitter"),
        field<&T::telegram>("telegram"),
        field<&T::website>("website"),
        field<&T::price_formatted>("price_formatted"),
        field<&T::change24h_formatted>("change24h_formatted"),
        field<&T::volume_formatted>("volume_formatted"),
        field<&T::market_cap_formatted>("market_cap_formatted"),
        field<&T::liquidity_formatted>("liquidity_formatted"),
        field<&T::transactions_formatted>("transactions_formatted"),
        field<&T::buy_sell_ratio>("buy_sell_ratio"),
        field<&T::behavior_score>("behavior_score"),
        field<&T::risk_level>("risk_level"),
        field<&T::bot_activity_ratio>("bot_activity_ratio"),
        field<&T::top_wallet_ratio>("top_wallet_ratio"),
        field<&T::comprehensive_score>("comprehensive_score"),
        field<&T::explosion_score>("explosion_score"),
        field<&T::zone_category>("zone_category"),
        field<&T::frontend_score>("frontend_score"),
        field<&T::tx_velocity_per_hour>("tx_velocity_per_hour"),
        field<&T::tx_velocity_per_minute>("tx_velocity_per_minute"),
        field<&T::volume_ratio>("volume_ratio"),
        field<&T::momentum_score>("momentum_score"),
        field<&T::freshness_score>("freshness_score"),
        field<&T::activity_score>("activity_score"),
        field<&T::age_formatted>("age_formatted"),
        field<&T::last_activity_formatted>("last_activity_formatted"),
        field<&T::should_animate>("should_animate"),
        field<&T::priority_level>("priority_level"),
        field<&T::liquidity_usd>("liquidity_usd"),
        field<&T::sol_usd_price>("sol_usd_price"),
        field<&T::holder_count>("holder_count"),
        field<&T::top_10_holders_ratio>("top_10_holders_ratio"),
        field<&T::dev_percentage>("dev_percentage"),
        field<&T::macd_dif>("macd_dif"),
        field<&T::macd_dea>("macd_dea"),
        field<&T::macd_histogram>("macd_histogram"),
        field<&T::macd_signal>("macd_signal"),
        field<&T::macd_score>("macd_score"),
        field<&T::boll_upper>("boll_upper"),
        field<&T::boll_middle>("boll_middle"),
        field<&T::boll_lower>("boll_lower"),
        field<&T::rsi_value>("rsi_value"),
        field<&T::obv_value>("obv_value"),
        field<&T::ma_obv_value>("ma_obv_value"),
        field<&T::buy_count_1m>("buy_count_1m"),
        field<&T::sell_count_1m>("sell_count_1m"),
        field<&T::buy_sell_ratio_1m>("buy_sell_ratio_1m"),
        field<&T::total_buy_count>("total_buy_count"),
        field<&T::total_sell_count>("total_sell_count"),
        field<&T::liquidity_market_cap_ratio>("liquidity_market_cap_ratio"),
        field<&T::total_buy_sell_ratio>("total_buy_sell_ratio"),
        field<&T::buy_pressure_pct>("buy_pressure_pct"),
    });
    return fields;
}

const RecordFields<TokenMetadata>& metadata_fields() {
    using M = TokenMetadata;
    // These are the keys written out, in snake case, and they differ from those of the fetched
    // document: the creation source is written as created_on here but read as createdOn through
    // response_fields.
    static const RecordFields<TokenMetadata> fields("TokenMetadata", {
        field<&M::mint>("mint"),
        field<&M::name>("name"),
        field<&M::symbol>("symbol"),
        field<&M::image>("image"),
        field<&M::description>("description"),
        field<&M::created_on>("created_on"),
        field<&M::twitter>("twitter"),
        field<&M::telegram>("telegram"),
        field<&M::website>("website"),
        field<&M::uri>("uri"),
        field<&M::fetched_at>("fetched_at"),
        field<&M::creation_block>("creation_block"),
        field<&M::bundle_count>("bundle_count"),
        field<&M::decimals>("decimals"),  // an unsigned number, never a character
        field<&M::mayhem_mode>("mayhem_mode"),
        field<&M::total_supply>("total_supply"),
        field<&M::initial_bonding_curve_supply>("initial_bonding_curve_supply"),
        field<&M::dev_initial_buy>("dev_initial_buy"),
        field<&M::initial_price>("initial_price"),
        field<&M::dev_address>("dev_address"),
    });
    return fields;
}

const RecordFields<RawTransaction>& transaction_fields() {
    using T = RawTransaction;
    // answer_json_text repeats these 23 keys in this order without consulting the list. Adding,
    // renaming or moving an entry here changes single trades at once, but lists of trades only
    // after the same edit is made there.
    static const RecordFields<RawTransaction> fields("RawTransaction", {
        field<&T::signature>("signature"),
        field<&T::mint>("mint"),
        field<&T::trader_public_key>("trader_public_key"),
        field<&T::tx_type>("tx_type"),
        field<&T::token_amount>("token_amount"),
        field<&T::sol_amount>("sol_amount"),
        field<&T::v_tokens_in_bonding_curve>("v_tokens_in_bonding_curve"),
        field<&T::v_sol_in_bonding_curve>("v_sol_in_bonding_curve"),
        field<&T::price>("price"),
        field<&T::market_cap_sol>("market_cap_sol"),
        field<&T::pool>("pool"),
        field<&T::timestamp>("timestamp"),
        field<&T::inserted_at>("inserted_at"),
        field<&T::block>("block"),
        field<&T::token_amount_formatted>("token_amount_formatted"),
        field<&T::sol_amount_formatted>("sol_amount_formatted"),
        field<&T::price_formatted>("price_formatted"),
        field<&T::time_formatted>("time_formatted"),
        field<&T::price_change_total>("price_change_total"),
        field<&T::volume_24h>("volume_24h"),
        field<&T::timestamp_ms>("timestamp_ms"),
        field<&T::comprehensive_score>("comprehensive_score"),
        field<&T::rsi_value>("rsi_value"),
    });
    return fields;
}

// Read only: the fetched metadata document.
const RecordFields<TokenMetadataResponse>& response_fields() {
    using T = TokenMetadataResponse;
    // Here key and member names part ways in two places: showName fills show_name and createdOn
    // fills created_on. The key text must match the spelling in the document, not the member. No
    // writer uses this list.
    static const RecordFields<TokenMetadataResponse> fields("TokenMetadataResponse", {
        field<&T::name>("name"),
        field<&T::symbol>("symbol"),
        field<&T::description>("description"),
        field<&T::image>("image"),
        field<&T::show_name>("showName"),
        field<&T::created_on>("createdOn"),
        field<&T::twitter>("twitter"),
        field<&T::telegram>("telegram"),
        field<&T::website>("website"),
    });
    return fields;
}

}  // namespace

// For each record the two overloads share one field list and differ only in the target type.
// Whoever needs the declared key order must ask for OrderedJson, since a Json brings the keys out
// in byte order.
void to_json(core::Json& j, const OHLCVData& candle) { j = write_fields<core::Json>(candle, candle_fields()); }
void to_json(core::OrderedJson& j, const OHLCVData& candle) {
    j = write_fields<core::OrderedJson>(candle, candle_fields());
}
void to_json(core::Json& j, const LiveTokenData& token) { j = write_fields<core::Json>(token, token_fields()); }
void to_json(core::OrderedJson& j, const LiveTokenData& token) {
    j = write_fields<core::OrderedJson>(token, token_fields());
}
void to_json(core::Json& j, const TokenMetadata& metadata) {
    j = write_fields<core::Json>(metadata, metadata_fields());
}
void to_json(core::OrderedJson& j, const TokenMetadata& metadata) {
    j = write_fields<core::OrderedJson>(metadata, metadata_fields());
}
void to_json(core::Json& j, const RawTransaction& transaction) {
    j = write_fields<core::Json>(transaction, transaction_fields());
}
void to_json(core::OrderedJson& j, const RawTransaction& transaction) {
    j = write_fields<core::OrderedJson>(transaction, transaction_fields());
}

// The text forms go through OrderedJson, not Json, so the text keeps the list's key order. Each
// call builds a whole JSON value before dumping it, a cost that answer_json_text avoids for long
// lists.
std::string to_json_text(const OHLCVData& candle) {
    return core::dump_json(write_fields<core::OrderedJson>(candle, candle_fields()));
}
std::string to_json_text(const LiveTokenData& token) {
    return core::dump_json(write_fields<core::OrderedJson>(token, token_fields()));
}
std::string to_json_text(const TokenMetadata& metadata) {
    return core::dump_json(write_fields<core::OrderedJson>(metadata, metadata_fields()));
}
std::string to_json_text(const RawTransaction& transaction) {
    return core::dump_json(write_fields<core::OrderedJson>(transaction, transaction_fields()));
}

// Builds the array text directly, with no JSON value per trade in between. Trades keep the order
// of the input and an empty list gives "[]". The reservation is an estimate and not a limit: 100
// trades reserve 2 + 100 * 720 = 72002 bytes, and a longer text merely makes the string grow.
std::string answer_json_text(const std::vector<RawTransaction>& list) {
    std::string out;
    // About 700 bytes a trade: one allocation for most answers.
    out.reserve(2 + list.size() * 720);
    // The writer works on out itself, and the brackets and commas are appended to out directly, so
    // the order of the statements is the order of the text. Moving one of them moves its
    // characters in the answer.
    core::JsonTextWriter w(out);
    out += '[';
    // A comma goes before every trade but the first, so two trades give [{...},{...}] and no comma
    // is left hanging before the closing bracket.
    bool first = true;
    for (const RawTransaction& t : list) {
        if (!first) out += ',';
        first = false;
        // Each raw piece carries the punctuation around a key: the comma that ends the previous
        // value, the quoted key and the colon. The first key has the opening brace in place of the
        // comma. A field put in front of signature would have to take over that brace.
        w.raw("{\"signature\":");
        // The raw pieces hold no quotes for the value, so string members must go through text()
        // and numeric ones through number(). Passing a string to raw() would put it into the
        // answer bare.
        w.text(t.signature);
        w.raw(",\"mint\":");
        w.text(t.mint);
        w.raw(",\"trader_public_key\":");
        w.text(t.trader_public_key);
        w.raw(",\"tx_type\":");
        w.text(t.tx_type);
        w.raw(",\"token_amount\":");
        // Token and SOL amounts are written as numbers here; their display versions follow further
        // down as separate string fields, so a reader gets both.
        w.number(t.token_amount);
        w.raw(",\"sol_amount\":");
        w.number(t.sol_amount);
        w.raw(",\"v_tokens_in_bonding_curve\":");
        w.number(t.v_tokens_in_bonding_curve);
        w.raw(",\"v_sol_in_bonding_curve\":");
        w.number(t.v_sol_in_bonding_curve);
        w.raw(",\"price\":");
        w.number(t.price);
        w.raw(",\"market_cap_sol\":");
        w.number(t.market_cap_sol);
        w.raw(",\"pool\":");
        w.text(t.pool);
        w.raw(",\"timestamp\":");
        w.number(t.timestamp);
        w.raw(",\"inserted_at\":");
        w.number(t.inserted_at);
        w.raw(",\"block\":");
        w.number(t.block);
        // From here come the four preformatted display texts, which are copied from the trade as
        // they are; nothing is formatted in this function, so they must be filled in before the
        // call.
        w.raw(",\"token_amount_formatted\":");
        w.text(t.token_amount_formatted);
        w.raw(",\"sol_amount_formatted\":");
        w.text(t.sol_amount_formatted);
        w.raw(",\"price_formatted\":");
        w.text(t.price_formatted);
        w.raw(",\"time_formatted\":");
        w.text(t.time_formatted);
        w.raw(",\"price_change_total\":");
        w.number(t.price_change_total);
        w.raw(",\"volume_24h\":");
        w.number(t.volume_24h);
        // Written in addition to timestamp above: the two are separate members, and neither is
        // derived from the other here.
        w.raw(",\"timestamp_ms\":");
        w.number(t.timestamp_ms);
        w.raw(",\"comprehensive_score\":");
        w.number(t.comprehensive_score);
        w.raw(",\"rsi_value\":");
        w.number(t.rsi_value);
        // Closes the trade right after its last value. A field appended after rsi_value must be
        // written before this brace, with its own leading comma.
        out += '}';
    }
    out += ']';
    return out;
}

// The three key lists are references into the static field lists, so they cost no copy and callers
// may keep them. The first call builds the list if no writer has done so yet.
const std::vector<std::string_view>& live_token_data_keys() { return token_fields().keys; }
const std::vector<std::string_view>& token_metadata_keys() { return metadata_fields().keys; }
const std::vector<std::string_view>& raw_transaction_keys() { return transaction_fields().keys; }

// Comes from the list the token writers use, so it leaves out the three histories just as the JSON
// does.
const core::RecordShape& live_token_data_shape() { return token_fields().shape; }

// Reading starts from a default-constructed record handed to the reader together with the field
// list. The outcome is a Result, so a caller has to check for an error before using the record.
core::Result<TokenMetadataResponse> TokenMetadataResponse::from_json(const core::Json& value) {
    return core::read_record(value, response_fields(), TokenMetadataResponse{});
}

// Takes the document as raw text, sparing the caller a separate parse. It shares the field list
// and the default record with from_json, so a key added to response_fields is known to both.
core::Result<TokenMetadataResponse> TokenMetadataResponse::from_json_text(std::string_view text) {
    return core::read_record_text(text, response_fields(), TokenMetadataResponse{});
}

}  // namespace vexarin::model
