// The check of a swap transaction's instructions before the wallet signs it:
// the aggregator's usual swap passes, on a buy and a sale, with and without a
// referral; every way of moving more of the wallet's than the swap asked is
// refused with the instruction at fault named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "solana/transaction.hpp"
#include "support/swap_service_fake.hpp"
#include "swap/amount_units.hpp"
#include "swap/order_check.hpp"
#include "swap_wallet.hpp"

namespace vexarin::swap {
namespace {

using ::testing::HasSubstr;
using testing::SwapShape;
using testing::SwapTamper;
using test::kTestMint;

const std::string kSol(WRAPPED_SOL_MINT);
constexpr std::uint64_t kBuyLamports = 100'000'000;
constexpr std::uint64_t kSaleUnits = 2'500'000;

solana::PublicKey key(std::string_view base58) { return solana::PublicKey::from_base58(base58).value(); }

std::uint8_t index_of(const solana::Message& m, const solana::PublicKey& k) {
    return static_cast<std::uint8_t>(std::find(m.account_keys.begin(), m.account_keys.end(), k) - m.account_keys.begin());
}

// The first instruction of `program` whose data begins with `tag`.
solana::CompiledInstruction& instruction_of(solana::Message& m, std::string_view program, std::uint8_t tag) {
    const std::uint8_t p = index_of(m, key(program));
    for (auto& ix : m.instructions) {
        if (ix.program_id_index == p && !ix.data.empty() && ix.data[0] == tag) return ix;
    }
    ADD_FAILURE() << "no instruction " << int(tag) << " of " << program;
    return m.instructions.front();
}

constexpr std::string_view kSystem = "11111111111111111111111111111111";
constexpr std::string_view kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";
constexpr std::string_view kAssociated = "ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL";
constexpr std::string_view kComputeBudget = "ComputeBudget111111111111111111111111111111";
constexpr std::string_view kRoute = "JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4";

TEST(OrderTransactionCheckTest, TheUsualSwapPassesAndAnythingMoreIsRefused) {
    const auto wallet = test::make_swap_wallet(3);
    const solana::PublicKey wallet_key = key(wallet.public_key);
    const std::string referral = test::make_swap_wallet(4).public_key;
    const std::string stranger = test::make_swap_wallet(9).public_key;
    struct Case {
        const char* name;
        bool buy;
        SwapTamper tamper;
        std::function<void(solana::Message&)> change;  // on the honest message
        std::string error;                             // "" when the wallet may sign
        std::string referral_account = {};
        std::uint64_t asked = 0;  // the amount asked when it differs from the one built
    };
    const auto none = [](solana::Message&) {};
    const std::vector<Case> cases = {
        {"buy as the aggregator builds it", true, SwapTamper::none, none, ""},
        {"sale as the aggregator builds it", false, SwapTamper::none, none, ""},
        {"buy with the platform fee account", true, SwapTamper::none, none, "", referral},
        {"sale with the platform fee account", false, SwapTamper::none, none, "", referral},
        {"buy of less SOL than was wrapped", true, SwapTamper::none, none,
         "the transaction wraps 100000000 lamports of the wallet's SOL, more than the 99999999 asked", {}, kBuyLamports - 1},
        {"sale that wraps SOL", false, SwapTamper::none,
         [](solana::Message& m) {
             // The buy's transfer into the wrapped-SOL account, on a sale.
             const auto buy = solana::decode_transaction_base64(
                 testing::unsigned_swap_transaction(test::make_swap_wallet(3).public_key,
                                                    SwapShape{.output_mint = kTestMint, .amount = 7}));
             m = buy->message;
         },
         "the transaction wraps 7 lamports of the wallet's SOL, more than the 0 asked"},
        {"buy: SOL to a stranger", true, SwapTamper::sol_to_stranger, none,
         "instruction 7 moves the wallet's SOL to an account not its own"},
        {"sale: SOL to a stranger", false, SwapTamper::sol_to_stranger, none,
         "instruction 4 moves the wallet's SOL to an account not its own"},
        {"buy: tokens to a stranger", true, SwapTamper::tokens_to_stranger, none,
         "instruction 7 moves the wallet's tokens (a token transfer)"},
        {"sale: tokens to a stranger", false, SwapTamper::tokens_to_stranger, none,
         "instruction 4 moves the wallet's tokens (a token transfer)"},
        {"buy: approval to a stranger", true, SwapTamper::approve_to_stranger, none,
         "instruction 7 delegates the wallet's tokens (a token approval)"},
        {"sale: approval to a stranger", false, SwapTamper::approve_to_stranger, none,
         "instruction 4 delegates the wallet's tokens (a token approval)"},
        {"buy: the account's authority to a stranger", true, SwapTamper::authority_to_stranger, none,
         "instruction 7 hands over an account's authority (a token SetAuthority)"},
        {"sale: the account's authority to a stranger", false, SwapTamper::authority_to_stranger, none,
         "instruction 4 hands over an account's authority (a token SetAuthority)"},
        {"the checked transfer of tokens", false, SwapTamper::tokens_to_stranger,
         [](solana::Message& m) {
             auto& ix = instruction_of(m, kToken, 3);
             ix.data[0] = 12;  // TransferChecked: [source, mint, destination, authority]
             ix.data.push_back(6);
             ix.accounts.insert(ix.accounts.begin() + 1, ix.accounts[0]);
         },
         "instruction 4 moves the wallet's tokens (a token transfer)"},
        {"the wrapped SOL closed to a stranger", true, SwapTamper::none,
         [&](solana::Message& m) {
             auto& close = instruction_of(m, kToken, 9);
             close.accounts[1] = index_of(m, key(kRoute));
         },
         "instruction 7 closes an account of the wallet to another account"},
        {"SOL wrapped into an account opened for a stranger", true, SwapTamper::none,
         [&](solana::Message& m) {
             // The wrapped-SOL account's creation names another owner.
             for (auto& ix : m.instructions) {
                 if (ix.program_id_index == index_of(m, key(kAssociated))) ix.accounts[2] = index_of(m, key(kRoute));
             }
         },
         "instruction 2 opens a token account that is not the wallet's own"},
        {"SOL wrapped into an account of a lookup table", true, SwapTamper::none,
         [](solana::Message& m) {
             auto& transfer = instruction_of(m, kSystem, 2);
             transfer.accounts[1] = static_cast<std::uint8_t>(m.account_keys.size());
         },
         "instruction 3 moves the wallet's SOL to an account not its own"},
        {"the wallet's signature lent to another program", true, SwapTamper::none,
         [&](solana::Message& m) { m.account_keys[index_of(m, key(kRoute))] = key(stranger); },
         "instruction 6 gives the wallet's signature to program " + stranger},
        {"a program of a lookup table", true, SwapTamper::none,
         [](solana::Message& m) { m.instructions[6].program_id_index = static_cast<std::uint8_t>(m.account_keys.size()); },
         "instruction 6 runs account"},
        {"an account the message does not carry", true, SwapTamper::none,
         [](solana::Message& m) { m.instructions[6].accounts.push_back(250); },
         "instruction 6 names account 250 of a message that carries"},
        {"another system instruction of the wallet's", true, SwapTamper::none,
         [](solana::Message& m) { instruction_of(m, kSystem, 2).data[0] = 3; },  // CreateAccountWithSeed
         "instruction 3 is a system-program instruction other than a transfer from the wallet"},
        {"a priority fee above the bound", true, SwapTamper::none,
         [](solana::Message& m) {
             auto& price = instruction_of(m, kComputeBudget, 3);
             for (std::size_t i = 1; i < 9; ++i) price.data[i] = 0;
             price.data[5] = 0x01;  // 2^32 micro-lamports a unit over 185,000 units
         },
         "the transaction's priority fee of 794568950 lamports is more than 5000000"},
        {"a compute budget of another kind", true, SwapTamper::none,
         [](solana::Message& m) { instruction_of(m, kComputeBudget, 2).data[0] = 0; },
         "instruction 0 is a compute-budget instruction of another kind"},
        {"another fee payer", true, SwapTamper::none,
         [&](solana::Message& m) { std::swap(m.account_keys[0], m.account_keys[1]); },
         "the message's signer"},
        {"an instruction that does not name the wallet", true, SwapTamper::none,
         [&](solana::Message& m) {
             m.instructions.push_back({index_of(m, key(kRoute)), {1, 2}, {1, 2, 3}});
             m.instructions.push_back({index_of(m, key(kToken)), {1, 2, 3}, {3, 0, 0, 0, 0, 0, 0, 0, 1}});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwapShape shape{.input_mint = c.buy ? kSol : kTestMint,
                        .output_mint = c.buy ? kTestMint : kSol,
                        .amount = c.buy ? kBuyLamports : kSaleUnits,
                        .referral_account = c.referral_account,
                        .tamper = c.tamper};
        auto tx = solana::decode_transaction_base64(testing::unsigned_swap_transaction(wallet.public_key, shape));
        ASSERT_TRUE(tx) << tx.error();
        c.change(tx->message);
        const AskedSwap asked{shape.input_mint, shape.output_mint, c.asked != 0 ? c.asked : shape.amount};
        const core::Status checked = check_transaction_matches(tx->message, wallet_key, asked);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_THAT(checked.error(), HasSubstr(c.error));
        }
    }
}

// A priority fee at the bound still passes: the bound is the most a swap pays.
TEST(OrderTransactionCheckTest, APriorityFeeAtTheBoundPasses) {
    const auto wallet = test::make_swap_wallet(3);
    auto tx = solana::decode_transaction_base64(testing::unsigned_swap_transaction(wallet.public_key));
    ASSERT_TRUE(tx);
    auto& price = instruction_of(tx->message, kComputeBudget, 3);
    // 5,000,000 lamports over 185,000 units, rounded down to a whole micro-lamport.
    const std::uint64_t micro = MAX_SWAP_PRIORITY_FEE_LAMPORTS * 1'000'000 / 185'000;
    for (std::size_t i = 0; i < 8; ++i) price.data[1 + i] = static_cast<std::uint8_t>(micro >> (8 * i));
    const AskedSwap asked{kSol, kTestMint, 10'000'000};
    EXPECT_TRUE(check_transaction_matches(tx->message, key(wallet.public_key), asked));
    price.data[1] = static_cast<std::uint8_t>(price.data[1] + 6);
    EXPECT_FALSE(check_transaction_matches(tx->message, key(wallet.public_key), asked));
}

}  // namespace
}  // namespace vexarin::swap
