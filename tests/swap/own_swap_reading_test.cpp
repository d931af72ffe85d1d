// Reading a fetched transaction as one of the wallet's swaps: only the
// wallet's own token accounts count, every way a transaction fails to be the
// wallet's own, the figures of one that is, and the trade's SOL apart from
// what the wallet's own token accounts (any mint, wrapped SOL included) took
// in or gave back, with every rent paid for good into other owners' accounts.
#include "swap/own_swap_reading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// The wallet's SOL around a swap holds more than the swap. The rent the
// transaction deposits into the wallet's own token account of the mint (and
// takes back when it closes it) is the wallet's: the agent closes that
// account once it is empty and the rent comes back, so the swap's SOL leaves
// it out, to the lamport; an account opened and closed in the same
// transaction (a temporary wrapped-SOL account) moves nothing. The rent it
// pays into any other account is paid for good (a pool's per-user account
// loaded from a lookup table, a fee account the route opens for someone
// else, a token account of another mint the wallet never closes): it is
// what the buy cost or comes off what the sale brought, so that the trade's
// SOL is the wallet's own.
TEST(ChainSwapAnswer, TheWalletsTokenAccountOfTheMintHoldsADepositEveryOtherOwnersRentIsTheSwapsCost) {
    constexpr std::uint64_t kRent = 2'039'280;      // a token account's
    constexpr std::uint64_t kUserRent = 1'447'680;  // a pool's per-user account
    constexpr std::uint64_t kSwapped = 10'000'000;  // 0.01 SOL
    constexpr std::uint64_t kFee = 5'000;
    const std::string kUserAccount = "HWHvQhFmJB3NUcu1aihKmrKegfVxBEHzwVX6yZCKEsi1";
    const std::string kFeeAccount = "Cw8CFyM9FkoMi7K7Crf6HNQqf4uEMzpKw6QNghXLvLkY";
    const std::string kWrapped = "BQ72nSv9f3PRyRKCBnHLVrerrv37CYTHm5h3s9VSGQDV";
    enum class Other { none, user_account, fee_account };
    struct Case {
        const char* name;
        bool buy;
        std::uint64_t opened;  // rent into the wallet's token account of the mint (0: it was open)
        Other other;           // an account of another owner or mint, opened for good
        bool temporary;        // a wrapped-SOL account of the wallet opened and closed again
        std::uint64_t closed;  // rent back from the wallet's token account the sale closed
        std::uint64_t paid;    // the rent paid for good: in the buy's SOL, off the sale's
        std::uint64_t swapped = kSwapped;  // what the swap itself moved
    };
    const std::vector<Case> cases = {
        {"a buy into an open account", true, 0, Other::none, false, 0, 0},
        {"a first buy opens the token account", true, kRent, Other::none, true, 0, 0},
        {"a first buy opens the token account and a pool's per-user account", true, kRent, Other::user_account, true,
         0, kUserRent},
        {"a buy whose route opens a fee account of another owner", true, 0, Other::fee_account, false, 0, kRent},
        {"a sale", false, 0, Other::none, false, 0, 0},
        {"a sale that closes the emptied token account", false, 0, Other::none, true, kRent, 0},
        {"a sale through a pool the wallet has no per-user account of yet", false, 0, Other::user_account, true, 0,
         kUserRent},
        // Its SOL comes out 0, and the rest of what it cost is its shortfall.
        {"a small sale whose pool account's rent outweighs what it brought", false, 0, Other::user_account, true, 0,
         kUserRent, 1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = 1'000'000'000;
        const std::uint64_t after = c.buy ? before - c.swapped - kFee - c.opened - c.paid
                                          : before + c.swapped - kFee + c.closed - c.paid;
        json tx = chain_swap({.signature = signature_of(3), .wallet = kWallet, .mint = kTestMint,
                              .lamports_before = before, .lamports_after = after,
                              .wallet_units_before = c.buy ? 0u : 1'000'000u, .wallet_units_after = c.buy ? 1'000'000u : 0u,
                              .wallet_entry_before = !c.buy || c.opened == 0, .rent_deposited = c.opened});
        json& meta = tx["meta"];
        json& keys = tx["transaction"]["message"]["accountKeys"];
        if (c.closed > 0) {
            // The wallet's token account of the mint, second in the keys: gone after the sale.
            meta["preBalances"][1] = c.closed;
            meta["postBalances"][1] = 0;
            json& post_tokens = meta["postTokenBalances"];
            for (std::size_t i = 0; i < post_tokens.size(); ++i) {
                if (post_tokens[i]["accountIndex"] == 1) post_tokens.erase(i--);
            }
        }
        const auto add_account = [&](const std::string& pubkey, const char* source, std::uint64_t pre, std::uint64_t post) {
            keys.push_back({{"pubkey", pubkey}, {"signer", false}, {"source", source}, {"writable", true}});
            meta["preBalances"].push_back(pre);
            meta["postBalances"].push_back(post);
            return static_cast<int>(keys.size()) - 1;
        };
        if (c.temporary) {
            // Listed before and after with no balance: opened and closed in the swap.
            add_account(kWrapped, "transaction", 0, 0);
        }
        switch (c.other) {
        case Other::none:
            break;
        case Other::user_account:
            add_account(kUserAccount, "lookupTable", 0, kUserRent);
            break;
        case Other::fee_account: {
            const int at = add_account(kFeeAccount, "transaction", 0, kRent);
            meta["postTokenBalances"].push_back(token_entry(at, kOtherMint, kOther, 0, 9));
            break;
        }
        }

        auto own = read_own_swap(tx, signature_of(3), kWallet, kTestMint);
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(own->deposits.deposited, c.opened);
        EXPECT_EQ(own->deposits.refunded, c.closed);
        EXPECT_EQ(own->deposits.rent_paid, c.paid);
        EXPECT_EQ(own->deposits.rent_returned, 0u);
        auto moved = read_chain_swap(tx, signature_of(3), kWallet, kTestMint);
        ASSERT_TRUE(moved) << moved.error();
        const SwapSide side = c.buy ? SwapSide::buy : SwapSide::sell;
        const core::Json answer =
            chain_swap_answer({.side = side, .signature = signature_of(3), .mint = kTestMint}, *moved);
        const core::Json& execution = answer["details"]["execution"];
        const std::uint64_t shortfall = !c.buy && c.paid > c.swapped ? c.paid - c.swapped : 0;
        const std::uint64_t sol = c.buy ? c.swapped + c.paid : c.swapped + shortfall - c.paid;
        EXPECT_EQ(execution[c.buy ? "inputAmountResult" : "outputAmountResult"], std::to_string(sol))
            << "the trade's SOL is the wallet's, to the lamport";
        EXPECT_EQ(execution[c.buy ? "outputAmountResult" : "inputAmountResult"], "1000000");
        EXPECT_EQ(answer["chain"]["rent_paid_lamports"], c.paid);
        // What the sale cost beyond its SOL: with it, the wallet's change to the lamport.
        EXPECT_EQ(answer["chain"]["shortfall_lamports"], shortfall);
        EXPECT_EQ(sale_shortfall(*moved, side), shortfall);
        if (shortfall == 0) {
            EXPECT_EQ(swap_only_lamports(*moved, side, sol), c.swapped) << "the swap alone, as its answer counts it";
        }
    }
}

// Every token account the wallet owns, of any mint, is the wallet's: the
// transactions as the chain reports an aggregator's swaps, which open the
// wallet's wrapped-SOL account idempotently and close it back to the wallet,
// with the wallet holding that account already (empty, or with wrapped SOL
// in it) or not, closed or left open, on a buy and on a sale. Whatever the
// wallet's own accounts took in or gave back (their rent, the wrapped SOL in
// them, the tokens' deposit) is no part of the trade's SOL; only rent paid
// into accounts of other owners is the swap's cost. Every reader of a
// landed swap reads it this way: the chain's answer (the buy's and the
// sale's booking, the unanswered swap's, the start's), the swap's own part
// compared with the service's answer, and the own-transaction detection.
TEST(ChainSwapAnswer, TheWalletsOwnAccountsOfEveryMintAreNeverPartOfATradesSol) {
    constexpr std::uint64_t kSwapped = 100'000'000;  // the buy's 0.1 SOL
    constexpr std::uint64_t kProceeds = 95'000'000;  // what a sale's route pays
    constexpr std::uint64_t kHeld = 500'000'000;     // wrapped SOL the wallet holds
    constexpr std::uint64_t kUnits = 1'000'000'000;  // the tokens bought or sold
    constexpr std::uint64_t kFee = 105'000;          // signature and priority fee
    constexpr std::uint64_t kUserRent = 1'447'680;   // a pool's per-user account
    constexpr std::uint64_t kRent = SwapTransaction::kTokenAccountRent;
    constexpr std::uint64_t kVault = 84'000'000'000;
    constexpr std::uint64_t kPoolUnits = 900'000'000'000'000;
    const std::string kPoolUserAccount = "HWHvQhFmJB3NUcu1aihKmrKegfVxBEHzwVX6yZCKEsi1";
    using Held = std::optional<std::uint64_t>;
    constexpr Held kNone = std::nullopt;
    struct Case {
        const char* name;
        bool buy;
        // The wallet's wrapped-SOL account before and after (none: not
        // there), and whether the swap opened and closed one within itself.
        Held wrapped_before;
        Held wrapped_after;
        bool temporary_wrapped;
        // The wallet's token account of the mint (none: not there).
        Held tokens_before;
        Held tokens_after;
        std::uint64_t routed;        // the SOL the route moved
        bool user_account = false;   // the route opens the wallet's account of the pool
        bool fee_account = false;    // the route opens a token account of another owner
        std::uint64_t trade_sol = 0; // what the trade books: a buy's cost, a sale's proceeds
    };
    const std::vector<Case> cases = {
        // Buys: the wallet's SOL wrapped into its account, the route pays the
        // pool from it; the account closed back, or left open.
        {"a buy through a wrapped-SOL account opened and closed within it", true, kNone, kNone, true, 0, kUnits,
         kSwapped, false, false, kSwapped},
        {"a first buy opens the token account of the mint", true, kNone, kNone, true, kNone, kUnits, kSwapped, false,
         false, kSwapped},
        {"a buy closes the wallet's empty wrapped-SOL account back", true, 0, kNone, false, 0, kUnits, kSwapped, false,
         false, kSwapped},
        {"a buy closes the wallet's wrapped-SOL account holding 0.5 SOL back", true, kHeld, kNone, false, kNone, kUnits,
         kSwapped, false, false, kSwapped},
        {"a buy wraps into the wallet's account holding 0.5 SOL and leaves it open", true, kHeld, kHeld, false, 0,
         kUnits, kSwapped, false, false, kSwapped},
        {"a buy opens a wrapped-SOL account and leaves it open", true, kNone, 0, false, 0, kUnits, kSwapped, false,
         false, kSwapped},
        {"a buy paid from the wrapped SOL the wallet holds", true, kHeld, kHeld - kSwapped, false, 0, kUnits, kSwapped,
         false, false, kSwapped},
        {"a buy whose route took half, the rest left wrapped", true, kNone, kSwapped / 2, false, 0, kUnits / 2,
         kSwapped / 2, false, false, kSwapped / 2},
        {"a buy that pays a pool's per-user account for good, and closes 0.5 wrapped SOL back", true, kHeld, kNone,
         false, kNone, kUnits, kSwapped, true, false, kSwapped + kUserRent},
        {"a buy whose route opens a fee account of another owner", true, kNone, kNone, true, 0, kUnits, kSwapped, false,
         true, kSwapped + kRent},
        // Sales: the route pays into the wallet's wrapped-SOL account, closed
        // back to the wallet (or left open with the proceeds in it).
        {"a sale through a wrapped-SOL account opened and closed within it", false, kNone, kNone, true, kUnits, 0,
         kProceeds, false, false, kProceeds},
        {"a sale that closes the emptied token account of the mint", false, kNone, kNone, true, kUnits, kNone,
         kProceeds, false, false, kProceeds},
        {"a sale closes the wallet's empty wrapped-SOL account back", false, 0, kNone, false, kUnits, 0, kProceeds,
         false, false, kProceeds},
        {"a sale closes the wallet's wrapped-SOL account holding 0.5 SOL back", false, kHeld, kNone, false, kUnits, 0,
         kProceeds, false, false, kProceeds},
        {"a sale leaves its proceeds wrapped in the wallet's account", false, kHeld, kHeld + kProceeds, false, kUnits,
         0, kProceeds, false, false, kProceeds},
        {"a sale through a pool the wallet has no per-user account of yet", false, kHeld, kNone, false, kUnits, kNone,
         kProceeds, true, false, kProceeds - kUserRent},
    };
    std::uint8_t seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string signature = signature_of(seed++);
        SwapTransaction tx(kWallet, signature, 2'000'000'000, kFee);
        const std::uint64_t held_tokens = c.tokens_before.value_or(0);
        const std::uint64_t units = c.buy ? *c.tokens_after - held_tokens : held_tokens - c.tokens_after.value_or(0);
        if (c.temporary_wrapped) tx.account("BQ72nSv9f3PRyRKCBnHLVrerrv37CYTHm5h3s9VSGQDV", 0, 0);
        if (c.wrapped_before || c.wrapped_after) tx.wrapped_sol(kWallet, c.wrapped_before, c.wrapped_after);
        tx.token_account(kWallet, kTestMint, c.tokens_before, c.tokens_after);
        // The pool's vaults move the other way.
        tx.wrapped_sol(kPoolAuthority, kVault, c.buy ? kVault + c.routed : kVault - c.routed);
        tx.token_account(kPoolAuthority, kTestMint, kPoolUnits, c.buy ? kPoolUnits - units : kPoolUnits + units);
        if (c.user_account) tx.account(kPoolUserAccount, 0, kUserRent, "lookupTable");
        if (c.fee_account) tx.token_account(kOther, kTestMint, kNone, 0);
        // The wallet's own SOL is what the route and these accounts leave it.
        const json transaction = tx.json();

        auto moved = read_chain_swap(transaction, signature, kWallet, kTestMint);
        ASSERT_TRUE(moved) << moved.error();
        const SwapSide side = c.buy ? SwapSide::buy : SwapSide::sell;
        const core::Json answer = chain_swap_answer({.side = side, .signature = signature, .mint = kTestMint}, *moved);
        const core::Json& execution = answer["details"]["execution"];
        EXPECT_EQ(execution[c.buy ? "inputAmountResult" : "outputAmountResult"], std::to_string(c.trade_sol))
            << "the trade's SOL, the wallet's own accounts apart";
        EXPECT_EQ(execution[c.buy ? "outputAmountResult" : "inputAmountResult"], std::to_string(units));
        EXPECT_EQ(swap_only_lamports(*moved, side, c.trade_sol), c.routed) << "the swap alone, as its answer counts it";

        auto own = read_own_swap(transaction, signature, kWallet, kTestMint);
        ASSERT_TRUE(own) << own.error();
        EXPECT_EQ(trade_lamports(side, own->lamports_before, own->lamports_after, own->fee_lamports, own->deposits),
                  c.trade_sol);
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
