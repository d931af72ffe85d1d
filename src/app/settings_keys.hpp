// Every key of settings.conf the agent reads, listed once: the settings
// writer lays the file out from this list, and a key it does not name is
// still kept (after the listed ones), so no save ever loses a line of the
// user's. A new setting joins the list where its block is.
//
//   for (const SettingsKey& key : settings_keys()) ... key.name, key.block
//   if (!is_listed_setting("MY_OWN_KEY")) ...   // a key of the user's
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexarin::app {

// The blocks of the file, in file order.
enum class SettingsBlock : std::uint8_t {
    connection,    // the feed and the public RPC endpoint
    providers,     // the user's RPC providers
    database,      // the database and the set-up's mark: written by the set-up
    trading,
    aggregator,    // the swap aggregator's key and referral account
    retention,
    http,
    wallet,        // the stored wallet key and what goes with it
    telegram,
    metadata,      // the token metadata (getAsset) addresses
    fees,          // the priority-fee estimates' endpoint
    time_sync,
    ai,            // the AI services' base addresses
    price_stream,  // the SOL/USD price stream
};

// What of a key's value is secret. A secret lives in settings.conf alone:
// never in the set-up's backup or any other file the agent writes.
enum class SettingsSecret : std::uint8_t {
    none,
    whole,  // a key, a token, wallet key material: its line is left out
    url,    // an address that may carry a provider's key: kept with its key parts cut
};

struct SettingsKey {
    std::string_view name;
    SettingsBlock block;
    // A basic key: written with this value when the map lacks it. The other
    // keys are written only when the map holds them.
    bool basic = false;
    std::string_view fallback = {};
    // Comment lines the writer puts before the key when the map holds it
    // (lines separated by '\n').
    std::string_view note = {};
    // False for the legacy plain wallet key: its note is written, never its value.
    bool written = true;
    SettingsSecret secret = SettingsSecret::none;
};

// The keys in file order, each block's keys together.
std::span<const SettingsKey> settings_keys();

bool is_listed_setting(std::string_view name);

// The secret kind of a listed key; none for a key the list does not name.
SettingsSecret setting_secret(std::string_view name);

}  // namespace vexarin::app
