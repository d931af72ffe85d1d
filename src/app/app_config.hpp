// AppConfig: the typed snapshot of the settings file that the application
// object takes once when it is created. Building it never fails: a missing or
// unparsable value falls back to a fixed default.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.hpp"

namespace vexarin::app {

struct AppConfig {
    std::string database_url;  // a plain file path (the "sqlite:" prefix removed)
    std::string websocket_url;
    std::string pumpapi_base_url;
    std::string solana_rpc_url;
    // The SOL/USD trade stream (SOL_USD_STREAM_URL, kept in the file only when
    // written there); empty: no stream, the price stays at its fallback.
    std::string sol_usd_stream_url;
    std::int64_t min_transactions = 50;
    std::int64_t min_token_age_hours = 12;
    std::int64_t max_retention_hours = 48;
    std::int64_t max_tokens_stored = 500;
    std::uint64_t metadata_fetch_timeout_seconds = 3;
    double default_slippage = 20.0;
    double default_priority_fee = 0.00005;
    std::string default_trading_mode = "local";

    // Reads the settings file (the defaults table when it cannot be read).
    static AppConfig from_env();
    // The same from a settings map already at hand.
    static AppConfig from_settings(const SettingsMap& map);
};

}  // namespace vexarin::app
