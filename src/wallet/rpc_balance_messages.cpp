#include "wallet/rpc_balance_messages.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "net/json_rpc.hpp"
#include "solana/instruction.hpp"
#include "solana/keys.hpp"
#include "solana/program_address.hpp"

namespace vexarin::wallet {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The member path of an object tree, or null where it breaks off.
const core::Json* member_path(const core::Json& doc, std::initializer_list<std::string_view> keys) {
    const core::Json* at = &doc;
    for (std::string_view key : keys) {
        at = core::find_member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

}  // namespace

core::Json sol_balance_request(std::string_view public_key) {
    return net::json_rpc_request(1, "getBalance", core::Json::array({std::string(public_key)}));
}

core::Json token_holding_request(std::string_view public_key, std::string_view mint) {
    core::Json params = core::Json::array();
    params.push_back(std::string(public_key));
    params.push_back(core::Json{{"mint", std::string(mint)}});
    params.push_back(core::Json{{"encoding", "jsonParsed"}});
    return net::json_rpc_request(2, "getTokenAccountsByOwner", std::move(params));
}

std::optional<core::Json> wrapped_sol_request(std::string_view public_key) {
    const auto owner = solana::PublicKey::from_base58(public_key);
    const auto mint = solana::PublicKey::from_base58(solana::kWrappedSolMint);
    if (!owner || !mint) return std::nullopt;
    const solana::PublicKey account = solana::associated_token_address(*owner, *mint, solana::token_program_id());
    core::Json params = core::Json::array();
    params.push_back(account.to_base58());
    params.push_back(core::Json{{"encoding", "jsonParsed"}});
    return net::json_rpc_request(3, "getAccountInfo", std::move(params));
}

std::optional<std::uint64_t> wrapped_sol_account_lamports(const core::Json& answer, std::string_view public_key) {
    if (core::find_member(answer, "error") != nullptr) return std::nullopt;
    const core::Json* value = member_path(answer, {"result", "value"});
    if (value == nullptr) return std::nullopt;
    if (value->is_null()) return 0;
    const core::Json* info = member_path(*value, {"data", "parsed", "info"});
    if (info == nullptr || core::get_string(*info, "mint") != solana::kWrappedSolMint ||
        core::get_string(*info, "owner") != public_key || core::get_string(*info, "state") != "initialized") {
        return std::nullopt;
    }
    // The whole account, its rent included: every order may close it back to
    // the wallet, which then holds all of it.
    const core::Json* lamports = core::find_member(*value, "lamports");
    if (lamports == nullptr) return std::nullopt;
    return core::as_u64(*lamports);
}

LamportsReading read_lamports(const core::Json& answer) {
    if (core::find_member(answer, "error") != nullptr) return {LamportsFault::rpc_error};
    const core::Json* result = core::find_member(answer, "result");
    if (result == nullptr) return {LamportsFault::no_result};
    const core::Json* value = core::find_member(*result, "value");
    if (value == nullptr) return {LamportsFault::no_value};
    const auto lamports = core::as_u64(*value);
    if (!lamports) return {LamportsFault::invalid_value};
    return {LamportsFault::none, *lamports};
}

std::uint64_t whole_tokens(double ui_amount) {
    if (std::isnan(ui_amount) || ui_amount <= 0.0) return 0;
    // 2^64 is exactly representable; anything at or above it saturates.
    if (ui_amount >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(ui_amount);
}

std::optional<std::uint64_t> token_holding(const core::Json& answer) {
    const core::Json* accounts = member_path(answer, {"result", "value"});
    if (accounts == nullptr || !accounts->is_array()) return std::nullopt;
    std::uint64_t total = 0;
    for (const core::Json& account : *accounts) {
        const core::Json* amount = member_path(account, {"account", "data", "parsed", "info", "tokenAmount", "uiAmount"});
        if (amount == nullptr || !amount->is_number()) continue;
        const auto ui = core::as_f64(*amount);
        if (!ui) continue;
        if (__builtin_add_overflow(total, whole_tokens(*ui), &total)) total = kMax;
    }
    return total;
}

}  // namespace vexarin::wallet
