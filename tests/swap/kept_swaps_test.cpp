// The accounts a signed swap names, kept through its intent until it can
// land no more, on the loopback market whose service keeps a signed sale that
// reaches for the wallet's account of a token it does not hold yet:
// - across a restart (a fresh process and pool on the same database file),
//   its blocks slow, the real buy of that token, the one every buy path
//   sends, is still refused past BLOCKHASH_LIFETIME after signing, for as
//   long as the chain holds the sale's blockhash valid, and goes once the
//   intent's poll has heard from the chain that it is not;
// - a buy of that token opened after the sale's order was checked, before
//   its signature was written, keeps the sale from leaving;
// - a buy refused for a kept swap is told once and held back in memory until
//   the swap is settled.
// Under either token program for the token reached for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "core/process_state.hpp"
#include "database/swap_intents.hpp"
#include "database_pool/pool.hpp"
#include "feed/metadata_jobs.hpp"
#include "market_trading.hpp"
#include "model/token_records.hpp"
#include "real_trade_fixture.hpp"
#include "support/market_fakes.hpp"
#include "swap/kept_swaps.hpp"
#include "swap/real_buy.hpp"
#include "swap/swap_intents.hpp"
#include "trading/swap_recovery.hpp"

namespace vexarin::swap::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RouteHostility;

constexpr std::int64_t kSignedAt = 1'767'225'600'000;
constexpr std::uint64_t kHeldUnits = 5'000'000'000;

class KeptSwapsTest : public RealTradeTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam()) market_.use_token_2022(target_);
        store_decimals();
        // Tokens of the held mint the wallet holds, its sale's to sell.
        market_.ledger().transfer_tokens_in(wallet_.public_key, held_, kHeldUnits, 6);
    }
    void TearDown() override {
        market_.expire_held_swaps();
        RealTradeTest::TearDown();
    }

    void store_decimals() {
        for (const std::string& mint : {held_, target_}) {
            model::TokenMetadata row;
            row.mint = mint;
            row.uri = "ipfs://Qm" + mint.substr(0, 8);
            row.decimals = 6;
            ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));
        }
    }

    RealTradeServices on_market() {
        RealTradeServices real = services();
        trade_on_market(real, market_, [this] { return pool_; }, clock_of_swaps_, [this] { return now_; });
        return real;
    }

    // A sale of the held token as the real sale sends it (its intent, then
    // the signature written by the hook), `hook` around the writer.
    core::Task<core::Result<TransactionResult>> sale(std::function<SignedHook(SignedHook)> around = {}) {
        auto opening = open_swap_intent(*pool_, {.side = database::SwapIntentSide::sell,
                                                 .mint = held_,
                                                 .trade_id = "real-held",
                                                 .amount = kHeldUnits,
                                                 .created_at = now_});
        core::Result<std::int64_t> intent = co_await std::move(opening);
        if (!intent) co_return intent.take_error();
        SignedHook hook = signature_writer(pool_, *intent, [this] { return now_; }, std::make_shared<SignedSwapNote>());
        if (around) hook = around(std::move(hook));
        const std::shared_ptr<const JupiterUltraClient> client = on_market().ultra_client();
        auto swapping = client->sell_token(held_, kHeldUnits, wallet_.private_key(), wallet_.public_key, 0, "real-held",
                                           std::move(hook));
        co_return co_await std::move(swapping);
    }

    // The sale kept by the service past the client's answer limit.
    core::Result<TransactionResult> kept_sale() {
        auto outcome = core::test::spawn(io_, sale());
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!(market_.held_signed_swaps() == 1 && clock_of_swaps_.sleepers() > 0) && !outcome->finished() &&
               std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(10ms);
        }
        clock_of_swaps_.advance(ULTRA_REQUEST_TIMEOUT + 1s);
        while (!outcome->finished() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(10ms);
        }
        if (!outcome->finished()) return core::make_error("the sale never ended");
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    // The real buy of the token reached for, as every buy path sends it.
    RealBuyOutcome buy_target(std::string trade_id) {
        RealBuyRequest request{.mint = target_,
                               .symbol = "TARGET",
                               .amount_sol = 0.1,
                               .skip_spread_check = true,
                               .trade_id = trade_id,
                               .trade_json = R"({"id":")" + trade_id + R"("})",
                               .resolved_by_caller = true};
        return drive(real_buy_outcome(on_market(), std::move(request)));
    }

    std::string target_account() const {
        return testing::market::token_account_address(wallet_.public_key, target_, GetParam());
    }
    std::uint64_t drained() const {
        std::uint64_t units = 0;
        for (const testing::ExecutedSwap& s : market_.ledger().swaps()) units += s.drained_units;
        return units;
    }
    std::size_t orders_of(const std::string& mint) {
        std::size_t n = 0;
        for (const auto& order : market_.swap_service().orders()) {
            n += order.query_param("outputMint") == mint || order.query_param("inputMint") == mint ? 1 : 0;
        }
        return n;
    }

    testing::MarketFakes market_{{.tokens = 2, .trades_per_second = 0, .seed = 59}};
    std::string held_ = market_.feed().tokens()[0].mint;
    std::string target_ = market_.feed().tokens()[1].mint;
    core::VirtualClock clock_of_swaps_;
    std::int64_t now_ = kSignedAt;
};

