// The swap-service client against the loopback market when the market's
// aggregator turns hostile: an order with the swap's own fields whose
// transaction also pays a stranger, in SOL or in tokens, approves a stranger
// or hands a stranger the token account, or whose route sends its output to
// a stranger, takes its input from another token's account, names another
// amount or comes twice, on a buy and on a sale, is refused before the
// wallet signs. Nothing reaches the market's execute endpoint and
// the wallet's books stay as they were; the same market's honest swaps trade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "net/http_client.hpp"
#include "support/market_fakes.hpp"
#include "order_chain_fake.hpp"
#include "swap/ultra_client.hpp"
#include "swap_wallet.hpp"

namespace vexarin::swap {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::SwapTamper;

class MarketHostileSwapTest : public ::testing::Test {
protected:
    core::Result<TransactionResult> swap(bool buy, std::uint64_t amount) {
        net::HttpClientOptions options;
        options.total_timeout = std::chrono::seconds(5);
        JupiterUltraClient client(market_.aggregator_url(), std::make_shared<const net::HttpClient>(options));
        client.set_order_accounts(test::order_reader_at(market_.rpc_url()));
        asio::io_context io;
        auto task = buy ? client.buy_token(mint_, amount, wallet_.private_key(), wallet_.public_key, 0)
                        : client.sell_token(mint_, amount, wallet_.private_key(), wallet_.public_key, 0);
        auto outcome = core::test::spawn(io, std::move(task));
        io.run();
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    testing::MarketFakes market_{{.tokens = 2, .trades_per_second = 0, .seed = 41}};
    test::SwapWallet wallet_ = test::make_swap_wallet(6);
    std::string mint_ = market_.feed().tokens()[0].mint;
};

TEST_F(MarketHostileSwapTest, AHostileTransactionIsRefusedWithNothingExecutedAndHonestSwapsTrade) {
    const auto refused_everywhere = [&](bool buy, std::uint64_t amount) {
        // Each hostile variant: the instruction slipped in, or the route's own.
        struct Variant {
            SwapTamper tamper = SwapTamper::none;
            testing::RouteTamper route = testing::RouteTamper::none;
            const char* refusal;
        };
        std::vector<Variant> cases;
        for (const auto& c : testing::kHostileSwapCases) cases.push_back({.tamper = c.tamper, .refusal = c.refusal});
        for (const auto& c : testing::kHostileRouteCases) cases.push_back({.route = c.tamper, .refusal = c.refusal});
        for (const Variant& c : cases) {
            SCOPED_TRACE(std::string(buy ? "buy: " : "sale: ") + c.refusal);
            const std::uint64_t lamports = market_.ledger().lamports(wallet_.public_key);
            const std::uint64_t units = market_.ledger().token_units(wallet_.public_key, mint_);
            const std::size_t swaps = market_.ledger().swaps().size();
            const std::size_t executes = market_.swap_service().executes().size();
            market_.swap_service().tamper_transactions(c.tamper);
            market_.swap_service().tamper_routes(c.route);
            auto result = swap(buy, amount);
            market_.swap_service().tamper_transactions(SwapTamper::none);
            market_.swap_service().tamper_routes(testing::RouteTamper::none);
            ASSERT_FALSE(result) << "signed and executed: " << (result->signature ? *result->signature : "");
            EXPECT_THAT(result.error(), StartsWith("Refused to sign swap transaction: instruction "));
            EXPECT_THAT(result.error(), HasSubstr(c.refusal));
            EXPECT_EQ(market_.swap_service().executes().size(), executes) << "sent to execute";
            EXPECT_EQ(market_.ledger().swaps().size(), swaps);
            EXPECT_EQ(market_.ledger().lamports(wallet_.public_key), lamports);
            EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), units);
        }
    };

    refused_everywhere(true, 100'000'000);
    EXPECT_EQ(market_.ledger().lamports(wallet_.public_key), market_.wallet_balance_lamports());

    auto bought = swap(true, 100'000'000);
    ASSERT_TRUE(bought) << bought.error();
    ASSERT_TRUE(bought->success) << bought->error.value_or("");
    const std::uint64_t held = market_.ledger().token_units(wallet_.public_key, mint_);
    ASSERT_GT(held, 0u);

    refused_everywhere(false, held);

    auto sold = swap(false, held);
    ASSERT_TRUE(sold) << sold.error();
    EXPECT_TRUE(sold->success) << sold->error.value_or("");
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, mint_), 0u);
    EXPECT_EQ(market_.ledger().swaps().size(), 2u);
    EXPECT_THAT(market_.swap_service().execute_faults(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vexarin::swap
