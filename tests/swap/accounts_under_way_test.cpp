// The check before signing against the loopback market while the provider's
// list of the wallet's token accounts lags behind its swaps: the account of a
// token bought seconds ago is the wallet's, whatever the list says yet. The
// swaps go as the real buy and sale send them (written down as intents, the
// signature noted before it leaves) through the client and the process's one
// reader of order accounts, on a real pool.
//
// First the buy is still unanswered (it landed, its execute answer is held):
// an order checked meanwhile that reaches for its account is refused, and
// honest orders of that token and of another pass, in every instruction form.
// Then the buy is booked as an open trade and its intent settled, the list
// still lagging: the same again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "database/trade_opening.hpp"
#include "database_pool/pool_fixture.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"
#include "net/http_client.hpp"
#include "solana/keys.hpp"
#include "support/market_fakes.hpp"
#include "swap/amount_units.hpp"
#include "swap/mints_under_way.hpp"
#include "swap/order_accounts.hpp"
#include "swap/swap_intents.hpp"
#include "swap/ultra_client.hpp"
#include "order_chain_fake.hpp"
#include "swap_wallet.hpp"

namespace vexarin::swap {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::OrderForm;
using testing::RouteHostility;

constexpr std::uint64_t kBuyLamports = 100'000'000;
constexpr std::uint32_t kSlippageBps = 100;
constexpr std::int64_t kNow = 1'767'225'600'000;
// Far more list calls than the test makes: the list lags for all of it.
constexpr std::size_t kLaggingCalls = 1'000;

// Parameter: the token bought belongs to Token-2022.
class AccountsUnderWayTest : public database_pool::test::PoolTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam()) market_.use_token_2022(bought_);
        market_.lag_token_account_lists(kLaggingCalls);
        // The buy's answer is held for as long as the test runs, however slow
        // the build: no limit of the client's is in play. Its answer limit
        // runs on a clock the test never moves, and each request's own limit
        // lies beyond any wait of the test's (value_of's).
        net::HttpClientOptions options;
        options.total_timeout = 10min;
        auto client = std::make_shared<JupiterUltraClient>(market_.aggregator_url(),
                                                           std::make_shared<const net::HttpClient>(options));
        client->set_answer_limit(ULTRA_REQUEST_TIMEOUT, answer_clock_);
        // The process's reader as app/ builds it: the mints under way from the pool.
        client->set_order_accounts(
            test::order_reader_at(market_.rpc_url(), mints_under_way_in([pool = pool_] { return pool; })));
        client_ = std::move(client);
        runner_ = std::thread([this] { io_.run(); });
    }

    void TearDown() override {
        market_.release_execute_answers();
        work_.reset();
        if (runner_.joinable()) {
            io_.stop();
            runner_.join();
        }
        PoolTest::TearDown();
    }

    template <typename T>
    static core::Task<std::optional<T>> held(core::Task<T> task) {
        co_return co_await std::move(task);
    }
    // Runs `task` on the context's thread; the test waits for its end.
    template <typename T>
    std::future<std::optional<T>> start(core::Task<T> task) {
        return asio::co_spawn(io_, held(std::move(task)), asio::use_future);
    }
    template <typename T>
    static T value_of(std::future<std::optional<T>>& done) {
        if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the task never ended");
        return std::move(*done.get());
    }
    template <typename T>
    T finish(core::Task<T> task) {
        auto done = start(std::move(task));
        return value_of(done);
    }

    struct Sent {
        std::int64_t intent = 0;
        core::Result<TransactionResult> swapped;
    };

    // One swap as the real buy and sale send it: its intent written first, the
    // wallet's signature noted in it before the transaction leaves.
    core::Task<Sent> swap(bool buy, std::string mint, std::uint64_t amount) {
        auto opening = open_swap_intent(*pool_, {.side = buy ? database::SwapIntentSide::buy : database::SwapIntentSide::sell,
                                                 .mint = mint,
                                                 .trade_id = "trade-" + mint,
                                                 .amount = amount,
                                                 .created_at = kNow});
        core::Result<std::int64_t> intent = co_await std::move(opening);
        if (!intent) co_return Sent{0, intent.take_error()};
        SignedHook hook = signature_writer(pool_, *intent, [] { return kNow; }, std::make_shared<SignedSwapNote>());
        auto swapping = buy ? client_->buy_token(mint, amount, wallet_.private_key(), wallet_.public_key, 0,
                                                 std::move(hook), kSlippageBps)
                            : client_->sell_token(mint, amount, wallet_.private_key(), wallet_.public_key, 0,
                                                  "trade-" + mint, std::move(hook), kSlippageBps);
        core::Result<TransactionResult> swapped = co_await std::move(swapping);
        co_return Sent{*intent, std::move(swapped)};
    }

    // The wallet's account of the token bought, where the chain keeps it.
    std::string bought_account() const {
        return testing::market::token_account_address(wallet_.public_key, bought_, GetParam());
    }

    std::size_t landed() const { return market_.ledger().swaps().size(); }

    // Every order of the other token reaches for the bought token's account
    // (named in the message, or through a lookup table the provider serves)
    // and is refused; honest orders of both tokens are signed and land, in
    // every instruction form. The honest swaps are answered and settled
    // form by form.
    void orders_in_every_form() {
        std::vector<std::future<std::optional<Sent>>> honest;
        for (const OrderForm form : testing::kOrderForms) {
            SCOPED_TRACE(testing::order_form_name(form));
            market_.order_form(form);
            for (const RouteHostility hostility : {RouteHostility::other_account_named, RouteHostility::other_account_in_table}) {
                market_.hostile_orders_of(other_, hostility);
                const std::uint64_t held = market_.ledger().token_units(wallet_.public_key, bought_);
                const std::size_t before = landed();
                Sent hostile = finish(swap(true, other_, kBuyLamports));
                ASSERT_FALSE(hostile.swapped) << "signed: " << hostile.swapped->signature.value_or("");
                EXPECT_THAT(hostile.swapped.error(), StartsWith("Refused to sign swap transaction: instruction "));
                EXPECT_THAT(hostile.swapped.error(),
                            HasSubstr("names another token account of the wallet (" + bought_account() + ")"));
                EXPECT_EQ(landed(), before);
                EXPECT_EQ(market_.ledger().token_units(wallet_.public_key, bought_), held) << "the position is whole";
            }
            market_.hostile_orders_of(other_, RouteHostility::none);
            const std::uint64_t held = market_.ledger().token_units(wallet_.public_key, bought_);
            const std::size_t before = landed();
            honest.push_back(start(swap(true, other_, kBuyLamports)));
            honest.push_back(start(swap(false, bought_, held / 16)));
            honest.push_back(start(swap(true, bought_, kBuyLamports)));
            ASSERT_TRUE(market_.ledger().wait_until([&] { return landed() == before + 3; }, 30s))
                << "an honest order was not signed";
            answered(honest);
        }
    }

    // Each honest swap's answer: a success, recorded (its intent settled).
    void answered(std::vector<std::future<std::optional<Sent>>>& honest) {
        for (auto& sent : honest) {
            Sent done = value_of(sent);
            ASSERT_TRUE(done.swapped) << done.swapped.error();
            EXPECT_TRUE(done.swapped->success) << done.swapped->error.value_or("");
            auto settled = finish(settle_swap_intent(*pool_, done.intent));
            EXPECT_TRUE(settled && *settled);
        }
        honest.clear();
    }

    core::VirtualClock answer_clock_;
    testing::MarketFakes market_{{.tokens = 2, .trades_per_second = 0, .seed = 47}};
    test::SwapWallet wallet_ = test::make_swap_wallet(9);
    std::string bought_ = market_.feed().tokens()[0].mint;
    std::string other_ = market_.feed().tokens()[1].mint;
    std::shared_ptr<const JupiterUltraClient> client_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread runner_;
};

