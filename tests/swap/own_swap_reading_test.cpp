// Reading a fetched transaction as one of the wallet's swaps: only the
// wallet's own token accounts count, every way a transaction fails to be the
// wallet's own, the figures of one that is, and the swap's own SOL apart from
// the rent deposits of the accounts it opens or closes.
#include "swap/own_swap_reading.hpp"

#include <gtest/gtest.h>

#include <string>

#include "swap/chain_transaction.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_wallet.hpp"
#include "swap/unanswered_swap.hpp"

namespace vexarin::swap::test {
namespace {

using nlohmann::json;

const std::string kWallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
const std::string kOther = "2ojv9BAiHUrvsm9gxDe7fJSzbNZSJcxZvf8dqmWGHG8S";
const std::string kOtherMint = "So11111111111111111111111111111111111111112";

struct HoldingCase {
    const char* name;
    json pre;
    json post;
    double before;
    double after;
};

TEST(WalletTokenHolding, OnlyTheWalletsEntriesOfTheMintCount) {
    const HoldingCase cases[] = {
        {"the pool's entry comes first and moves the other way",
         json::array({token_entry(3, kTestMint, kPoolAuthority, 9'000'000'000), token_entry(2, kTestMint, kWallet, 0)}),
         json::array({token_entry(3, kTestMint, kPoolAuthority, 8'000'000'000),
                      token_entry(2, kTestMint, kWallet, 1'000'000'000)}),
         0.0, 1000.0},
        {"only another owner's balances", json::array({token_entry(3, kTestMint, kOther, 5'000'000)}),
         json::array({token_entry(3, kTestMint, kOther, 1'000'000)}), 0.0, 0.0},
        {"the wallet's entry of another mint", json::array({token_entry(2, kOtherMint, kWallet, 5'000'000)}),
         json::array({token_entry(2, kOtherMint, kWallet, 1'000'000)}), 0.0, 0.0},
        {"an account the swap creates", json::array(), json::array({token_entry(2, kTestMint, kWallet, 2'500'000)}),
         0.0, 2.5},
        {"an account the swap closes", json::array({token_entry(2, kTestMint, kWallet, 2'500'000)}), json::array(),
         2.5, 0.0},
        {"two accounts of the wallet add up",
         json::array({token_entry(2, kTestMint, kWallet, 1'000'000), token_entry(4, kTestMint, kWallet, 500'000)}),
         json::array({token_entry(2, kTestMint, kWallet, 0), token_entry(4, kTestMint, kWallet, 500'000)}), 1.5, 0.5},
        {"amount and decimals before uiAmount",
         json::array({{{"mint", kTestMint}, {"owner", kWallet},
                       {"uiTokenAmount", {{"amount", "123456789"}, {"decimals", 9}, {"uiAmount", 99.0}}}}}),
         json::array({{{"mint", kTestMint}, {"owner", kWallet}, {"uiTokenAmount", {{"uiAmount", 7.25}}}}}),
         0.123456789, 7.25},
        {"a null or missing amount counts as 0",
         json::array({{{"mint", kTestMint}, {"owner", kWallet}, {"uiTokenAmount", {{"uiAmount", nullptr}}}}}),
         json::array({{{"mint", kTestMint}, {"owner", kWallet}}}), 0.0, 0.0},
        {"lists that are no arrays", json(nullptr), json::object(), 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TokenHolding h = wallet_token_holding(c.pre, c.post, kTestMint, kWallet);
        EXPECT_DOUBLE_EQ(h.before, c.before);
        EXPECT_DOUBLE_EQ(h.after, c.after);
    }
}

json a_buy() {
    return chain_swap({.signature = signature_of(1), .wallet = kWallet, .mint = kTestMint,
                       .lamports_before = 1'500'000'000, .lamports_after = 1'000'000'000,
                       .wallet_units_after = 1'000'000'000'000, .wallet_entry_before = false});
}

TEST(ReadOwnSwap, TheWalletsSwapGivesItsFigures) {
    auto swap = read_own_swap(a_buy(), signature_of(1), kWallet, kTestMint);
    ASSERT_TRUE(swap) << swap.error();
    EXPECT_EQ(swap->signature, signature_of(1));
    EXPECT_EQ(swap->block_time, 1'700'000'123);
    EXPECT_EQ(swap->slot, 312'456'789u);
    EXPECT_FALSE(swap->failed);
    EXPECT_EQ(swap->fee_lamports, 5000u);
    EXPECT_DOUBLE_EQ(swap->sol_before, 1.5);
    EXPECT_DOUBLE_EQ(swap->sol_after, 1.0);
    EXPECT_DOUBLE_EQ(swap->tokens.before, 0.0);
    EXPECT_DOUBLE_EQ(swap->tokens.after, 1'000'000.0);
}

// The wallet's SOL around a swap holds more than the swap: the rent the
// transaction deposits into the accounts it opens for the wallet (its token
// account of the mint, a pool's per-user account loaded from a lookup
// table), and the rent it takes back from the accounts it closes. The swap's
// own SOL leaves them out, to the lamport; an account opened and closed in
// the same transaction (a temporary wrapped-SOL account) moves nothing.
TEST(ChainSwapAnswer, TheSwapsOwnSolLeavesOutTheRentOfTheAccountsItOpensOrCloses) {
    constexpr std::uint64_t kRent = 2'039'280;      // a token account's
    constexpr std::uint64_t kUserRent = 1'447'680;  // a pool's per-user account
    constexpr std::uint64_t kSwapped = 10'000'000;  // 0.01 SOL
    constexpr std::uint64_t kFee = 5'000;
    struct Case {
        const char* name;
        bool buy;
        std::uint64_t opened;   // rent into the wallet's token account (0: it was open)
        bool user_account;      // a per-user account opened, its key from a lookup table
        bool temporary;         // a wrapped-SOL account opened and closed again
        std::uint64_t closed;   // rent back from the wallet's token account the sale closed
    };
    const std::vector<Case> cases = {
        {"a buy into an open account", true, 0, false, false, 0},
        {"a first buy opens the token account", true, kRent, false, false, 0},
        {"a first buy opens the token account and a per-user account", true, kRent, true, true, 0},
        {"a sale", false, 0, false, false, 0},
        {"a sale that closes the emptied token account", false, 0, false, true, kRent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = 1'000'000'000;
        const std::uint64_t deposits = c.opened + (c.user_account ? kUserRent : 0);
        const std::uint64_t after = c.buy ? before - kSwapped - kFee - deposits : before + kSwapped - kFee + c.closed;
        json tx = chain_swap({.signature = signature_of(3), .wallet = kWallet, .mint = kTestMint,
                              .lamports_before = before, .lamports_after = after,
                              .wallet_units_before = c.buy ? 0u : 1'000'000u, .wallet_units_after = c.buy ? 1'000'000u : 0u,
                              .wallet_entry_before = !c.buy || c.opened == 0, .rent_deposited = c.opened});
        json& meta = tx["meta"];
        json& keys = tx["transaction"]["message"]["accountKeys"];
        if (c.closed > 0) {
            meta["preBalances"][1] = c.closed;
            meta["postBalances"][1] = 0;
        }
        const auto add_account = [&](const char* pubkey, const char* source, std::uint64_t pre, std::uint64_t post) {
            keys.push_back({{"pubkey", pubkey}, {"signer", false}, {"source", source}, {"writable", true}});
            meta["preBalances"].push_back(pre);
            meta["postBalances"].push_back(post);
        };
        if (c.temporary) add_account("Cw8CFyM9FkoMi7K7Crf6HNQqf4uEMzpKw6QNghXLvLkY", "transaction", 0, 0);
        if (c.user_account) add_account("HWHvQhFmJB3NUcu1aihKmrKegfVxBEHzwVX6yZCKEsi1", "lookupTable", 0, kUserRent);

        auto own = read_own_swap(tx, signature_of(3), kWallet, kTestMint);
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(own->deposits.deposited, deposits);
        EXPECT_EQ(own->deposits.refunded, c.closed);
        auto moved = read_chain_swap(tx, signature_of(3), kWallet, kTestMint);
        ASSERT_TRUE(moved) << moved.error();
        const core::Json answer = chain_swap_answer(
            {.side = c.buy ? SwapSide::buy : SwapSide::sell, .signature = signature_of(3), .mint = kTestMint}, *moved);
        const core::Json& execution = answer["details"]["execution"];
        EXPECT_EQ(execution[c.buy ? "inputAmountResult" : "outputAmountResult"], std::to_string(kSwapped));
        EXPECT_EQ(execution[c.buy ? "outputAmountResult" : "inputAmountResult"], "1000000");
    }
}

struct VerifyCase {
    const char* name;
    void (*change)(json& tx);
    const char* error;  // empty: read
};

TEST(ReadOwnSwap, WhatMakesATransactionNotTheWalletsOwn) {
    const VerifyCase cases[] = {
        {"another signature", [](json& tx) { tx["transaction"]["signatures"][0] = signature_of(2); },
         "signature differs"},
        {"no signatures", [](json& tx) { tx["transaction"]["signatures"] = json::array(); }, "signature differs"},
        {"another fee payer",
         [](json& tx) { tx["transaction"]["message"]["accountKeys"][0]["pubkey"] = kOther; },
         "fee payer is not the wallet"},
        {"the wallet later in the keys, another paying",
         [](json& tx) {
             auto& keys = tx["transaction"]["message"]["accountKeys"];
             std::swap(keys[0]["pubkey"], keys[1]["pubkey"]);
         },
         "fee payer is not the wallet"},
        {"a second signer", [](json& tx) { tx["transaction"]["message"]["accountKeys"][2]["signer"] = true; },
         "signed by another key as well"},
        {"keys without roles",
         [](json& tx) { tx["transaction"]["message"]["accountKeys"] = json::array({kWallet, kOther}); },
         "account keys unreadable"},
        {"no meta", [](json& tx) { tx.erase("meta"); }, "no meta"},
        {"no balances", [](json& tx) { tx["meta"]["preBalances"] = json::array(); }, "balances unreadable"},
        {"no fee: the default", [](json& tx) { tx["meta"].erase("fee"); }, ""},
        {"failed on chain: read, and said so",
         [](json& tx) { tx["meta"]["err"] = {{"InstructionError", json::array({2, {{"Custom", 6001}}})}}; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json tx = a_buy();
        c.change(tx);
        auto swap = read_own_swap(tx, signature_of(1), kWallet, kTestMint);
        if (*c.error) {
            ASSERT_FALSE(swap);
            EXPECT_EQ(swap.error(), c.error);
        } else {
            ASSERT_TRUE(swap) << swap.error();
        }
    }
    json failed = a_buy();
    failed["meta"]["err"] = {{"InstructionError", json::array({2, {{"Custom", 6001}}})}};
    EXPECT_TRUE(read_own_swap(failed, signature_of(1), kWallet, kTestMint)->failed);
    json feeless = a_buy();
    feeless["meta"]["fee"] = 5000.5;
    EXPECT_EQ(read_own_swap(feeless, signature_of(1), kWallet, kTestMint)->fee_lamports, DEFAULT_NETWORK_FEE_LAMPORTS);
}

}  // namespace
}  // namespace vexarin::swap::test