TEST_P(KeptSwapsTest, WithSlowBlocksAKeptSaleHoldsTheTokenAfterARestartUntilTheChainSaysItCanLandNoMore) {
    // A block every 1.2 s: the sale's blockhash is valid for 180 s.
    market_.run_blocks(1200ms, [this] { return clock_of_swaps_.now(); });
    const auto signed_on_chain_clock = clock_of_swaps_.now();
    const auto wall_follows_clock = [&] {
        now_ = kSignedAt + std::chrono::duration_cast<std::chrono::milliseconds>(clock_of_swaps_.now() -
                                                                                 signed_on_chain_clock)
                               .count();
    };
    market_.reach_for_account_of(held_, target_, RouteHostility::other_account_named);
    market_.hold_signed_swaps_of(held_);
    auto sold = kept_sale();
    ASSERT_FALSE(sold);
    EXPECT_THAT(sold.error(), HasSubstr(std::string(EXECUTE_ANSWER_MISSING)));
    const std::string signature = text("SELECT signature FROM swap_intents");
    ASSERT_NE(signature, "NULL");
    EXPECT_THAT(text("SELECT named_accounts FROM swap_intents"), HasSubstr(target_account()));
    const std::int64_t floor = kSignedAt + 120'000;
    EXPECT_EQ(count("SELECT expires_at FROM swap_intents"), floor);
    // The blockhash of the message the wallet signed, in the same write.
    const auto executes = market_.swap_service().executes();
    ASSERT_FALSE(executes.empty());
    auto sent = solana::decode_transaction_base64(
        nlohmann::json::parse(executes.back().body)["signedTransaction"].get<std::string>());
    ASSERT_TRUE(sent);
    EXPECT_EQ(text("SELECT blockhash FROM swap_intents"), sent->message.recent_blockhash.to_base58());

    // The process ends; a new one opens the same file with nothing in memory.
    side_.reset();
    pool_.reset();
    core::ProcessStateScope restarted;
    {
        auto reopened = database_pool::DatabasePool::create(file(), database_pool::test::PoolTest::services());
        ASSERT_TRUE(reopened) << reopened.error();
        pool_ = std::move(*reopened);
        side_.emplace(file(), SQLite::OPEN_READWRITE, 5000);
    }

    // Past the two minutes, the chain still holds the blockhash valid: refused.
    clock_of_swaps_.advance(125s - (clock_of_swaps_.now() - signed_on_chain_clock));
    wall_follows_clock();
    RealBuyOutcome refused = buy_target("auto-1");
    ASSERT_FALSE(refused.answer) << "bought while a kept sale reaches for its account";
    ASSERT_TRUE(refused.held_by);
    EXPECT_EQ(refused.held_by->signature, signature);
    EXPECT_EQ(refused.held_by->expires_at, floor);
    EXPECT_THAT(refused.answer.error(), HasSubstr("Not bought: swap " + signature + " (the sale of " + held_ + ")"));
    EXPECT_THAT(refused.answer.error(),
                HasSubstr("It can land until the chain says its blockhash is no longer valid, not before " +
                          core::format_timestamp(floor) + " (0 s from now)"));

    // The new process polls the earlier run's sale: the chain is asked.
    trading::SwapRecoveryServices recovery;
    recovery.pool = pool_;
    recovery.chain = on_market().chain;
    recovery.wallet = [this] { return std::optional<std::string>(wallet_.public_key); };
    recovery.now_ms = [this] { return now_; };
    std::vector<trading::HeldSwap> held = drive(trading::hold_open_swaps(recovery));
    ASSERT_EQ(held.size(), 1u);
    auto polled = core::test::spawn(io_, trading::poll_held_swap(recovery, std::move(held.front())));
    // One round of the poll, until it pauses before the next.
    const auto round_runs = [&] {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (polled->pending() && std::chrono::steady_clock::now() < give_up) {
            const auto next = clock_of_swaps_.next_deadline();
            if (next && *next - clock_of_swaps_.now() == trading::SWAP_POLL_PAUSE) return;
            io_.restart();
            io_.run_one_for(10ms);
        }
    };
    round_runs();
    ASSERT_GT(market_.rpc().calls("isBlockhashValid").size(), 0u);
    // Round after round, while the chain holds the blockhash valid (up to
    // 180 s after signing), the token stays refused.
    int refused_rounds = 0;
    while (polled->pending() && clock_of_swaps_.now() - signed_on_chain_clock < 180s) {
        EXPECT_FALSE(buy_target("auto-" + std::to_string(2 + refused_rounds)).answer)
            << "released at " << (now_ - kSignedAt) / 1000 << " s, block height " << market_.block_height();
        ++refused_rounds;
        clock_of_swaps_.advance(trading::SWAP_POLL_PAUSE);
        wall_follows_clock();
        round_runs();
    }
    EXPECT_GE(refused_rounds, 10);
    EXPECT_EQ(orders_of(target_), 0u);
    // The chain says it can land no more: the poll clears the sale's intent.
    for (int round = 0; round < 5 && polled->pending(); ++round) {
        clock_of_swaps_.advance(trading::SWAP_POLL_PAUSE);
        wall_follows_clock();
        round_runs();
    }
    ASSERT_FALSE(polled->pending()) << "the poll never ended";
    EXPECT_EQ(polled->value->kind, trading::SwapIntentResolution::Kind::cleared);
    EXPECT_GE(now_ - kSignedAt, 180'000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);

    RealBuyOutcome bought = buy_target("auto-last");
    ASSERT_TRUE(bought.answer) << bought.answer.error();
    // The service lands what it kept, if it can: its blockhash is gone.
    market_.land_held_swaps();
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, target_), market_.ledger().swaps().back().order.out_amount);
    EXPECT_GT(market_.ledger().token_units(wallet_.public_key, target_), 0u);
    EXPECT_EQ(drained(), 0u);
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, held_), kHeldUnits) << "the kept sale landed";
}

