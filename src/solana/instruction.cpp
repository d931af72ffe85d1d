#include "solana/instruction.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vexarin::solana {

const PublicKey& token_program_id() {
    static const PublicKey id = PublicKey::from_base58(kTokenProgramId).value();
    return id;
}

Instruction close_account_instruction(const PublicKey& account, const PublicKey& destination,
                                      const PublicKey& owner) {
    constexpr std::uint8_t kCloseAccount = 9;
    return Instruction{
        token_program_id(),
        {{account, false, true}, {destination, false, true}, {owner, true, false}},
        {kCloseAccount},
    };
}

core::Result<Message> compile_legacy_message(const std::vector<Instruction>& instructions, const PublicKey& payer,
                                             const Hash& recent_blockhash) {
    // Every account once, its roles merged: signer if any use signs, writable
    // if any use writes. Program ids are read-only, unsigned accounts.
    std::vector<AccountMeta> metas{{payer, true, true}};
    const auto add = [&](const PublicKey& key, bool signer, bool writable) {
        auto it = std::find_if(metas.begin(), metas.end(), [&](const AccountMeta& m) { return m.pubkey == key; });
        if (it == metas.end()) {
            metas.push_back({key, signer, writable});
        } else {
            it->is_signer = it->is_signer || signer;
            it->is_writable = it->is_writable || writable;
        }
    };
    for (const auto& ix : instructions) {
        for (const auto& meta : ix.accounts) add(meta.pubkey, meta.is_signer, meta.is_writable);
        add(ix.program_id, false, false);
    }
    // The payer stays first; the rest keep their order of first use.
    const auto rank = [](const AccountMeta& m) { return (m.is_signer ? 0 : 2) + (m.is_writable ? 0 : 1); };
    std::stable_sort(metas.begin() + 1, metas.end(),
                     [&](const AccountMeta& a, const AccountMeta& b) { return rank(a) < rank(b); });
    if (metas.size() > 256) {
        return core::make_error(fmt::format("too many accounts for one message ({}, at most 256)", metas.size()));
    }

    Message m;
    m.recent_blockhash = recent_blockhash;
    for (const auto& meta : metas) {
        m.account_keys.push_back(meta.pubkey);
        if (meta.is_signer) {
            ++m.header.num_required_signatures;
            if (!meta.is_writable) ++m.header.num_readonly_signed_accounts;
        } else if (!meta.is_writable) {
            ++m.header.num_readonly_unsigned_accounts;
        }
    }
    const auto index_of = [&](const PublicKey& key) {
        return static_cast<std::uint8_t>(std::find(m.account_keys.begin(), m.account_keys.end(), key) -
                                         m.account_keys.begin());
    };
    for (const auto& ix : instructions) {
        CompiledInstruction compiled;
        compiled.program_id_index = index_of(ix.program_id);
        for (const auto& meta : ix.accounts) compiled.accounts.push_back(index_of(meta.pubkey));
        compiled.data = ix.data;
        m.instructions.push_back(std::move(compiled));
    }
    return m;
}

}  // namespace vexarin::solana
