// Reading a fetched transaction as one of the wallet's swaps: only the
// wallet's own token accounts count, every way a transaction fails to be the
// wallet's own, and the figures of one that is.
#include "swap/own_swap_reading.hpp"

#include <gtest/gtest.h>

#include <string>

#include "swap/chain_transaction.hpp"
#include "swap/swap_wallet.hpp"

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
