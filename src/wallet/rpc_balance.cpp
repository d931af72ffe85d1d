#include "wallet/rpc_balance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "net/http_client.hpp"
#include "net/json_rpc.hpp"
#include "net/keyed_request.hpp"
#include "wallet/public_key_text.hpp"
#include "wallet/rpc_balance_messages.hpp"

namespace vexarin::wallet {
namespace {

const core::Logger LOG{"vexarin::wallet::rpc_balance"};

// An outside answer in a log line: compact, escaped and cut.
std::string shown(const core::Json& value) { return core::log_text(core::dump_json(value)); }

// One JSON-RPC call: the answer document, or why there is none (transport,
// status, not JSON). Error texts carry no URL.
core::Task<core::Result<core::Json>> call(const net::HttpClient& client, const RpcProvider& provider,
                                          core::Json body) {
    // The provider may quote its URL, and so its key, anywhere in its answer,
    // and the answers are logged whole: the provider's one request wrapper
    // cuts it from the whole answer before anything reads it.
    auto sent = net::send_to_rpc_provider(client, provider.url, body);
    auto response = co_await std::move(sent);
    if (!response) co_return response.take_error();
    co_return net::json_rpc_answer(*response);
}

// The SOL balance of one provider, or the last-error text that sends the
// reader on to the next one.
core::Task<core::Result<std::uint64_t>> ask_lamports(const net::HttpClient& client, const RpcProvider& provider,
                                                     const std::string& public_key) {
    const std::string& name = provider.name;
    auto asked = call(client, provider, sol_balance_request(public_key));
    auto answer = co_await std::move(asked);
    if (!answer) {
        LOG.warn("⚠️ SOL balance request to {} ({}) failed: {}", name, core::redact_url(provider.url),
                 answer.error());
        co_return core::Error{fmt::format("{} SOL balance failed: {}", name, answer.error())};
    }
    LOG.info("SOL balance RPC response from {}: {}", name, shown(*answer));
    const LamportsReading reading = read_lamports(*answer);
    switch (reading.fault) {
        case LamportsFault::none:
            LOG.info("SOL balance from {}: {} lamports = {} SOL", name, reading.lamports,
                     core::format_float(static_cast<double>(reading.lamports) / LAMPORTS_PER_SOL));
            co_return reading.lamports;
        case LamportsFault::rpc_error: {
            // The provider's error may be of any size: only its beginning is kept.
            const std::string error = net::json_rpc_error_text((*answer)["error"]);
            LOG.warn("SOL balance RPC error from {}: {}", name, core::log_text(error));
            co_return core::Error{fmt::format("{} SOL balance RPC error: {}", name, error)};
        }
        case LamportsFault::invalid_value:
            LOG.warn("Invalid lamports value from {}: {}", name, shown((*answer)["result"]["value"]));
            break;
        case LamportsFault::no_value:
            LOG.warn("No 'value' field in result from {}: {}", name, shown((*answer)["result"]));
            break;
        case LamportsFault::no_result:
            LOG.warn("No 'result' field in response from {}: {}", name, shown(*answer));
            break;
    }
    co_return core::Error{fmt::format("{} SOL balance failed: no lamports integer under result.value", name)};
}

// The product token holding from the provider that gave the balance; 0 when
// it cannot be had.
core::Task<std::uint64_t> ask_token_holding(const net::HttpClient& client, const RpcProvider& provider,
                                            const std::string& public_key, const std::string& mint) {
    auto asked = call(client, provider, token_holding_request(public_key, mint));
    auto answer = co_await std::move(asked);
    if (!answer) {
        LOG.warn("Failed to get Vexarin tokens from {}: {}", provider.name, answer.error());
        co_return 0;
    }
    LOG.info("Vexarin token RPC response: {}", shown(*answer));
    if (const core::Json* error = core::find_member(*answer, "error")) {
        LOG.warn("Vexarin token RPC error: {}", shown(*error));
        co_return 0;
    }
    const std::optional<std::uint64_t> tokens = token_holding(*answer);
    if (!tokens) co_return 0;
    LOG.info("Found {} Vexarin token accounts", (*answer)["result"]["value"].size());
    co_return *tokens;
}

// The lamports of the wallet's wrapped-SOL account (the SOL wrapped in it
// and its rent), from the provider that gave the balance: the wallet's SOL as
// much as its own account's, since every order may close that account back
// to it. 0 when it has no such account; nothing when the provider cannot tell
// (its balance is then no answer: the next provider is asked).
core::Task<std::optional<std::uint64_t>> ask_wrapped_sol(const net::HttpClient& client, const RpcProvider& provider,
                                                         const std::string& public_key) {
    const std::optional<core::Json> request = wrapped_sol_request(public_key);
    if (!request) co_return std::nullopt;
    auto asked = call(client, provider, *request);
    auto answer = co_await std::move(asked);
    if (!answer) {
        LOG.warn("⚠️ Wrapped SOL request to {} failed: {}", provider.name, answer.error());
        co_return std::nullopt;
    }
    const std::optional<std::uint64_t> account = wrapped_sol_account_lamports(*answer, public_key);
    if (!account) LOG.warn("⚠️ Wrapped SOL answer of {} not readable: {}", provider.name, shown(*answer));
    co_return account;
}

}  // namespace

core::Json to_json(const RpcBalanceRecord& r) {
    core::Json j = core::Json::object();
    j["last_rpc_sync"] = r.last_rpc_sync;
    j["mode"] = r.mode;
    j["provider_used"] = r.provider_used;
    j["sol_balance"] = core::json_number(r.sol_balance);
    j["total_lamports"] = r.total_lamports;
    j["vexarin_tokens"] = r.vexarin_tokens;
    return j;
}

std::vector<RpcProvider> rpc_providers(const SettingsValues& settings) {
    std::vector<RpcProvider> providers;
    for (const auto& [name, key] : {std::pair{"Helius", "HELIUS_RPC_URL"}, std::pair{"QuickNode", "QUICKNODE_RPC_URL"}}) {
        const auto it = settings.find(key);
        if (it == settings.end() || core::trim(it->second).empty()) continue;
        providers.push_back({name, it->second});
    }
    return providers;
}

core::Task<core::Result<RpcBalanceRecord>> get_wallet_balance_simple(std::string public_key,
                                                                     const RpcBalanceServices& services) {
    if (core::trim(public_key).empty()) co_return core::Error{"Public key cannot be empty"};
    if (auto checked = check_public_key(public_key); !checked) co_return checked.take_error();

    auto settings = services.load_settings();
    if (!settings) co_return settings.take_error();
    const std::vector<RpcProvider> providers = rpc_providers(*settings);
    if (providers.empty()) {
        co_return core::Error{"No RPC endpoints configured. Please add Helius or QuickNode RPC URL in settings."};
    }

    net::HttpClientOptions options;
    options.total_timeout = services.request_timeout;
    options.connect_timeout = std::min(options.connect_timeout, services.request_timeout);
    const net::HttpClient client(options);

    std::string last_error;
    for (const RpcProvider& provider : providers) {
        auto asked = ask_lamports(client, provider, public_key);
        auto lamports = co_await std::move(asked);
        if (!lamports) {
            last_error = lamports.error();
            continue;
        }
        auto holding = ask_token_holding(client, provider, public_key, services.product_token_mint);
        const std::uint64_t tokens = co_await std::move(holding);
        auto wrapping = ask_wrapped_sol(client, provider, public_key);
        const std::optional<std::uint64_t> wrapped = co_await std::move(wrapping);
        if (!wrapped) {
            // Its own account's SOL alone would be a balance short by the
            // wrapped-SOL account, stored and drawn as a loss until the next
            // read: this provider's answer is incomplete, so ask the next one.
            last_error = "the wallet's wrapped-SOL account could not be read from " + provider.name;
            continue;
        }
        std::uint64_t total = *lamports;
        if (*wrapped > 0) {
            if (__builtin_add_overflow(total, *wrapped, &total)) total = UINT64_MAX;
            LOG.info("The wallet's wrapped-SOL account holds {} lamports (wrapped SOL and rent); the wallet's SOL: {} "
                     "lamports",
                     *wrapped, total);
        }

        RpcBalanceRecord record;
        record.last_rpc_sync = services.unix_millis ? services.unix_millis() : core::raw_now_millis();
        record.provider_used = provider.name;
        record.total_lamports = total;
        record.sol_balance = static_cast<double>(total) / LAMPORTS_PER_SOL;
        record.vexarin_tokens = tokens;
        co_return record;
    }
    co_return core::Error{"All RPC endpoints failed. Last error: " + last_error};
}

namespace {

core::Task<core::Result<core::Json>> read_as_json(std::shared_ptr<const RpcBalanceServices> services,
                                                  std::string public_key) {
    auto read = get_wallet_balance_simple(std::move(public_key), *services);
    auto record = co_await std::move(read);
    if (!record) co_return record.take_error();
    co_return to_json(*record);
}

}  // namespace

std::function<core::Task<core::Result<core::Json>>(std::string public_key)> json_balance_reader(
    RpcBalanceServices services) {
    auto shared = std::make_shared<const RpcBalanceServices>(std::move(services));
    return [shared](std::string public_key) { return read_as_json(shared, std::move(public_key)); };
}

}  // namespace vexarin::wallet