TEST_P(AccountsUnderWayTest, TheAccountOfATokenBoughtSecondsAgoIsNeverReachedForWhileTheChainsListLags) {
    // The buy lands; its answer waits. The provider's list does not show its
    // account yet, and will not for the whole test.
    market_.hold_execute_answers();
    auto buy = start(swap(true, bought_, kBuyLamports));
    ASSERT_TRUE(market_.ledger().wait_for_swaps(1, 30s));
    ASSERT_TRUE(market_.ledger().has_token_account(wallet_.public_key, bought_));
    const auto lists = [&] { return market_.rpc().calls("getTokenAccountsByOwner").size(); };
    const std::size_t listed = lists();
    // Only the buy's answer waits: each held answer keeps one of the client's
    // request threads, and a machine with two cores has eight.
    market_.hold_no_further_execute_answers();

    // Orders checked while the buy is unanswered (sent, its intent open).
    orders_in_every_form();
    if (HasFatalFailure()) return;
    // The buy was sent: the next order asked for the wallet's list again.
    EXPECT_GT(lists(), listed);
    EXPECT_EQ(market_.held_execute_answers(), 1u) << "the buy's answer waited throughout";

    market_.release_execute_answers();
    Sent bought = value_of(buy);
    ASSERT_TRUE(bought.swapped) << bought.swapped.error();
    ASSERT_TRUE(bought.swapped->success) << bought.swapped->error.value_or("");

    // Booked: an open real trade of the token, its intent settled; the list
    // still lags.
    model::TradeRecord trade;
    trade.id = "trade-" + bought_;
    trade.mint = bought_;
    trade.symbol = "NEW";
    trade.name = "Bought seconds ago";
    trade.amount_sol = 0.1;
    trade.buy_price = 0.00002;
    trade.open_date = kNow;
    trade.status = model::TradeStatus::open;
    trade.mode = model::TradeMode::real;
    trade.signature = bought.swapped->signature;
    on_worker(database_pool::Worker::write,
              [&](database::Database& db) { ASSERT_TRUE(database::insert_recovered_trade(db, trade)); });
    auto settled = finish(settle_swap_intent(*pool_, bought.intent));
    ASSERT_TRUE(settled && *settled);

    orders_in_every_form();
    if (HasFatalFailure()) return;

    for (const testing::ExecutedSwap& s : market_.ledger().swaps()) {
        EXPECT_EQ(s.order.drains_mint, "") << s.order.signature;
        EXPECT_EQ(s.drained_units, 0u) << s.order.signature;
    }
    EXPECT_THAT(market_.swap_service().execute_faults(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(TokenPrograms, AccountsUnderWayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "token_2022" : "token"; });

}  // namespace
}  // namespace vexarin::swap
