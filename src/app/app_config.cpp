/*
 * Turns the text values of the settings into a typed AppConfig. from_env loads the file, or takes
 * the defaults table when loading fails, and hands the map to from_settings. That fills the fields
 * through text_or and parsed_or, both built on lookup, so a bad number costs only its own field.
 */
#include "app/app_config.hpp"

#include <optional>

#include "core/number_text.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::app {
namespace {

std::optional<std::string> lookup(const SettingsMap& map, const char* key) {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
}

// Falls back only when the key is absent. An entry that is present but empty comes back empty,
// which is how an empty SOL_USD_STREAM_URL stays empty.
std::string text_or(const SettingsMap& map, const char* key, const std::string& fallback) {
    return lookup(map, key).value_or(fallback);
}

// Text that does not parse counts like an absent key: "abc" for MIN_TRANSACTIONS gives 50. No
// range is checked here.
template <typename Parse, typename T>
T parsed_or(const SettingsMap& map, const char* key, Parse parse, T fallback) {
    const auto text = lookup(map, key);
    if (!text) return fallback;
    return parse(*text).value_or(fallback);
}

// "sqlite:" is a scheme only at the start; when present, every occurrence goes.
std::string strip_sqlite_prefix(std::string url) {
    static constexpr std::string_view kPrefix = "sqlite:";
    // "sqlite:sqlite:/a.db" becomes "/a.db", while "/a/sqlite:b" is returned unchanged because the
    // prefix is not at its start.
    if (url.rfind(kPrefix, 0) != 0) return url;
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size();) {
        if (url.compare(i, kPrefix.size(), kPrefix) == 0) {
            i += kPrefix.size();
        } else {
            out.push_back(url[i++]);
        }
    }
    return out;
}

}  // namespace

AppConfig AppConfig::from_env() {
    auto loaded = load_config_from_file();
    return from_settings(loaded ? *loaded : get_default_config());
}

AppConfig AppConfig::from_settings(const SettingsMap& map) {
    const SettingsMap defaults = get_default_config();
    AppConfig c;
    c.database_url = strip_sqlite_prefix(text_or(map, "DATABASE_URL", "sqlite:" + default_database_path()));
    // at() throws on a missing key and runs even when the map has its own value, so the defaults
    // table must hold these three addresses.
    c.websocket_url = text_or(map, "WEBSOCKET_URL", defaults.at("WEBSOCKET_URL"));
    c.pumpapi_base_url = text_or(map, "PUMPAPI_BASE_URL", defaults.at("PUMPAPI_BASE_URL"));
    c.solana_rpc_url = text_or(map, "SOLANA_RPC_URL", defaults.at("SOLANA_RPC_URL"));
    c.sol_usd_stream_url = text_or(map, "SOL_USD_STREAM_URL", std::string(wallet::DEFAULT_SOL_USD_STREAM_URL));
    c.min_transactions = parsed_or(map, "MIN_TRANSACTIONS", core::parse_i64, std::int64_t{50});
    c.min_token_age_hours = parsed_or(map, "MIN_TOKEN_AGE_HOURS", core::parse_i64, std::int64_t{12});
    c.max_retention_hours = parsed_or(map, "MAX_RETENTION_HOURS", core::parse_i64, std::int64_t{48});
    c.max_tokens_stored = parsed_or(map, "MAX_TOKENS_STORED", core::parse_i64, std::int64_t{500});
    c.metadata_fetch_timeout_seconds =
        parsed_or(map, "METADATA_FETCH_TIMEOUT_SECONDS", core::parse_u64, std::uint64_t{3});
    c.default_slippage = parsed_or(map, "DEFAULT_SLIPPAGE", core::parse_f64, 20.0);
    c.default_priority_fee = parsed_or(map, "DEFAULT_PRIORITY_FEE", core::parse_f64, 0.00005);
    c.default_trading_mode = text_or(map, "DEFAULT_TRADING_MODE", "local");
    return c;
}

}  // namespace vexarin::app