TEST_P(KeptSwapsTest, ABuyOpenedAfterTheOrderWasCheckedKeepsTheSignedSaleFromLeaving) {
    market_.reach_for_account_of(held_, target_, RouteHostility::other_account_in_table);
    core::Result<std::int64_t> buy_intent = core::make_error("not opened");
    const solana::PublicKey wallet = solana::PublicKey::from_base58(wallet_.public_key).value();
    // Between the check of the sale's order and the write of its signature,
    // a buy of the token its route reaches for opens its intent.
    auto around = [&](SignedHook writer) -> SignedHook {
        return [&, writer](SignedOrder order) -> core::Task<core::Status> {
            auto opening = open_swap_intent(
                *pool_, {.side = database::SwapIntentSide::buy, .mint = target_, .amount = 100'000'000, .created_at = now_},
                buy_accounts(wallet, target_));
            buy_intent = co_await std::move(opening);
            auto writing = writer(std::move(order));
            co_return co_await std::move(writing);
        };
    };
    const std::size_t executes = market_.swap_service().executes().size();
    auto sold = drive(sale(around));
    ASSERT_TRUE(buy_intent) << buy_intent.error();
    ASSERT_FALSE(sold) << "sent: " << sold->signature.value_or("");
    EXPECT_EQ(sold.error_kind(), core::ErrorKind::swap_refused);
    EXPECT_THAT(sold.error(), HasSubstr("Swap not sent: the signed transaction names the wallet's account " +
                                        target_account() + " of a token under way"));
    EXPECT_EQ(market_.swap_service().executes().size(), executes);
    EXPECT_EQ(text("SELECT signature FROM swap_intents WHERE mint = '" + held_ + "'"), "NULL");
    EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, held_), kHeldUnits);
}

TEST_P(KeptSwapsTest, ARefusedBuyIsToldOnceAndHeldBackUntilTheSwapIsSettled) {
    market_.reach_for_account_of(held_, target_, RouteHostility::other_account_named);
    market_.hold_signed_swaps_of(held_);
    ASSERT_FALSE(kept_sale());
    const std::int64_t sale_intent = count("SELECT id FROM swap_intents");
    core::LogCapture logs;
    for (const char* id : {"auto-1", "manual-1"}) {
        RealBuyOutcome refused = buy_target(id);
        ASSERT_FALSE(refused.answer);
        ASSERT_TRUE(refused.held_by);
        EXPECT_EQ(refused.held_by->id, sale_intent);
    }
    std::size_t told = 0;
    for (const auto& record : logs.records()) told += record.message.find("[KEPT-SWAP]") != std::string::npos ? 1 : 0;
    EXPECT_EQ(told, 1u);
    ASSERT_TRUE(kept_swap_refusals().holding(target_, now_));
    EXPECT_EQ(kept_swap_refusals().holding(target_, now_)->id, sale_intent);
    EXPECT_FALSE(kept_swap_refusals().holding(held_, now_));
    // Past its floor only the chain can tell: it is held until settled.
    EXPECT_TRUE(kept_swap_refusals().holding(target_, kSignedAt + 600'000));

    // Landed and settled: nothing holds the token back any more.
    market_.land_held_swaps();
    auto settled = drive(settle_swap_intent(*pool_, sale_intent));
    ASSERT_TRUE(settled && *settled);
    EXPECT_FALSE(kept_swap_refusals().holding(target_, now_));
    RealBuyOutcome bought = buy_target("auto-2");
    ASSERT_TRUE(bought.answer) << bought.answer.error();
    EXPECT_EQ(drained(), 0u);
}

INSTANTIATE_TEST_SUITE_P(TokenPrograms, KeptSwapsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "token_2022" : "token"; });

}  // namespace
}  // namespace vexarin::swap::test
