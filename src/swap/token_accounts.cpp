#include "swap/token_accounts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "net/json_rpc.hpp"
#include "solana/instruction.hpp"
#include "solana/program_ids.hpp"
#include "solana/transaction.hpp"
#include "swap/aggregator_address.hpp"
#include "swap/signature_outcome.hpp"

namespace vexarin::swap {
namespace {

// One token account as the provider listed it.
struct ListedAccount {
    std::string address;                        // as listed (checked when the transaction is built)
    std::optional<solana::PublicKey> program;   // the owning token program; none: neither of the two
    std::optional<std::uint64_t> amount;        // base units; none: unreadable
    int decimals = 0;

    bool closable() const { return program && amount && *amount == 0; }
    // Whole tokens for the lines; an unreadable balance shows as 1 (it blocks).
    double balance() const {
        if (!amount) return 1.0;
        return static_cast<double>(*amount) / std::pow(10.0, decimals);
    }
};

const core::Json* path(const core::Json& doc, std::initializer_list<std::string_view> keys) {
    const core::Json* at = &doc;
    for (const std::string_view key : keys) {
        at = core::find_member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

std::optional<solana::PublicKey> owning_program(const core::Json& account) {
    const std::optional<std::string> owner = core::get_string(account, "owner");
    if (!owner) return std::nullopt;
    if (*owner != solana::kTokenProgramId && *owner != solana::kToken2022ProgramId) return std::nullopt;
    auto key = solana::PublicKey::from_base58(*owner);
    if (!key) return std::nullopt;
    return *key;
}

ListedAccount listed(const core::Json& entry, std::string address) {
    ListedAccount a;
    a.address = std::move(address);
    const core::Json* account = core::find_member(entry, "account");
    if (account == nullptr) return a;
    a.program = owning_program(*account);
    if (const core::Json* amount = path(*account, {"data", "parsed", "info", "tokenAmount"})) {
        if (const auto text = core::get_string(*amount, "amount")) a.amount = core::parse_u64(*text);
        if (const auto d = core::get_u64(*amount, "decimals"); d && *d <= 255) a.decimals = static_cast<int>(*d);
    }
    return a;
}

std::string still_holds_text(double balance) {
    return fmt::format("Cannot close ATA - still has {} tokens! This means sell was partial or new buy happened.",
                       core::format_fixed(balance, 6));
}

}  // namespace

core::Task<core::Result<std::string>> close_token_account(std::string owner, std::string mint,
                                                          solana::Keypair keypair, const ChainRpcServices& services) {
    const LineSink& print = services.print;
    print_line(print, "");
    print_line(print, fmt::format("🔒 [CLOSE-ACCOUNT] Attempting to close ATA for token {}", core::short_id(core::log_text(mint))));

    auto owner_key = solana::PublicKey::from_base58(owner);
    if (!owner_key) co_return core::Error{"Invalid owner pubkey: " + owner_key.error()};
    if (auto checked = check_address(mint, "token mint"); !checked) co_return checked.take_error();
    if (keypair.public_key() != *owner_key) co_return core::Error{"Wallet key does not belong to the owner"};

    auto url = provider_url(services);
    if (!url) {
        print_line(print, "❌ [CLOSE-ACCOUNT] Failed to load config: " + url.error());
        co_return core::Error{"Failed to load config"};
    }
    if (!*url) {
        print_line(print, "❌ [CLOSE-ACCOUNT] HELIUS_RPC_URL not found in config");
        co_return core::Error{"HELIUS_RPC_URL not configured"};
    }
    const std::string endpoint = **url;
    print_line(print, "   Using Helius RPC: " + core::redact_url(endpoint));

    // The owner's accounts of the mint.
    print_line(print, "   📡 Fetching token accounts from Helius...");
    core::Json list_params = core::Json::array({owner, {{"mint", mint}}, {{"encoding", "jsonParsed"}}});
    auto listing = call_provider(services, endpoint, "getTokenAccountsByOwner", std::move(list_params),
                                 TOKEN_ACCOUNTS_TIMEOUT);
    const RpcReply accounts = co_await std::move(listing);
    if (accounts.fault == RpcReply::Fault::not_json) co_return core::Error{"Failed to parse response: " + accounts.error};
    if (accounts.fault != RpcReply::Fault::none) co_return core::Error{"Failed to fetch token accounts: " + accounts.error};
    if (const core::Json* error = core::find_member(accounts.answer, "error")) {
        const std::string message = "RPC error: " + net::json_rpc_error_text(*error);
        print_line(print, "❌ [CLOSE-ACCOUNT] " + message);
        co_return core::Error{message};
    }
    const core::Json* value = path(accounts.answer, {"result", "value"});
    if (value == nullptr || !value->is_array()) co_return core::Error{"No token accounts found"};
    if (value->empty()) {
        print_line(print, "   ℹ️ [CLOSE-ACCOUNT] No token account found - already closed or never existed");
        co_return std::string(ALREADY_CLOSED);
    }

    std::vector<ListedAccount> closable;
    std::optional<ListedAccount> first_held;
    for (const core::Json& entry : *value) {
        const std::optional<std::string> address = core::get_string(entry, "pubkey");
        if (!address) co_return core::Error{"No pubkey in token account"};
        ListedAccount account = listed(entry, *address);
        print_line(print, "   📍 ATA address: " + core::log_text(account.address));
        print_line(print, "   📊 Verifying ATA balance is 0...");
        print_line(print, fmt::format("   📊 Current ATA balance: {} tokens", core::format_fixed(account.balance(), 6)));
        if (!account.program) {
            print_line(print, "   ⚠️ [CLOSE-ACCOUNT] Not owned by a token program; left open");
        }
        if (account.closable() && closable.size() < MAX_CLOSES_PER_TRANSACTION) {
            closable.push_back(std::move(account));
        } else if (!account.closable() && !first_held) {
            first_held = std::move(account);
        }
    }
    if (closable.empty()) {
        const std::string message = still_holds_text(first_held ? first_held->balance() : 1.0);
        print_line(print, "❌ [CLOSE-ACCOUNT] " + message);
        co_return core::Error{message};
    }
    if (first_held) print_line(print, "   ⚠️ [CLOSE-ACCOUNT] Accounts that still hold tokens stay open");
    print_line(print, "   ✅ Balance verified: 0 tokens (safe to close)");

    print_line(print, "   📡 Getting recent blockhash...");
    auto hashing = call_provider(services, endpoint, "getLatestBlockhash",
                                 core::Json::array({{{"commitment", "finalized"}}}), BLOCKHASH_TIMEOUT);
    const RpcReply latest = co_await std::move(hashing);
    if (latest.fault == RpcReply::Fault::not_json) co_return core::Error{"Failed to parse blockhash: " + latest.error};
    if (latest.fault != RpcReply::Fault::none) co_return core::Error{"Failed to get blockhash: " + latest.error};
    const core::Json* hash_value = path(latest.answer, {"result", "value", "blockhash"});
    if (hash_value == nullptr || !hash_value->is_string()) co_return core::Error{"No blockhash in response"};
    const std::string& blockhash_text = hash_value->get_ref<const std::string&>();
    print_line(print, fmt::format("   ✅ Got blockhash: {}...",
                                  core::truncate_utf8(core::log_text(blockhash_text), 10)));

    std::vector<solana::Instruction> instructions;
    for (const ListedAccount& account : closable) {
        auto address = solana::PublicKey::from_base58(account.address);
        if (!address) co_return core::Error{"Invalid ATA pubkey: " + address.error()};
        solana::Instruction close = solana::close_account_instruction(*address, *owner_key, *owner_key);
        close.program_id = *account.program;
        instructions.push_back(std::move(close));
    }
    auto blockhash = solana::Hash::from_base58(blockhash_text);
    if (!blockhash) co_return core::Error{"Invalid blockhash: " + blockhash.error()};
    auto message = solana::compile_legacy_message(instructions, *owner_key, *blockhash);
    if (!message) co_return core::Error{"Failed to serialize transaction: " + message.error()};
    solana::Transaction transaction{{}, std::move(message).value()};
    if (auto signed_ok = solana::sign_transaction(transaction, keypair); !signed_ok) {
        co_return core::Error{"Failed to serialize transaction: " + signed_ok.error()};
    }
    auto encoded = solana::encode_transaction_base64(transaction);
    if (!encoded) co_return core::Error{"Failed to serialize transaction: " + encoded.error()};
    print_line(print, "   ✅ Transaction signed and serialized");

    print_line(print, "   📡 Sending close account transaction...");
    core::Json send_params = core::Json::array(
        {*encoded,
         {{"encoding", "base64"}, {"maxRetries", 3}, {"preflightCommitment", "confirmed"}, {"skipPreflight", false}}});
    auto sending = call_provider(services, endpoint, "sendTransaction", std::move(send_params), SEND_TRANSACTION_TIMEOUT);
    const RpcReply sent = co_await std::move(sending);
    switch (sent.fault) {
        case RpcReply::Fault::timed_out: co_return core::Error{"Transaction send timeout (10s)"};
        case RpcReply::Fault::unsent: co_return core::Error{"Failed to send transaction: " + sent.error};
        case RpcReply::Fault::not_json: co_return core::Error{"Failed to parse send response: " + sent.error};
        case RpcReply::Fault::none: break;
    }
    if (const core::Json* error = core::find_member(sent.answer, "error")) {
        const std::string message_text = "Transaction failed: " + net::json_rpc_error_text(*error);
        print_line(print, "❌ [CLOSE-ACCOUNT] " + message_text);
        co_return core::Error{message_text};
    }
    const std::optional<std::string> signature = core::get_string(sent.answer, "result");
    if (!signature) co_return core::Error{"No signature in response"};

    // Sent is not closed: the rent is back only once the chain has the close.
    const std::string shown = core::log_text(*signature);
    // Signed just now: it can land until the chain no longer holds the
    // blockhash of its message valid.
    SignedSwapLanding landing = signed_swap_landing(transaction.message.recent_blockhash.to_base58(), 0, 0,
                                                    services.clock != nullptr ? *services.clock : core::system_clock());
    auto waiting = await_signature_outcome(services, *signature, std::move(landing));
    const core::Result<SignatureOutcome> outcome = co_await std::move(waiting);
    if (!outcome) {
        print_line(print, "⚠️ [CLOSE-ACCOUNT] Close transaction " + shown + " unresolved: " + outcome.error());
        co_return core::make_error(fmt::format("Close transaction {} unresolved: {}", *signature, outcome.error()),
                                   core::ErrorKind::swap_unresolved);
    }
    if (*outcome == SignatureOutcome::failed) {
        print_line(print, "❌ [CLOSE-ACCOUNT] Close transaction " + shown + " failed on chain: the account stays open");
        co_return core::make_error(fmt::format("Close transaction {} failed on chain", *signature),
                                   core::ErrorKind::swap_failed_on_chain);
    }
    if (*outcome != SignatureOutcome::landed) {
        print_line(print, "❌ [CLOSE-ACCOUNT] Close transaction " + shown + " expired without landing");
        co_return core::Error{fmt::format("Close transaction {} expired without landing", *signature)};
    }
    print_line(print, "   ✅ ATA closed successfully!");
    print_line(print, "   Signature: " + shown);
    print_line(print, closable.size() == 1
                          ? std::string("   Rent recovered: ~0.002 SOL")
                          : fmt::format("   Rent recovered: ~0.002 SOL from each of {} accounts", closable.size()));
    print_line(print, "   View: https://solscan.io/tx/" + shown);
    co_return *signature;
}

}  // namespace vexarin::swap
