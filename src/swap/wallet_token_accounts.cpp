#include "swap/wallet_token_accounts.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "net/json_rpc.hpp"

namespace vexarin::swap {

core::Json token_accounts_by_program_params(const solana::PublicKey& owner, std::string_view program) {
    return core::Json::array({owner.to_base58(),
                              {{"programId", std::string(program)}},
                              {{"commitment", "confirmed"},
                               {"dataSlice", {{"length", 0}, {"offset", 0}}},
                               {"encoding", "base64"}}});
}

core::Result<std::vector<solana::PublicKey>> read_token_account_keys(const core::Json& answer) {
    if (const core::Json* error = core::find_member(answer, "error")) {
        return core::make_error("RPC error: " + net::json_rpc_error_text(*error));
    }
    const core::Json* result = core::find_member(answer, "result");
    const core::Json* value = result == nullptr ? nullptr : core::find_member(*result, "value");
    if (value == nullptr || !value->is_array()) return core::make_error("no account list in the answer");
    std::vector<solana::PublicKey> keys;
    keys.reserve(value->size());
    for (const core::Json& entry : *value) {
        const std::optional<std::string> text = core::get_string(entry, "pubkey");
        if (!text) return core::make_error("an account of the list has no address");
        auto key = solana::PublicKey::from_base58(*text);
        if (!key) return core::make_error("an account of the list has no address");
        keys.push_back(*key);
    }
    return keys;
}

bool account_set_holds(const std::vector<solana::PublicKey>& sorted, const solana::PublicKey& key) {
    return std::binary_search(sorted.begin(), sorted.end(), key);
}

AccountSet WalletTokenAccounts::fresh(const solana::PublicKey& wallet) const {
    std::lock_guard lock(mutex_);
    if (!wallet_ || *wallet_ != wallet || read_at_ != changes_) return nullptr;
    return accounts_;
}

std::uint64_t WalletTokenAccounts::ticket() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void WalletTokenAccounts::keep(const solana::PublicKey& wallet, std::vector<solana::PublicKey> accounts,
                               std::uint64_t ticket) {
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    std::lock_guard lock(mutex_);
    // An older read than the one kept tells less.
    if (wallet_ && *wallet_ == wallet && ticket < read_at_) return;
    wallet_ = wallet;
    accounts_ = std::make_shared<const std::vector<solana::PublicKey>>(std::move(accounts));
    read_at_ = ticket;
}

void WalletTokenAccounts::changed() {
    std::lock_guard lock(mutex_);
    ++changes_;
}

}  // namespace vexarin::swap
