// get_config, update_config and save_helius_rpc_url.
#include <algorithm>
#include <iterator>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "manual/settings_commands.hpp"
#include "net/peer_text.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::settings"};

constexpr std::string_view kAppNotInitialized = "App not initialized";

core::Task<std::shared_ptr<database_pool::DatabasePool>> find_pool(const SettingsServices& s) {
    if (!s.runtime.owned_pool) co_return nullptr;
    auto task = s.runtime.owned_pool();
    co_return co_await std::move(task);
}

// The row a terms acceptance stores: the front end only says "accepted"; the
// key names the wallet and the agent stamps the time.
core::Result<std::string> terms_record(const SettingsServices& s, std::string_view key, const std::string& value) {
    const std::string_view public_key = key.substr(TERMS_KEY_PREFIX.size());
    auto unlocked = s.keys->unlocked_public_key();
    if (!unlocked) return core::make_error("unlock your wallet before accepting the terms");
    if (public_key != *unlocked) return core::make_error("terms can only be accepted for the unlocked wallet");
    auto parsed = core::parse_json(value);
    if (!parsed || !parsed->is_object()) return core::make_error("the terms record must be a JSON object");
    auto accepted = parsed->find("accepted");
    if (accepted == parsed->end() || !accepted->is_boolean() || !accepted->get<bool>()) {
        return core::make_error("the terms record must say \"accepted\": true");
    }
    core::Json record = core::Json::object();
    record["accepted"] = true;
    record["at"] = s.runtime.now_millis ? s.runtime.now_millis() : core::now_millis();
    record["public_key"] = std::string(public_key);
    return core::dump_json(record);
}

// The value update_config stores for `key`, or why it refuses.
core::Result<std::string> checked_value(const SettingsServices& s, const std::string& key, std::string value) {
    // The Helius row is save_helius_rpc_url's, which keeps the address masked:
    // written here it could hold the provider's key in the clear.
    const bool managed = key == HELIUS_RPC_URL_KEY || std::any_of(std::begin(MANAGED_KEY_PREFIXES),
                                                                   std::end(MANAGED_KEY_PREFIXES),
                                                                   [&](std::string_view p) { return key.starts_with(p); });
    if (managed) return core::make_error("the key " + key + " is written by its own command");
    if (key.starts_with(TERMS_KEY_PREFIX)) return terms_record(s, key, value);
    return value;
}

}  // namespace

core::Task<core::Result<std::optional<std::string>>> get_config(const SettingsServices& s, std::string key) {
    using Answer = core::Result<std::optional<std::string>>;
    auto pool = co_await find_pool(s);
    if (!pool) co_return Answer::failure(std::string(kAppNotInitialized));
    const bool keyed_url = key == HELIUS_RPC_URL_KEY;
    auto task = database_pool::get_config(*pool, std::move(key));
    auto value = co_await std::move(task);
    if (!value) co_return Answer::failure("Failed to get config: " + value.error());
    // A database of an older version may still hold the whole address there
    // (it is masked when the agent opens the file; until then, and should that
    // fail, the answer is masked all the same).
    if (keyed_url && *value) **value = net::masked_url(**value);
    co_return std::move(*value);
}

core::Task<core::Status> update_config(const SettingsServices& s, std::string key, std::string value) {
    auto pool = co_await find_pool(s);
    if (!pool) co_return core::Status::failure(std::string(kAppNotInitialized));
    auto stored_value = checked_value(s, key, std::move(value));
    if (!stored_value) co_return core::Status::failure("Failed to update config: " + stored_value.error());
    auto task = database_pool::update_config(*pool, std::move(key), std::move(*stored_value));
    auto written = co_await std::move(task);
    if (!written) co_return core::Status::failure("Failed to update config: " + written.error());
    co_return core::Status::success();
}

core::Task<core::Status> save_helius_rpc_url(const SettingsServices& s, std::string rpc_url) {
    auto pool = co_await find_pool(s);
    if (!pool) co_return core::Status::failure(std::string(kAppNotInitialized));
    // The clients read the settings; the row keeps what the page last saved.
    if (!s.set_helius_rpc_url) co_return core::Status::failure("Failed to save Helius RPC URL: settings not available");
    if (auto set = s.set_helius_rpc_url(rpc_url); !set) {
        co_return core::Status::failure("Failed to save Helius RPC URL: " + set.error());
    }
    // The row is the page's to read (get_config): it never holds the key.
    auto task = database_pool::update_config(*pool, std::string(HELIUS_RPC_URL_KEY), net::masked_url(rpc_url));
    auto written = co_await std::move(task);
    if (!written) co_return core::Status::failure("Failed to save Helius RPC URL: " + written.error());
    // The address carries the provider's key: the log names scheme and host only.
    LOG.info("✅ Helius RPC URL saved successfully: {}", core::redact_url(rpc_url));
    co_return core::Status::success();
}

}  // namespace vexarin::manual
